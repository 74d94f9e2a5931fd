// Desktop services: the single-instance mutex, the program's own listening
// port and the browser launch. The tray and its loop are in ui.cc.
#include "platform/win32/win32_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iphlpapi.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

bool is_set(const char* name) {
  const char* v = getenv(name);
  return v && *v;
}

}  // namespace

int plat_instance_lock(const char* name, plat_instance* lock) {
  lock->fd = -1;
  // Tests move the name, as they move the lock file elsewhere; a mutex
  // name holds no "\".
  std::string mutex_name = name;
  if (is_set("VARNEL_INSTANCE_LOCK")) {
    mutex_name = getenv("VARNEL_INSTANCE_LOCK");
    for (char& c : mutex_name)
      if (c == '\\') c = '/';
  }
  snprintf(lock->path, sizeof lock->path, "%s", mutex_name.c_str());
  HANDLE h = CreateMutexA(nullptr, FALSE, mutex_name.c_str());
  if (!h) {
    win_errno_from_last();
    return -1;
  }
  // The system drops the name with the last handle, even after a crash.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return PLAT_INSTANCE_TAKEN;
  }
  lock->fd = static_cast<int>(long_from_handle(h));
  return PLAT_INSTANCE_OWNED;
}

void plat_instance_unlock(plat_instance* lock) {
  if (lock->fd == -1) return;
  CloseHandle(win_handle(lock->fd));
  lock->fd = -1;
}

int plat_own_listening_port() {
  DWORD size = 0;
  GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET,
                      TCP_TABLE_OWNER_PID_LISTENER, 0);
  for (int tries = 0; tries < 3 && size > 0; tries++) {
    std::vector<unsigned char> table(size);
    DWORD rc = GetExtendedTcpTable(table.data(), &size, FALSE, AF_INET,
                                   TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) continue;
    if (rc != NO_ERROR) return -1;
    const MIB_TCPTABLE_OWNER_PID* rows =
        reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table.data());
    DWORD self = GetCurrentProcessId();
    for (DWORD i = 0; i < rows->dwNumEntries; i++) {
      if (rows->table[i].dwOwningPid == self)
        return ntohs(static_cast<u_short>(rows->table[i].dwLocalPort));
    }
    return -1;
  }
  return -1;
}

int plat_open_browser(const char* url) {
  if (is_set("VARNEL_NO_BROWSER")) return -1;
  // The shell may hand the URL to extensions that need COM on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED |
                                            COINIT_DISABLE_OLE1DDE);
  // The URL goes in as the file to open, never through a command line.
  HINSTANCE rc =
      ShellExecuteA(nullptr, "open", url, nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
  return reinterpret_cast<intptr_t>(rc) > 32 ? 0 : -1;
}
