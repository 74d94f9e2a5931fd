// Process services: program path, current folder, host name, the console's
// stop events, child commands through the command interpreter, the secure
// random source and the immediate exit.
#include "platform/win32/win32_internal.h"

#include <errno.h>
#include <string.h>

#include <bcrypt.h>

#include <string>

namespace {

HANDLE stop_event = nullptr;

// Ctrl+C, Ctrl+Break and the console's close stand for the stop signals
// where the program has a console; the handler only raises the event.
BOOL WINAPI on_console_event(DWORD) {
  if (stop_event) SetEvent(stop_event);
  return TRUE;
}

}  // namespace

int plat_program_path(char* buf, int size) {
  if (size < 1) return -1;
  DWORD n = GetModuleFileNameA(nullptr, buf, static_cast<DWORD>(size));
  if (n == 0 || n >= static_cast<DWORD>(size)) {
    buf[0] = '\0';
    errno = n == 0 ? ENOENT : ENAMETOOLONG;
    return -1;
  }
  return static_cast<int>(n);
}

int plat_set_current_dir(const char* path) {
  if (!SetCurrentDirectoryA(path)) {
    win_errno_from_last();
    return -1;
  }
  return 0;
}

int plat_host_name(char* buf, int size) {
  win_ensure_winsock();
  return gethostname(buf, size) == 0 ? 0 : -1;
}

// A GUI program starts without standard handles, and Winsock never hands
// out descriptor 0, so there is nothing to guard.
void plat_guard_std_descriptors() {}

void plat_init_signals() {
  // A missing disk in a drive fails the call instead of asking the user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  if (!stop_event) stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void plat_wait_stop_signal() {
  if (!stop_event) stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObject(stop_event, INFINITE);
}

void plat_exit_now(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

int plat_run_command(const char* command, const char* folder,
                     const std::atomic<int64_t>* give_up_at_ms) {
  char shell[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("COMSPEC", shell, sizeof shell);
  std::string line = n > 0 && n < sizeof shell ? shell : "cmd.exe";
  line += " /c ";
  line += command;
  std::string dir(folder);
  for (char& c : dir)
    if (c == '/') c = '\\';
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcess may write into the command line.
  std::string writable = line;
  // The folder is the child's alone, and no handle of the server (no
  // client connection) passes on. The child starts held, so that it is in
  // its job before it can start anything of its own.
  if (!CreateProcessA(nullptr, &writable[0], nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    win_errno_from_last();
    return -1;
  }
  // What the command starts joins its job, so that giving up ends them
  // all; without a job only the command's own process can be ended.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  // The give-up time is looked at every 100 ms; an exit ends the wait at
  // once. A command that ends by itself leaves what it started running.
  while (WaitForSingleObject(pi.hProcess, give_up_at_ms ? 100 : INFINITE) ==
         WAIT_TIMEOUT) {
    int64_t at = give_up_at_ms->load(std::memory_order_relaxed);
    if (at != 0 && plat_monotonic_ms() >= at) {
      if (job) TerminateJobObject(job, 1);
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      CloseHandle(pi.hProcess);
      if (job) CloseHandle(job);
      return -1;
    }
  }
  if (job) CloseHandle(job);
  DWORD code = 0;
  BOOL ok = GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  return ok ? static_cast<int>(code) : -1;
}

int plat_random_bytes(void* buf, size_t n) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return -1;
    p += chunk;
    n -= chunk;
  }
  return 0;
}
