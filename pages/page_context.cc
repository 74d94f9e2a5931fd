// This thread's page folder and the resolution of the natives' relative
// paths against it.
#include "pages/page_context.h"

#include "http/config.h"
#include "platform/platform.h"

namespace {
// A plain pointer, freed as the thread's last work: under mingw a
// thread_local's destructor runs on storage already freed.
thread_local CText* folder_of_thread = nullptr;

void forget_page_folder() {
  delete folder_of_thread;
  folder_of_thread = nullptr;
}
}  // namespace

void set_page_folder(const CText& folder) {
  if (!folder_of_thread) {
    folder_of_thread = new CText();
    plat_at_thread_end(forget_page_folder);
  }
  folder_of_thread->assign(folder);
}

const CText& page_folder() {
  static const CText none;
  return folder_of_thread ? *folder_of_thread : none;
}

CText page_base_folder() {
  const CText& folder = page_folder();
  return folder.len > 0 ? folder : module_dir;
}

CText page_path(const char* path) {
  // The empty text names no file: joined, it would name the page folder.
  if (path[0] == '\0') return CText();
  bool absolute = path[0] == '/' || path[0] == '\\';
  bool drive = path[0] != '\0' && path[1] == ':';
  if (absolute || drive) return CText(path);
  return page_base_folder() + "/" + path;
}
