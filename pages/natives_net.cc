// restful over the HTTP client: exactly one request per call, with the
// page's method, so a page never causes a request it did not ask for.
#include "pages/natives_net.h"

#include <exception>

#include "net/http_client.h"

namespace {

const CText& arg(CScriptValue* scope, const char* name) {
  return scope->child_or_new(name)->value->as_text();
}

}  // namespace

void native_restful(CScriptValue* scope, void*) {
  CText body;
  try {
    // Copies: reading one parameter may add the slot of another.
    CText method = arg(scope, "method");
    CText url = arg(scope, "url");
    CText send = arg(scope, "send");
    body = restful_request(method, url, send);
  } catch (const std::exception&) {
    body.clear();  // out of memory counts as a failed request
  }
  scope->result_value()->set_text(body);
}
