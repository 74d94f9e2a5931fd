// The toolkit half of the UI stand-ins, on GTK 3: the GLib main loop around
// the posted-message queue, a status icon in the notification area, the
// pop-up menus and the modal dialog. Only the UI thread calls in here.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/posix/ui_internal.h"

struct plat_icon {
  std::vector<GdkPixbuf*> images;  // by size, smallest first
};

namespace {

GMainLoop* main_loop = nullptr;
std::map<unsigned, guint> timer_sources;
GtkStatusIcon* status_icon = nullptr;
plat_notify_icon icon_record;
GtkWidget* open_menu = nullptr;
// The dialogs whose loops run, innermost last: a double click while one
// is open opens another.
std::vector<GtkWidget*> open_dialogs;

// The image that fits the size best: the smallest not below it, scaled.
GdkPixbuf* icon_at(const plat_icon* icon, int size) {
  if (!icon || icon->images.empty()) return nullptr;
  GdkPixbuf* best = icon->images.back();
  for (GdkPixbuf* p : icon->images) {
    if (gdk_pixbuf_get_width(p) >= size) {
      best = p;
      break;
    }
  }
  if (gdk_pixbuf_get_width(best) == size) return GDK_PIXBUF(g_object_ref(best));
  return gdk_pixbuf_scale_simple(best, size, size, GDK_INTERP_BILINEAR);
}

gboolean on_wake(gint, GIOCondition, gpointer) {
  ui_deliver_posted();
  return G_SOURCE_CONTINUE;
}

gboolean on_timer(gpointer data) {
  ui_deliver({PLAT_WM_TIMER, GPOINTER_TO_UINT(data), 0});
  return G_SOURCE_CONTINUE;
}

void post_mouse(uint32_t mouse_message) {
  if (icon_record.flags & PLAT_NIF_MESSAGE)
    plat_ui_post(icon_record.callback_message, icon_record.id, mouse_message);
}

gboolean on_icon_press(GtkStatusIcon*, GdkEventButton* e, gpointer) {
  if (e->button == 1 && e->type == GDK_BUTTON_PRESS)
    post_mouse(PLAT_WM_LBUTTONDOWN);
  else if (e->button == 1 && e->type == GDK_2BUTTON_PRESS)
    post_mouse(PLAT_WM_LBUTTONDBLCLK);
  else if (e->button == 3 && e->type == GDK_BUTTON_PRESS)
    post_mouse(PLAT_WM_RBUTTONDOWN);
  return TRUE;  // the window's state machine decides, not GTK's signals
}

gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* e, gpointer) {
  if (e->button == 1) post_mouse(PLAT_WM_LBUTTONUP);
  if (e->button == 3) post_mouse(PLAT_WM_RBUTTONUP);
  return TRUE;
}

gboolean on_icon_size(GtkStatusIcon* s, gint size, gpointer) {
  GdkPixbuf* p = icon_at(icon_record.icon, size);
  if (p) {
    gtk_status_icon_set_from_pixbuf(s, p);
    g_object_unref(p);
  }
  return TRUE;
}

void apply_record(const plat_notify_icon* data) {
  if (data->flags & PLAT_NIF_ICON) {
    icon_record.icon = data->icon;
    int size = gtk_status_icon_get_size(status_icon);
    on_icon_size(status_icon, size > 0 ? size : 16, nullptr);
  }
  if (data->flags & PLAT_NIF_TIP) {
    memcpy(icon_record.tip, data->tip, sizeof icon_record.tip);
    icon_record.tip[sizeof icon_record.tip - 1] = '\0';
    gtk_status_icon_set_tooltip_text(status_icon, icon_record.tip);
    gtk_status_icon_set_title(status_icon, icon_record.tip);
  }
  if (data->flags & PLAT_NIF_MESSAGE) {
    icon_record.flags |= PLAT_NIF_MESSAGE;
    icon_record.callback_message = data->callback_message;
  }
  icon_record.id = data->id;
}

// "&X" marks the access key where GTK writes "_X"; a plain "_" doubles.
std::string mnemonic_label(const char* text) {
  std::string out;
  for (const char* p = text; *p; p++) {
    if (*p == '&' && p[1] == '&') {
      out += '&';
      p++;
    } else if (*p == '&') {
      out += '_';
    } else if (*p == '_') {
      out += "__";
    } else {
      out += *p;
    }
  }
  return out;
}

