// End-to-end support on Windows: the program folder, and the server's
// process started with CreateProcess, stopped with WM_CLOSE to its window
// "TrayWnd" (or to its UI thread's queue when it has no window, as under a
// Wine without a display) and killed with TerminateProcess.
#include <locale.h>
#include <windows.h>

#include <filesystem>

#include "tests/e2e/server_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string make_temp_dir() {
  char base[MAX_PATH];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n >= sizeof base) abort();
  // With "/" as the server writes its program folder, so that a folder of
  // the tests reads the same in vnr.conf as in the server's joined paths.
  std::string pattern = std::string(base) + "varnel_e2e_XXXXXX";
  for (char& c : pattern)
    if (c == '\\') c = '/';
  if (!mkdtemp(&pattern[0])) abort();
  return pattern;
}

// The server names files in the ANSI code page. The file-system library
// turns narrow names into wide ones as the C library's character type
// says, which is Latin-1 until the program asks for the system's own.
const bool names_in_ansi_code_page = setlocale(LC_CTYPE, "") != nullptr;

struct window_search {
  DWORD pid;
  HWND found;
};

BOOL CALLBACK match_tray_window(HWND hwnd, LPARAM l) {
  window_search* s = reinterpret_cast<window_search*>(l);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char title[16];
  if (pid == s->pid && GetWindowTextA(hwnd, title, sizeof title) > 0 &&
      strcmp(title, "TrayWnd") == 0) {
    s->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

// The window "TrayWnd" of that process, or nullptr.
HWND tray_window_of(HANDLE process) {
  window_search s = {GetProcessId(process), nullptr};
  EnumWindows(match_tray_window, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

}  // namespace

CTestServer::CTestServer(const std::string& extra_config,
                         const std::string& folder_name)
    : temp_dir_(make_temp_dir()),
      dir_(folder_name.empty() ? temp_dir_ : temp_dir_ + "/" + folder_name),
      native_dir_(dir_),
      port_(free_port()) {
  if (!folder_name.empty()) mkdir(native_dir_.c_str(), 0700);
  if (!CopyFileA(VARNEL_BINARY, (native_dir_ + "\\varnel.exe").c_str(),
                 FALSE))
    abort();
  for (const char* folder : {"/htdocs", "/skin", "/skin/default"})
    mkdir((native_dir_ + folder).c_str(), 0700);
  use_defaults(extra_config);
}

CTestServer::~CTestServer() {
  if (process_) {
    TerminateProcess(process_, 128 + SIGKILL);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
  }
  std::error_code ignored;
  fs::remove_all(temp_dir_, ignored);
}

bool CTestServer::start(bool wait_until_listening) {
  std::string block;
  for (const std::string& e : server_environment()) {
    block += e;
    block += '\0';
  }
  block += '\0';
  // The server's standard streams: errors to stderr.txt, the rest to NUL.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE err = CreateFileA((native_dir_ + "\\stderr.txt").c_str(),
                           GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = nul;
  si.hStdError = err;
  std::string binary = native_dir_ + "\\varnel.exe";
  std::string command_line = "\"" + binary + "\"";
  PROCESS_INFORMATION pi = {};
  // Started from elsewhere: the program folder is the binary's own.
  BOOL started = CreateProcessA(binary.c_str(), &command_line[0], nullptr,
                                nullptr, TRUE, 0, &block[0], "C:\\", &si, &pi);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (!started) return false;
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  thread_id_ = pi.dwThreadId;
  if (!wait_until_listening) return true;
  return wait_listening();
}

bool CTestServer::ended() {
  if (!process_ || WaitForSingleObject(process_, 0) != WAIT_OBJECT_0)
    return false;
  CloseHandle(process_);
  process_ = nullptr;
  return true;
}

int CTestServer::wait_exit(int timeout_ms) {
  if (!process_) return -1;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout_ms)) !=
      WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  process_ = nullptr;
  return static_cast<int>(code);
}

int CTestServer::stop(int timeout_ms, int sig) {
  if (!process_) return -1;
  signal(sig);
  return wait_exit(timeout_ms);
}

void CTestServer::signal(int sig) const {
  if (!process_) return;
  if (sig == SIGKILL) {
    TerminateProcess(process_, 128 + SIGKILL);
    return;
  }
  HWND tray = tray_window_of(process_);
  if (tray) {
    PostMessageA(tray, WM_CLOSE, 0, 0);
  } else {
    PostThreadMessageA(thread_id_, WM_CLOSE, 0, 0);
  }
}
