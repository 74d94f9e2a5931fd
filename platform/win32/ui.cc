// The user interface on Win32: the hidden window "TrayWnd" and the UI
// thread's message loop, timers, the notification-area icon through
// Shell_NotifyIconA, pop-up menus with TrackPopupMenu and the modal version
// dialog. Texts come in as UTF-8 and go to the wide calls.
#include "platform/win32/win32_internal.h"

#include <string.h>

#include <commctrl.h>
#include <ole2.h>
#include <shellapi.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/ui.h"

struct plat_icon {
  HICON small_icon;  // the notification area's size
  HICON large_icon;  // the dialog's size
};

namespace {

const wchar_t WINDOW_CLASS[] = L"VarnelTrayWnd";
const wchar_t WINDOW_NAME[] = L"TrayWnd";

std::atomic<HWND> tray_hwnd{nullptr};
DWORD ui_thread_id = 0;
// No window could be made (a Wine without a display): the loop is the UI
// thread's own message queue, and there is no icon, menu or dialog.
std::atomic<bool> headless{false};
std::atomic<bool> quitting{false};
plat_ui_handler current_handler = nullptr;
void* current_window = nullptr;
HWND open_dialog = nullptr;  // the UI thread's alone

// Posts that come before the window exists wait here.
std::mutex early_lock;
std::deque<plat_ui_message> early_posts;

// The messages the shell's window handles; the rest are the system's.
bool is_shell_message(UINT message) {
  switch (message) {
    case WM_CLOSE:
    case WM_COMMAND:
    case WM_TIMER:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_LBUTTONDBLCLK:
      return true;
  }
  return message >= WM_APP && message < 0xC000;
}

void deliver(UINT message, WPARAM w, LPARAM l) {
  // Once the loop is told to end, nothing more reaches the window.
  if (current_handler && !quitting.load())
    current_handler(current_window, {message, w, l});
}

LRESULT CALLBACK tray_window_proc(HWND hwnd, UINT message, WPARAM w,
                                  LPARAM l) {
  if (is_shell_message(message)) {
    deliver(message, w, l);
    return 0;
  }
  return DefWindowProcW(hwnd, message, w, l);
}

HWND create_tray_window() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = tray_window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.lpszClassName = WINDOW_CLASS;
  RegisterClassExW(&wc);
  // Never shown; the tool-window style keeps it off the task bar.
  return CreateWindowExW(WS_EX_TOOLWINDOW, WINDOW_CLASS, WINDOW_NAME, 0, 0, 0,
                         0, 0, nullptr, nullptr, instance, nullptr);
}

// Posts to the window, or to the UI thread's queue when there is none.
bool post_now(HWND hwnd, const plat_ui_message& m) {
  return hwnd ? PostMessageW(hwnd, m.message, m.wparam, m.lparam)
              : PostThreadMessageW(ui_thread_id, m.message, m.wparam,
                                   m.lparam);
}

}  // namespace