void on_menu_item(GtkMenuItem*, gpointer id) {
  plat_ui_post(PLAT_WM_COMMAND, GPOINTER_TO_UINT(id), 0);
}

gboolean destroy_menu_later(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  g_object_unref(menu);
  return G_SOURCE_REMOVE;
}

// Destroyed after the item's own signal has run, which comes after this.
void on_menu_closed(GtkMenuShell* menu, gpointer) {
  if (open_menu == GTK_WIDGET(menu)) open_menu = nullptr;
  g_idle_add(destroy_menu_later, menu);
}

void close_open_menu() {
  if (open_menu) gtk_menu_popdown(GTK_MENU(open_menu));
}

// Dialog units to pixels for the dialog's font: a quarter of the average
// letter width across, an eighth of the line height down.
void dialog_base_units(GtkWidget* w, const PangoFontDescription* font,
                       double* x_px, double* y_px) {
  PangoLayout* layout = gtk_widget_create_pango_layout(
      w, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  pango_layout_set_font_description(layout, font);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  g_object_unref(layout);
  *x_px = (width / 52.0 + 0.5) / 4.0;
  *y_px = height / 8.0;
}

void use_font(GtkWidget* w, GtkCssProvider* css) {
  gtk_style_context_add_provider(gtk_widget_get_style_context(w),
                                 GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

bool ui_gtk_init() {
  const char* x11 = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) return false;
  // The process stays in the "C" locale, whose case mapping, number and
  // date formats the server follows; the toolkit would take the user's
  // (a decimal comma, say). Only the character type becomes C.UTF-8, which
  // maps every single byte as "C" does, so that the toolkit can still hand
  // Japanese window titles to the window manager.
  gtk_disable_setlocale();
  setlocale(LC_CTYPE, "C.UTF-8");
  // Every window of the program carries this name from its start, so test
  // tools find the icon by it whatever the binary is called. Naming the
  // icon itself (gtk_status_icon_set_name) takes its window, shown from
  // birth, down and up again while the tray host embeds it, and the
  // toolkit then thaws its updates once more than it froze them: a
  // Gdk-CRITICAL at every start.
  g_set_prgname("varnel");
  return gtk_init_check(nullptr, nullptr);
}

void ui_gtk_run() {
  main_loop = g_main_loop_new(nullptr, FALSE);
  guint wake = g_unix_fd_add(ui_wake_fd(), G_IO_IN, on_wake, nullptr);
  // The version dialog's loop runs inside a delivered message; posted
  // messages, the shutdown native's close among them, reach the window
  // there too.
  g_source_set_can_recurse(g_main_context_find_source_by_id(nullptr, wake),
                           TRUE);
  g_main_loop_run(main_loop);
  g_source_remove(wake);
  g_main_loop_unref(main_loop);
  main_loop = nullptr;
}

void ui_gtk_quit() {
  close_open_menu();
  for (GtkWidget* d : open_dialogs)
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_NONE);
  if (main_loop) g_main_loop_quit(main_loop);
}

int ui_gtk_set_timer(unsigned id, int ms) {
  ui_gtk_kill_timer(id);
  timer_sources[id] =
      g_timeout_add(static_cast<guint>(ms), on_timer, GUINT_TO_POINTER(id));
  return 0;
}

void ui_gtk_kill_timer(unsigned id) {
  auto it = timer_sources.find(id);
  if (it == timer_sources.end()) return;
  g_source_remove(it->second);
  timer_sources.erase(it);
}

int ui_gtk_double_click_ms() {
  gint ms = 400;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &ms,
               nullptr);
  return ms;
}

