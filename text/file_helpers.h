// File and folder helpers on CText: whole-file load, CSV to JSON, file
// status as JSON, file and folder tests, folder creation, file removal,
// sorted listings and file copy. Paths keep "/" separators.
#ifndef TEXT_FILE_HELPERS_H
#define TEXT_FILE_HELPERS_H

#include "text/text.h"

// The whole file becomes *text: 0; -1 with *text unchanged when it cannot
// be opened, -1 with *text empty when the read fails. A name beginning
// "http://" is fetched instead: *text becomes what the HTTP loader gives
// (the empty text for any failure), 0; -1 as for an unopenable file while
// no loader is set.
int load_text(CText* text, const char* path);

// The HTTP client sits above this folder, so start-up hands its GET in
// here. nullptr takes it away again.
typedef CText (*http_loader)(const CText& url);
void set_http_loader(http_loader loader);

// *text becomes a JSON array with one array per line of the CSV file.
// When the file cannot be opened, a message goes to stdout and *text
// stays as it was.
void load_csv_as_json(CText* text, const char* path);

// Mode 0: {"permission":"%o","size":%d,"date":"%s"}; mode 1: the
// modification time in seconds; the empty text for other modes and when
// the file cannot be examined.
CText file_stat_json(const CText& path, int mode);

// 1 when the file search finds a file (is_file) or folder (is_dir), else 0.
// A path naming the root folder or ending in a separator finds nothing.
int is_file(const char* path);
int is_dir(const char* path);

// 0 when the path is a folder already; otherwise 1 when the folder was
// made, 0 when not. Only the last folder of the path is made.
int make_dir(const CText& path);
// 1 when the path was a plain file and is gone; 0 otherwise.
int remove_file(const CText& path);

// The folder's entries but "." and "..", sorted by bytes, each as dir +
// "/" + name: as a JSON array of strings, or as lines ended by CR LF.
CText list_dir_json(const CText& dir);
CText list_dir_lines(const CText& dir);

// 0 when copied, -1 when either file cannot be opened.
int copy_file(const char* src, const char* dst);

#endif
