// The text natives: cutting, searching, converting and escaping texts, and
// String.preg_replace. Matching is in regex_worker.h, registration elsewhere.
#ifndef PAGES_NATIVES_TEXT_H
#define PAGES_NATIVES_TEXT_H

#include "script/value.h"

// Each takes the call scope and a null user pointer; none raises an error.
// Texts are bytes; "signed byte" is a byte read as a signed 8-bit number.

// String.trim(): this without leading and trailing bytes <= 32 as signed.
void native_String_trim(CScriptValue* scope, void* user);
// String.rtrim(): this without trailing bytes <= 32 as signed.
void native_String_rtrim(CScriptValue* scope, void* user);
// String.ltrim(): this without leading bytes <= 32 as signed.
void native_String_ltrim(CScriptValue* scope, void* user);
// charToInt(ch): INTEGER signed first byte of ch's text; 0 when empty.
void native_charToInt(CScriptValue* scope, void* user);
// String.indexOf(search): INTEGER first position of search, -1 when none.
void native_String_indexOf(CScriptValue* scope, void* user);
// String.substring(lo,hi): bytes lo to hi-1; "" when out of the text.
void native_String_substring(CScriptValue* scope, void* user);
// String.substr(lo,hi): hi bytes from lo; "" when out of the text.
void native_String_substr(CScriptValue* scope, void* user);
// String.charAt(pos): the one-byte text at pos; "" outside the text.
void native_String_charAt(CScriptValue* scope, void* user);
// String.charCodeAt(pos): INTEGER signed byte at pos; 0 outside the text.
void native_String_charCodeAt(CScriptValue* scope, void* user);
// String.fromCharCode(char): the byte of char's low 8 bits; "" for 0.
void native_String_fromCharCode(CScriptValue* scope, void* user);
// String.split(separator): ARRAY of the pieces; an empty last one is dropped.
void native_String_split(CScriptValue* scope, void* user);
// String.replace(before,after): every before replaced, left to right.
void native_String_replace(CScriptValue* scope, void* user);
// String.preg_replace(pattern,replace): one pair or two equal ARRAYs of
// pairs through preg_replace_pairs.
void native_String_preg_replace(CScriptValue* scope, void* user);
// String.addSlashes(): a backslash before " ' \ and NUL bytes.
void native_String_addSlashes(CScriptValue* scope, void* user);
// String.toLowerCase(): only "A" to "Z" change.
void native_String_toLowerCase(CScriptValue* scope, void* user);
// String.toUpperCase(): only "a" to "z" change.
void native_String_toUpperCase(CScriptValue* scope, void* user);
// String.toDateString(format): this as seconds since 1970, local time,
// through strftime; "" for negative seconds or output over 127 bytes.
void native_String_toDateString(CScriptValue* scope, void* user);
// Date(): the current time as decimal seconds since 1970.
void native_Date(CScriptValue* scope, void* user);
// Integer.parseInt(str): INTEGER strtol base 0, clamped to 32 bits.
void native_Integer_parseInt(CScriptValue* scope, void* user);
// Integer.valueOf(str): INTEGER signed byte of a one-byte text, else 0.
void native_Integer_valueOf(CScriptValue* scope, void* user);
// htmlspecialchars(uri): " & < > as entities; the apostrophe stays.
void native_htmlspecialchars(CScriptValue* scope, void* user);
// encodeURI(uri): uri through url_encode.
void native_encodeURI(CScriptValue* scope, void* user);
// dirname(uri): the text before the last "/"; "/" when there is none.
void native_dirname(CScriptValue* scope, void* user);
// basename(uri): the text after the last "/"; all of it when there is none.
void native_basename(CScriptValue* scope, void* user);
// extractFileExt(uri): the text after the last "." past position 0; all of
// it when there is none.
void native_extractFileExt(CScriptValue* scope, void* user);

#endif