int plat_ui_init() {
  if (tray_hwnd.load()) return 1;
  INITCOMMONCONTROLSEX controls = {8, 0xFF};
  InitCommonControlsEx(&controls);
  OleInitialize(nullptr);
  ui_thread_id = GetCurrentThreadId();
  HWND hwnd = create_tray_window();
  // Makes the thread's queue, so that posts from now on are kept.
  MSG probe;
  PeekMessageW(&probe, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  std::lock_guard<std::mutex> hold(early_lock);
  if (hwnd) {
    tray_hwnd.store(hwnd);
  } else {
    headless.store(true);
  }
  for (const plat_ui_message& m : early_posts) post_now(hwnd, m);
  early_posts.clear();
  return hwnd ? 1 : 0;
}

void plat_ui_run(plat_ui_handler handler, void* window) {
  HWND hwnd = tray_hwnd.load();
  if (!hwnd && !headless.load()) return;
  current_handler = handler;
  current_window = window;
  quitting.store(false);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!msg.hwnd && is_shell_message(msg.message)) {
      deliver(msg.message, msg.wParam, msg.lParam);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  current_handler = nullptr;
  current_window = nullptr;
  tray_hwnd.store(nullptr);
  if (hwnd) DestroyWindow(hwnd);
  OleUninitialize();
}

void plat_ui_quit() {
  quitting.store(true);
  if (GetCurrentThreadId() == ui_thread_id) {
    if (open_dialog) EndDialog(open_dialog, IDCANCEL);
    EndMenu();
    PostQuitMessage(0);
  } else if (ui_thread_id) {
    PostThreadMessageW(ui_thread_id, WM_QUIT, 0, 0);
  }
}

int plat_ui_post(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  HWND hwnd = tray_hwnd.load();
  if (!hwnd) {
    std::lock_guard<std::mutex> hold(early_lock);
    hwnd = tray_hwnd.load();
    if (!hwnd && !headless.load()) {
      early_posts.push_back({message, wparam, lparam});
      return 0;
    }
  }
  return post_now(hwnd, {message, wparam, lparam}) ? 0 : -1;
}

int plat_ui_set_timer(unsigned id, int ms) {
  HWND hwnd = tray_hwnd.load();
  if (!hwnd) return -1;
  return SetTimer(hwnd, id, static_cast<UINT>(ms < 1 ? 1 : ms), nullptr) ? 0
                                                                        : -1;
}

void plat_ui_kill_timer(unsigned id) {
  HWND hwnd = tray_hwnd.load();
  if (hwnd) KillTimer(hwnd, id);
}

int plat_ui_double_click_ms() { return static_cast<int>(GetDoubleClickTime()); }

namespace {

// The image nearest in size at or above the wanted one, else the largest.
const plat_icon_image* pick_image(const plat_icon_image* images, int count,
                                  int wanted) {
  const plat_icon_image* best = nullptr;
  for (int i = 0; i < count; i++) {
    const plat_icon_image* c = &images[i];
    if (!best) {
      best = c;
    } else if (c->size >= wanted ? best->size < wanted || c->size < best->size
                                 : best->size < wanted && c->size > best->size) {
      best = c;
    }
  }
  return best;
}

HICON icon_of_size(const plat_icon_image* images, int count, int size) {
  // The program's own icon resource first; the PNG images where the
  // program has none (the test programs).
  HICON icon = static_cast<HICON>(LoadImageW(
      GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128), IMAGE_ICON, size, size,
      LR_DEFAULTCOLOR));
  if (icon) return icon;
  const plat_icon_image* image = pick_image(images, count, size);
  if (!image) return nullptr;
  return CreateIconFromResourceEx(const_cast<PBYTE>(image->png),
                                  static_cast<DWORD>(image->png_len), TRUE,
                                  0x00030000, size, size, LR_DEFAULTCOLOR);
}

}  // namespace

plat_icon* plat_icon_load(const plat_icon_image* images, int count) {
  plat_icon* icon = new plat_icon;
  icon->small_icon =
      icon_of_size(images, count, GetSystemMetrics(SM_CXSMICON));
  icon->large_icon = icon_of_size(images, count, GetSystemMetrics(SM_CXICON));
  if (!icon->small_icon && !icon->large_icon) {
    delete icon;
    return nullptr;
  }
  return icon;
}

int plat_tray_notify(int message, const plat_notify_icon* data) {
  HWND hwnd = tray_hwnd.load();
  if (!hwnd) return -1;
  // The record's size is the one of this 64-bit build, not the 32-bit 504.
  NOTIFYICONDATAA record = {};
  record.cbSize = NOTIFYICONDATAA_V3_SIZE;
  record.hWnd = hwnd;
  record.uID = data->id;
  record.uCallbackMessage = data->callback_message;
  if (data->flags & PLAT_NIF_MESSAGE) record.uFlags |= NIF_MESSAGE;
  if ((data->flags & PLAT_NIF_ICON) && data->icon) {
    record.uFlags |= NIF_ICON;
    record.hIcon = data->icon->small_icon ? data->icon->small_icon
                                          : data->icon->large_icon;
  }
  if (data->flags & PLAT_NIF_TIP) {
    record.uFlags |= NIF_TIP;
    lstrcpynA(record.szTip, data->tip, sizeof record.szTip);
  }
  DWORD kind = message == PLAT_NIM_ADD      ? NIM_ADD
               : message == PLAT_NIM_MODIFY ? NIM_MODIFY
                                            : NIM_DELETE;
  return Shell_NotifyIconA(kind, &record) ? 0 : -1;
}

namespace {

// Opens the menu at the pointer; a chosen item comes back as WM_COMMAND.
void track_at_pointer(HWND hwnd, HMENU menu) {
  POINT at;
  GetCursorPos(&at);
  // In the foreground, a click elsewhere closes the menu.
  SetForegroundWindow(hwnd);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr);
}

}  // namespace

int plat_ui_popup_menu(const plat_menu_item* items, int count) {
  HWND hwnd = tray_hwnd.load();
  if (!hwnd) return -1;
  HMENU menu = CreatePopupMenu();
  if (!menu) return -1;
  for (int i = 0; i < count; i++) {
    if (!items[i].text) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      std::wstring text = win_wide(items[i].text);
      AppendMenuW(menu, MF_STRING, items[i].id, text.c_str());
    }
  }
  track_at_pointer(hwnd, menu);
  DestroyMenu(menu);
  return 0;
}

