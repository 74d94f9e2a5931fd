// File and process natives of server pages: file and folder tests, listings,
// loads, writes, removal and the shell command. Registration is elsewhere.
#ifndef PAGES_NATIVES_FILES_H
#define PAGES_NATIVES_FILES_H

#include "script/value.h"

// Each reads its parameters by name from the call scope and sets its result
// on "return"; none raises a script error. Relative paths resolve against
// the page folder of the run on this thread. user is unused.

// command(path): runs the text with the shell in the page folder; 1 when it
// exited with 0, else 0.
void native_command(CScriptValue* scope, void* user);
// file_exists(path): 1 when the first match of the path is a file, else 0.
void native_file_exists(CScriptValue* scope, void* user);
// dir_exists(path): 1 when the first match of the path is a folder, else 0.
void native_dir_exists(CScriptValue* scope, void* user);
// scandir(uri): the sorted JSON array of the folder's entries, each the
// folder as given, "/" and the name; "[]" when it cannot be listed.
void native_scandir(CScriptValue* scope, void* user);
// file_stat(path): {"permission":..,"size":..,"date":..}, or "".
void native_file_stat(CScriptValue* scope, void* user);
// filedate(path): the modification time in seconds as text, or "0".
void native_filedate(CScriptValue* scope, void* user);
// loadFromFile(path): the file's bytes (an "http://" name is fetched), or "".
void native_loadFromFile(CScriptValue* scope, void* user);
// loadFromCSV(path): the CSV file as a JSON array of rows, or "".
void native_loadFromCSV(CScriptValue* scope, void* user);
// unlink(path): 1 when the file was removed, else 0.
void native_unlink(CScriptValue* scope, void* user);
// touch(path): creates the file when missing, keeping any contents; 1 or 0.
void native_touch(CScriptValue* scope, void* user);
// rename(pathf,patht): 1 when renamed, else 0.
void native_rename(CScriptValue* scope, void* user);
// mkdir(path): 1 when the folder was made, 0 when it existed or failed.
void native_mkdir(CScriptValue* scope, void* user);
// rmdir(path): 1 when the empty folder was removed, else 0.
void native_rmdir(CScriptValue* scope, void* user);
// saveToFile(path,data): the file becomes data (all bytes, NULs too); 1 once
// the file is open, else 0.
void native_saveToFile(CScriptValue* scope, void* user);
// copy(pathf,patht): 1 when both files could be opened, else 0.
void native_copy(CScriptValue* scope, void* user);

#endif
