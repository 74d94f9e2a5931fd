// Sessions, response headers and cookies: the session table with its lock,
// the natives header, session_start and setCookie, and the session save.
#ifndef PAGES_SESSIONS_H
#define PAGES_SESSIONS_H

#include "script/value.h"
#include "text/text.h"

// The session table: made at start-up, freed at clean-up. Making it also
// lets page runs save their sessions.
void session_table_create();
void session_table_free();

// The stored JSON text of a session; false when the id is unknown.
bool session_lookup(const CText& id, CText* json);
// Stores (inserts or replaces) the JSON text of a session.
void session_save(const CText& id, const CText& json);

// header(str): 1 when the line was stored, 0 when refused.
void native_header(CScriptValue* scope, void* user);
// session_start(): restores or starts _SESSION; 1 when a new id was made
// and its cookie line stored.
void native_session_start(CScriptValue* scope, void* user);
// setCookie(name,value,expire): 1 when the line was stored.
void native_setCookie(CScriptValue* scope, void* user);

#endif
