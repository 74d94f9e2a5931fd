// The database natives: parameters taken as text, one entry point of the
// catalog each, results set in place. None raises a script error.
#include "pages/natives_db.h"

#include "db/catalog.h"
#include "db/executor.h"
#include "pages/page_context.h"

namespace {

// A private copy: as_text of a number writes into the argument's value.
CText text_arg(CScriptValue* scope, const char* name) {
  return scope->child_or_new(name)->value->as_text();
}

CText page_relative(const char* path) { return page_path(path); }

}  // namespace

void native_DBConnect(CScriptValue* scope, void*) {
  scope->result_value()->set_text(db_connect(text_arg(scope, "dbn")));
}

void native_String_SQL(CScriptValue* scope, void*) {
  db_set_path_resolver(page_relative);
  const CText key = text_arg(scope, "this");
  const CText sql = text_arg(scope, "sqltext");
  scope->result_value()->set_text(db_sql(key, sql));
}

void native_String_DBDisConnect(CScriptValue* scope, void*) {
  scope->result_value()->set_int(db_disconnect(text_arg(scope, "this")));
}
