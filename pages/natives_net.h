// The HTTP native of server pages: restful, a request with any method.
// The client itself is net/'s; registration is elsewhere.
#ifndef PAGES_NATIVES_NET_H
#define PAGES_NATIVES_NET_H

#include "script/value.h"

// restful(method,url,send): the body of a 2xx answer to one request with
// the method, the URL and send as its body (none for "GET"), or "". user is
// unused; no script error is raised.
void native_restful(CScriptValue* scope, void* user);

#endif
