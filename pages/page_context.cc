// This thread's page folder and the resolution of the natives' relative
// paths against it.
#include "pages/page_context.h"

#include "http/config.h"

namespace {
thread_local CText folder_of_thread;
}  // namespace

void set_page_folder(const CText& folder) { folder_of_thread.assign(folder); }

const CText& page_folder() { return folder_of_thread; }

CText page_base_folder() {
  return folder_of_thread.len > 0 ? folder_of_thread : module_dir;
}

CText page_path(const char* path) {
  bool absolute = path[0] == '/' || path[0] == '\\';
  bool drive = path[0] != '\0' && path[1] == ':';
  if (absolute || drive) return CText(path);
  return page_base_folder() + "/" + path;
}
