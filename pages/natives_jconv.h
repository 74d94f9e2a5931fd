// The natives of character-code conversion and MP3 tags: String.jconv and
// JSON.mp3id3tag. The converter is jconv/'s, the tag reader mp3_tag.h's.
#ifndef PAGES_NATIVES_JCONV_H
#define PAGES_NATIVES_JCONV_H

#include "script/value.h"

// String.jconv(format): this converted with the option letters of format;
// every byte of this is input, NULs included. Raises no error but the
// stop's, which also ends a long conversion.
void native_String_jconv(CScriptValue* scope, void* user);

// JSON.mp3id3tag(path): {"title":..,"album":..,"artist":..,"year":..,
// "comment":..} of the file's tag (path relative to the page folder), or
// the template with empty values when there is no tag with a title.
void native_JSON_mp3id3tag(CScriptValue* scope, void* user);

// The 58-character result for a file without a usable tag.
extern const char MP3_EMPTY_TEMPLATE[];

#endif