plat_icon* ui_gtk_icon_load(const plat_icon_image* images, int count) {
  plat_icon* icon = new plat_icon;
  for (int i = 0; i < count; i++) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    if (gdk_pixbuf_loader_write(loader, images[i].png,
                                static_cast<gsize>(images[i].png_len),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
      if (p) icon->images.push_back(GDK_PIXBUF(g_object_ref(p)));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  std::sort(icon->images.begin(), icon->images.end(),
            [](GdkPixbuf* a, GdkPixbuf* b) {
              return gdk_pixbuf_get_width(a) < gdk_pixbuf_get_width(b);
            });
  return icon;
}

int ui_gtk_tray_notify(int message, const plat_notify_icon* data) {
  switch (message) {
    case PLAT_NIM_ADD:
      if (status_icon) return -1;
      icon_record = plat_notify_icon{};
      status_icon = gtk_status_icon_new();
      g_signal_connect(status_icon, "button-press-event",
                       G_CALLBACK(on_icon_press), nullptr);
      g_signal_connect(status_icon, "button-release-event",
                       G_CALLBACK(on_icon_release), nullptr);
      g_signal_connect(status_icon, "size-changed", G_CALLBACK(on_icon_size),
                       nullptr);
      apply_record(data);
      gtk_status_icon_set_visible(status_icon, TRUE);
      return 0;
    case PLAT_NIM_MODIFY:
      if (!status_icon) return -1;
      apply_record(data);
      return 0;
    case PLAT_NIM_DELETE:
      if (!status_icon) return -1;
      gtk_status_icon_set_visible(status_icon, FALSE);
      g_object_unref(status_icon);
      status_icon = nullptr;
      icon_record = plat_notify_icon{};
      // The tray host learns at once that the icon is gone.
      gdk_display_flush(gdk_display_get_default());
      return 0;
  }
  return -1;
}

int ui_gtk_popup_menu(const plat_menu_item* items, int count) {
  close_open_menu();
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (int i = 0; i < count; i++) {
    GtkWidget* item;
    if (!items[i].text) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_mnemonic(
          mnemonic_label(items[i].text).c_str());
      g_signal_connect(item, "activate", G_CALLBACK(on_menu_item),
                       GUINT_TO_POINTER(items[i].id));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_closed), nullptr);
  open_menu = menu;
  // Called from the loop, not from the click's own event, so the menu is
  // placed at the pointer by the older call that needs no event.
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, 0,
                 gtk_get_current_event_time());
  return 0;
}

int ui_gtk_modal_dialog(const plat_dialog_template* t) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), t->caption);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, t->font);
  pango_font_description_set_size(font, t->point_size * PANGO_SCALE);
  std::string css_text = std::string("* { font: ") + std::to_string(t->point_size) +
                         "pt \"" + t->font + "\", sans-serif; }";
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, css_text.c_str(), -1, nullptr);
  double bx, by;
  dialog_base_units(dialog, font, &bx, &by);
  pango_font_description_free(font);

  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 0);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, static_cast<int>(t->cx * bx),
                              static_cast<int>(t->cy * by));
  gtk_box_pack_start(GTK_BOX(area), fixed, TRUE, TRUE, 0);
  GtkWidget* default_button = nullptr;
  for (int i = 0; i < t->count; i++) {
    const plat_dialog_control& c = t->controls[i];
    GtkWidget* w = nullptr;
    if (c.kind == PLAT_CONTROL_ICON) {
      // Like a static icon control, the icon shows at its own 32 pixels.
      GdkPixbuf* p = icon_at(t->icon, 32);
      w = p ? gtk_image_new_from_pixbuf(p) : gtk_image_new();
      if (p) g_object_unref(p);
    } else if (c.kind == PLAT_CONTROL_TEXT) {
      w = gtk_label_new(c.text);
      gtk_label_set_xalign(GTK_LABEL(w), 0.0f);
      gtk_widget_set_size_request(w, static_cast<int>(c.cx * bx),
                                  static_cast<int>(c.cy * by));
    } else if (c.kind == PLAT_CONTROL_BUTTON) {
      w = gtk_button_new_with_label(c.text);
      gtk_widget_set_size_request(w, static_cast<int>(c.cx * bx),
                                  static_cast<int>(c.cy * by));
      g_signal_connect_swapped(
          w, "clicked", G_CALLBACK(+[](GtkDialog* d, GtkWidget* b) {
            gtk_dialog_response(
                d, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "id")));
          }),
          dialog);
      g_object_set_data(G_OBJECT(w), "id", GINT_TO_POINTER(c.id));
      if (!default_button) default_button = w;
    }
    if (!w) continue;
    use_font(w, css);
    gtk_fixed_put(GTK_FIXED(fixed), w, static_cast<int>(c.x * bx),
                  static_cast<int>(c.y * by));
  }
  g_object_unref(css);
  gtk_widget_show_all(dialog);
  if (default_button) {
    gtk_widget_set_can_default(default_button, TRUE);
    gtk_widget_grab_default(default_button);
    gtk_widget_grab_focus(default_button);
  }
  open_dialogs.push_back(dialog);
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  open_dialogs.pop_back();
  gtk_widget_destroy(dialog);
  return response > 0 ? response : 2;
}
