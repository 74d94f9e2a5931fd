// System and bridge natives: thin layers over the platform's host lookup,
// the shell's close request and the SSDP search.
#include "pages/natives_system.h"

#include <string.h>

#include <atomic>
#include <exception>

#include "http/config.h"
#include "net/ssdp.h"
#include "platform/platform.h"

namespace {

const int HOST_NAME_BYTES = 256;

std::atomic<void (*)()> close_request_hook{nullptr};

}  // namespace

void set_close_request_hook(void (*post_close)()) {
  close_request_hook.store(post_close);
}

void native_getLocalAddress(CScriptValue* scope, void*) {
  char name[HOST_NAME_BYTES];
  char address[16];
  CText result;
  if (plat_host_name(name, sizeof name) == 0) {
    name[sizeof name - 1] = '\0';
    if (plat_host_address(name, address) == 0) result = address;
  }
  scope->result_value()->set_text(result);
}

void native_shutdown(CScriptValue* scope, void*) {
  const CText& password = scope->child_or_new("password")->value->as_text();
  size_t configured = strlen(global_param.system_password);
  if (configured == 0 || static_cast<size_t>(password.len) != configured ||
      memcmp(password.buf, global_param.system_password, configured) != 0)
    return;
  server_running.store(0);
  void (*post_close)() = close_request_hook.load();
  if (post_close) post_close();
}

void native_ssdp(CScriptValue* scope, void*) {
  try {
    CText answers;
    if (ssdp_search(&answers) == 0) scope->result_value()->set_text(answers);
  } catch (const std::exception&) {
    // Out of memory: the search counts as failed, the result undefined.
  }
}
