// Sessions, response headers and cookies: the session table with its lock,
// the natives header, session_start and setCookie, and the session save.
#ifndef PAGES_SESSIONS_H
#define PAGES_SESSIONS_H

#include <stddef.h>

#include "script/value.h"
#include "text/text.h"

// The session table: made at start-up, freed at clean-up. Making it also
// lets page runs save their sessions.
void session_table_create();
void session_table_free();

// The table keeps at most this many bytes of ids and JSON texts, each
// session counted with SESSION_ENTRY_BYTES more for its bookkeeping; the
// least recently looked up or saved sessions are dropped first.
const int64_t SESSION_TABLE_MAX_BYTES = int64_t{64} << 20;
const int SESSION_ENTRY_BYTES = 128;

// True for an id of the form the server draws: 26 of the 36 letters of
// "abcdefghijklmnopqrstuvwxyz0123456789". Other ids name no session.
bool is_session_id(const CText& id);

// The stored JSON text of a session; false when the id is unknown.
bool session_lookup(const CText& id, CText* json);
// Stores (inserts or replaces) the JSON text of a session. Nothing is
// stored under an id not of the drawn form; a text too large for the whole
// table is not stored either, and the session is dropped.
void session_save(const CText& id, const CText& json);

// Sessions held by a page run or waited for now. A page run that calls
// session_start holds its session until its session is saved (or the run
// ends without a save); another run of the same session waits in
// session_start meanwhile, and gives up with "Server stopped" once
// server_running is cleared.
size_t session_marks_in_use();

// header(str): 1 when the line was stored, 0 when refused.
void native_header(CScriptValue* scope, void* user);
// session_start(): restores or starts _SESSION, holding the session (see
// above); 1 when a new id was made and its cookie line stored.
void native_session_start(CScriptValue* scope, void* user);
// setCookie(name,value,expire): 1 when the line was stored.
void native_setCookie(CScriptValue* scope, void* user);

#endif
