// The user-interface stand-ins: the message loop of the UI thread with its
// timers, the notification-area icon, pop-up menus and the modal dialog.
// With a desktop the toolkit shows them; without one the loop is a plain
// queue and the icon, menus and dialog show nothing.
#ifndef PLATFORM_UI_H
#define PLATFORM_UI_H

#include <stdint.h>

// Message numbers as the shell's window code knows them.
enum : uint32_t {
  PLAT_WM_NULL = 0x0000,
  PLAT_WM_CREATE = 0x0001,
  PLAT_WM_DESTROY = 0x0002,
  PLAT_WM_CLOSE = 0x0010,
  PLAT_WM_COMMAND = 0x0111,
  PLAT_WM_TIMER = 0x0113,
  PLAT_WM_MOUSEMOVE = 0x0200,
  PLAT_WM_LBUTTONDOWN = 0x0201,
  PLAT_WM_LBUTTONUP = 0x0202,
  PLAT_WM_LBUTTONDBLCLK = 0x0203,
  PLAT_WM_RBUTTONDOWN = 0x0204,
  PLAT_WM_RBUTTONUP = 0x0205,
  PLAT_WM_APP = 0x8000,
};

struct plat_ui_message {
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};
// The window procedure of the program's one window.
typedef void (*plat_ui_handler)(void* window, const plat_ui_message& m);

// Starts the toolkit when a display is present and the toolkit opens it
// (never ending the process when it cannot). 1 with a desktop, 0 with the
// queue stand-in.
int plat_ui_init();
// Delivers each posted message, timer and icon event to handler(window, m)
// on the calling thread until plat_ui_quit; PLAT_WM_NULL is dropped.
void plat_ui_run(plat_ui_handler handler, void* window);
// Ends plat_ui_run once the message in hand is handled; an open menu or
// dialog is closed.
void plat_ui_quit();
// Queues a message for the loop. Safe from any thread. 0 or -1.
int plat_ui_post(uint32_t message, uintptr_t wparam, intptr_t lparam);
// PLAT_WM_TIMER with wparam id every ms milliseconds until killed; setting
// a running timer again restarts it. 0 or -1.
int plat_ui_set_timer(unsigned id, int ms);
void plat_ui_kill_timer(unsigned id);
// Longest time between the clicks of a double click.
int plat_ui_double_click_ms();

// One image of an icon, as PNG bytes.
struct plat_icon_image {
  int size;  // pixels square
  const unsigned char* png;
  int png_len;
};
struct plat_icon;
// An icon of several sizes; nullptr without a desktop. Lives to the end.
plat_icon* plat_icon_load(const plat_icon_image* images, int count);

enum { PLAT_NIM_ADD = 0, PLAT_NIM_MODIFY = 1, PLAT_NIM_DELETE = 2 };
enum : uint32_t { PLAT_NIF_MESSAGE = 1, PLAT_NIF_ICON = 2, PLAT_NIF_TIP = 4 };
// The notification-area record: mouse events on the icon are posted as
// callback_message with wparam id and lparam the mouse message
// (PLAT_WM_LBUTTONDOWN, PLAT_WM_LBUTTONUP, PLAT_WM_LBUTTONDBLCLK,
// PLAT_WM_RBUTTONDOWN, PLAT_WM_RBUTTONUP).
struct plat_notify_icon {
  uint32_t flags;
  unsigned id;
  uint32_t callback_message;
  plat_icon* icon;
  char tip[128];
};
// Adds, changes or removes the icon. 0, or -1 when there is no notification
// area.
int plat_tray_notify(int message, const plat_notify_icon* data);

// One menu item; a null text is a separator.
struct plat_menu_item {
  const char* text;  // UTF-8, "&" before the access key
  unsigned id;
};
// Pops the menu up at the pointer; a chosen item posts PLAT_WM_COMMAND with
// its id. Returns when the menu is up (0), or -1 without a desktop.
int plat_ui_popup_menu(const plat_menu_item* items, int count);

enum { PLAT_CONTROL_ICON = 1, PLAT_CONTROL_TEXT = 2, PLAT_CONTROL_BUTTON = 3 };
// Positions and sizes in dialog units of the dialog's font.
struct plat_dialog_control {
  int kind;
  const char* text;  // UTF-8; the button's label
  unsigned id;
  int x, y, cx, cy;
};
struct plat_dialog_template {
  const char* caption;
  const char* font;
  int point_size;
  int cx, cy;
  const plat_dialog_control* controls;
  int count;
  plat_icon* icon;  // shown by PLAT_CONTROL_ICON
};
// Shows the dialog and returns when it closes: the id of the button that
// closed it, 2 when closed otherwise, -1 without a desktop. Messages go on
// being delivered meanwhile.
int plat_ui_modal_dialog(const plat_dialog_template* t);

#ifdef _WIN32
// The program's compiled resources (Windows only). Pops up the first
// submenu of menu resource id as plat_ui_popup_menu does; -1 when the
// program holds no such menu or there is no window.
int plat_ui_popup_menu_resource(int id);
// Shows dialog resource id as plat_ui_modal_dialog does; -1 when the
// program holds no such dialog or there is no window.
int plat_ui_modal_dialog_resource(int id);
#endif

#endif
