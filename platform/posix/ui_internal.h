// Between the message loop of ui.cc and the toolkit half of ui_gtk.cc;
// nothing outside these two files includes it.
#ifndef PLATFORM_POSIX_UI_INTERNAL_H
#define PLATFORM_POSIX_UI_INTERNAL_H

#include "platform/ui.h"

// The read end of the wake-up pipe that plat_ui_post writes to.
int ui_wake_fd();
// Hands every queued message to the window; false once the loop must end.
bool ui_deliver_posted();
// Hands one message to the window.
void ui_deliver(const plat_ui_message& m);

// The toolkit half; present when the build found the toolkit.
bool ui_gtk_init();
void ui_gtk_run();
void ui_gtk_quit();
int ui_gtk_set_timer(unsigned id, int ms);
void ui_gtk_kill_timer(unsigned id);
int ui_gtk_double_click_ms();
plat_icon* ui_gtk_icon_load(const plat_icon_image* images, int count);
int ui_gtk_tray_notify(int message, const plat_notify_icon* data);
int ui_gtk_popup_menu(const plat_menu_item* items, int count);
int ui_gtk_modal_dialog(const plat_dialog_template* t);

#endif
