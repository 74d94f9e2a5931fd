// The database natives: DBConnect opens a database and answers a key, the
// key's methods SQL and DBDisConnect run a statement and release it. The
// engine behind them is db/.
#ifndef PAGES_NATIVES_DB_H
#define PAGES_NATIVES_DB_H

#include "script/value.h"

// DBConnect(dbn): STRING, the new key or "" for a name not registered.
void native_DBConnect(CScriptValue* scope, void* user);
// String.SQL(sqltext) on a key: STRING, "ERROR KEY NOT FOUND", "ERROR",
// "OK" or the result text. Relative CSV paths resolve against the page.
void native_String_SQL(CScriptValue* scope, void* user);
// String.DBDisConnect() on a key: INTEGER 0, or -1 when it was not open.
void native_String_DBDisConnect(CScriptValue* scope, void* user);

#endif
