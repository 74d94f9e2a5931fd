// System and bridge natives of server pages: the host's own address, the
// password-guarded shutdown and the SSDP search. Registration is elsewhere.
#ifndef PAGES_NATIVES_SYSTEM_H
#define PAGES_NATIVES_SYSTEM_H

#include "script/value.h"

// Set at start-up by the program's shell: asks it to close its main window
// by posting the request to its loop (so it never runs on the page's
// thread). Without a hook, shutdown only clears server_running.
void set_close_request_hook(void (*post_close)());

// Each reads its parameters by name from the call scope; none raises a
// script error. user is unused.

// getLocalAddress(): the dotted IPv4 address of the host's own name, or "".
void native_getLocalAddress(CScriptValue* scope, void* user);
// shutdown(password): when system_password is set and the password is the
// same bytes, clears server_running and asks the shell to close; the page
// runs on to its end and is answered. "return" stays undefined.
void native_shutdown(CScriptValue* scope, void* user);
// ssdp(): the answers of an SSDP search as a list text ("" when nobody
// answered); undefined when the search failed.
void native_ssdp(CScriptValue* scope, void* user);

#endif
