// What a decoded request path names: a file or folder under the document
// root (aliases applied), a file of the skin folder, or nothing; the index
// file of a folder; and the content type of an extension.
#ifndef HTTP_RESOLVE_H
#define HTTP_RESOLVE_H

#include "http/request.h"

// Fills req->send_filename, and req->mime_type for files.
enum {
  RESOLVE_NOT_FOUND = -1,  // also a path the containment rules refuse
  RESOLVE_FILE = 0,
  RESOLVE_FOLDER = 1,
  RESOLVE_PLAYLIST = 3,
  RESOLVE_PAGE = 6,
};
int resolve_send_filename(http_request* req);

// For a folder: RESOLVE_FILE for "index.html" or "index.htm", RESOLVE_PAGE
// for "index.php" or "index.jss" (the name is then appended to raw_target
// and send_filename names it), RESOLVE_FOLDER when there is none.
int find_index_file(http_request* req);

// The content type of an extension into mime_type (128 bytes);
// "text/plain" when the table has none.
void lookup_mime_type(const char* extension, char* mime_type);

// The bytes after the last "." of path when at most 15, else "".
void path_extension(const char* path, char (&extension)[16]);

// Percent-decodes in place as the resolver's second decoding does: "+" is
// a blank, and a "%" whose two bytes do not both convert ends the path.
void second_decode(char* path);

// 1 when a segment between "/" or "\" separators is "..", or the path
// holds ":"; such paths may not be joined to a folder. Also 1 where the
// system would open a segment under a shorter name (on Windows one that
// ends in "." or a blank, "." itself included): the name judged would not
// be the name opened.
int path_leaves_folder(const char* path);

#endif
