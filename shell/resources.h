// The shell's resources: the tray icon, the two pop-up menus and the
// version dialog, with their ids and texts.
#ifndef SHELL_RESOURCES_H
#define SHELL_RESOURCES_H

#include "platform/ui.h"

enum {
  IDD_ABOUTBOX = 100,
  IDR_TRAY_ICON = 128,
  IDR_MENU_LEFT = 129,
  IDR_MENU_RIGHT = 130,
  IDOK = 1,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
};

// A menu resource: one pop-up holding the items.
struct menu_resource {
  int id;
  const char* popup_text;
  const plat_menu_item* items;
  int count;
};
// The menu of that id, or nullptr.
const menu_resource* find_menu_resource(int id);

// The version dialog's template, showing the given icon.
plat_dialog_template about_dialog_template(plat_icon* icon);

// Icon 128, loaded once; nullptr without a desktop.
plat_icon* load_tray_icon();
// Its images, made from shell/icon/ at build time.
extern const plat_icon_image tray_icon_images[];
extern const int tray_icon_image_count;

#endif
