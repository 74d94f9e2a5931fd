// The shell's resources as data: menu and dialog texts kept byte for byte
// (UTF-8), dialog positions in dialog units. The icon's images are built
// from shell/icon/ into the build folder.
#include "shell/resources.h"

namespace {

const plat_menu_item left_items[] = {
    {"終了(&X)", ID_APP_EXIT},
};
const plat_menu_item right_items[] = {
    {"終了(&X)", ID_APP_EXIT},
    {nullptr, 0},
    {"バージョン情報(&A)...", ID_APP_ABOUT},
};
const menu_resource menus[] = {
    {IDR_MENU_LEFT, "トレイ左クリック", left_items, 1},
    {IDR_MENU_RIGHT, "トレイ右クリック", right_items, 3},
};

const plat_dialog_control about_controls[] = {
    {PLAT_CONTROL_ICON, nullptr, IDR_TRAY_ICON, 11, 17, 20, 20},
    {PLAT_CONTROL_TEXT, "Varnel Version 1.0", 0xFFFF, 40, 10, 119, 8},
    {PLAT_CONTROL_TEXT, "小さなデスクトップ用ウェブサーバー", 0xFFFF, 40, 25,
     119, 8},
    {PLAT_CONTROL_BUTTON, "OK", IDOK, 178, 7, 50, 16},
};

}  // namespace

const menu_resource* find_menu_resource(int id) {
  for (const menu_resource& m : menus) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

plat_dialog_template about_dialog_template(plat_icon* icon) {
  plat_dialog_template t = {};
  t.caption = "バージョン情報 Varnel";
  t.font = "MS UI Gothic";
  t.point_size = 9;
  t.cx = 235;
  t.cy = 55;
  t.controls = about_controls;
  t.count = sizeof about_controls / sizeof *about_controls;
  t.icon = icon;
  return t;
}

plat_icon* load_tray_icon() {
  static plat_icon* icon =
      plat_icon_load(tray_icon_images, tray_icon_image_count);
  return icon;
}