int plat_ui_popup_menu_resource(int id) {
  HWND hwnd = tray_hwnd.load();
  if (!hwnd) return -1;
  // The resource is a menu bar whose one pop-up is the menu shown.
  HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id));
  if (!bar) return -1;
  HMENU popup = GetSubMenu(bar, 0);
  if (popup) track_at_pointer(hwnd, popup);
  DestroyMenu(bar);
  return popup ? 0 : -1;
}

namespace {

// An in-memory dialog template: DLGTEMPLATE, its texts, then each item on
// a 4-byte boundary.
class CDialogBytes {
 public:
  void word(WORD w) {
    bytes_.push_back(static_cast<unsigned char>(w & 0xFF));
    bytes_.push_back(static_cast<unsigned char>(w >> 8));
  }
  void dword(DWORD d) {
    word(static_cast<WORD>(d & 0xFFFF));
    word(static_cast<WORD>(d >> 16));
  }
  void text(const char* utf8) {
    std::wstring w = win_wide(utf8);
    for (wchar_t c : w) word(static_cast<WORD>(c));
    word(0);
  }
  void align() {
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  // The words live in a vector of 4-byte units, as the system wants them
  // aligned.
  const DLGTEMPLATE* get() {
    aligned_.assign((bytes_.size() + 3) / 4, 0);
    memcpy(aligned_.data(), bytes_.data(), bytes_.size());
    return reinterpret_cast<const DLGTEMPLATE*>(aligned_.data());
  }

 private:
  std::vector<unsigned char> bytes_;
  std::vector<DWORD> aligned_;
};

INT_PTR CALLBACK dialog_proc(HWND dlg, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_INITDIALOG: {
      open_dialog = dlg;
      plat_icon* icon = reinterpret_cast<plat_icon*>(l);
      if (icon && icon->large_icon) {
        for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
          if (GetWindowLongW(c, GWL_STYLE) & SS_ICON)
            SendMessageW(c, STM_SETICON, reinterpret_cast<WPARAM>(icon->large_icon), 0);
        }
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (HIWORD(w) == BN_CLICKED || LOWORD(w) == IDCANCEL) {
        EndDialog(dlg, LOWORD(w));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      EndDialog(dlg, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

int plat_ui_modal_dialog(const plat_dialog_template* t) {
  HWND hwnd = tray_hwnd.load();
  if (!hwnd) return -1;
  CDialogBytes b;
  b.dword(DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  b.dword(0);
  b.word(static_cast<WORD>(t->count));
  b.word(0);
  b.word(0);
  b.word(static_cast<WORD>(t->cx));
  b.word(static_cast<WORD>(t->cy));
  b.word(0);  // no menu
  b.word(0);  // the standard dialog class
  b.text(t->caption);
  b.word(static_cast<WORD>(t->point_size));
  b.text(t->font);
  for (int i = 0; i < t->count; i++) {
    const plat_dialog_control& c = t->controls[i];
    b.align();
    DWORD style = WS_CHILD | WS_VISIBLE;
    WORD class_atom = 0x0082;  // static
    if (c.kind == PLAT_CONTROL_ICON) {
      style |= SS_ICON;
    } else if (c.kind == PLAT_CONTROL_TEXT) {
      style |= SS_LEFT | SS_NOPREFIX;
    } else {
      style |= BS_DEFPUSHBUTTON | WS_TABSTOP;
      class_atom = 0x0080;  // button
    }
    b.dword(style);
    b.dword(0);
    b.word(static_cast<WORD>(c.x));
    b.word(static_cast<WORD>(c.y));
    b.word(static_cast<WORD>(c.cx));
    b.word(static_cast<WORD>(c.cy));
    b.word(static_cast<WORD>(c.id));
    b.word(0xFFFF);
    b.word(class_atom);
    b.text(c.kind == PLAT_CONTROL_ICON ? "" : c.text);
    b.word(0);  // no creation data
  }
  INT_PTR rc = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), b.get(),
                                       hwnd, dialog_proc,
                                       reinterpret_cast<LPARAM>(t->icon));
  open_dialog = nullptr;
  return rc < 0 ? -1 : static_cast<int>(rc);
}

int plat_ui_modal_dialog_resource(int id) {
  HWND hwnd = tray_hwnd.load();
  if (!hwnd) return -1;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!FindResourceW(instance, MAKEINTRESOURCEW(id),
                     MAKEINTRESOURCEW(5)))  // RT_DIALOG
    return -1;
  // The dialog's icon control loads icon 128 itself.
  INT_PTR rc = DialogBoxParamW(instance, MAKEINTRESOURCEW(id), hwnd,
                               dialog_proc, 0);
  open_dialog = nullptr;
  return rc < 0 ? -1 : static_cast<int>(rc);
}
