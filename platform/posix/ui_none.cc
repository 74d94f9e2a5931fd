// The toolkit half where the build has no toolkit: there is never a
// desktop, so the queue of ui.cc is the whole loop.
#include "platform/posix/ui_internal.h"

bool ui_gtk_init() { return false; }
void ui_gtk_run() {}
void ui_gtk_quit() {}
int ui_gtk_set_timer(unsigned, int) { return -1; }
void ui_gtk_kill_timer(unsigned) {}
int ui_gtk_double_click_ms() { return 500; }
plat_icon* ui_gtk_icon_load(const plat_icon_image*, int) { return nullptr; }
int ui_gtk_tray_notify(int, const plat_notify_icon*) { return -1; }
int ui_gtk_popup_menu(const plat_menu_item*, int) { return -1; }
int ui_gtk_modal_dialog(const plat_dialog_template*) { return -1; }
