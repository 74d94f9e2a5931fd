// The page run in hand on this thread: the folder its natives resolve
// relative paths against. A page runs wholly on one thread, so concurrent
// runs keep their own folders and the process's current folder stays.
#ifndef PAGES_PAGE_CONTEXT_H
#define PAGES_PAGE_CONTEXT_H

#include "text/text.h"

// Sets this thread's page folder; the empty text means module_dir.
void set_page_folder(const CText& folder);
const CText& page_folder();
// The folder relative paths of this thread's natives resolve against: the
// page folder, or module_dir when there is none.
CText page_base_folder();

// A path given to a native, ready for the file helpers: absolute paths
// ("/..." or "\...") and paths with a drive ("X:...") stand as they are,
// relative ones are joined to page_base_folder() with "/". The empty text
// stays empty.
CText page_path(const char* path);

#endif
