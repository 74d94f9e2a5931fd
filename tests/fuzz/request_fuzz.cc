// Fuzz target: any bytes sent as a request are read, parsed and resolved as
// the dispatch does, and the file that would be opened must lie inside the
// document root, the skin folder or an alias target, or nothing is opened.
// The first byte picks the settings: the default root, "/htdocs", or
// "/htdocs" with an alias.
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "http/config.h"
#include "http/fields.h"
#include "http/request.h"
#include "http/resolve.h"
#include "platform/platform.h"

namespace {

const size_t MAX_REQUEST_BYTES = 32768;  // fits a socket pair's buffer

std::string program_folder;

void put(const std::string& relative, const char* bytes) {
  std::string path = program_folder + "/" + relative;
  for (size_t i = 1; i < path.size(); i++) {
    if (path[i] != '/') continue;
    path[i] = '\0';
    plat_mkdir(path.c_str());  // an existing folder is fine
    path[i] = '/';
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  fputs(bytes, f);
  fclose(f);
}

void make_program_folder() {
  char pattern[] = "/tmp/varnel_request_fuzz_XXXXXX";
  if (!mkdtemp(pattern)) abort();
  program_folder = pattern;
  put("htdocs/index.jss", "page");
  put("htdocs/a.txt", "a");
  put("htdocs/a+b.txt", "a");
  put("htdocs/list.m3u", "x");
  put("htdocs/sub/index.html", "x");
  put("htdocs/sub/deeper/b.jss", "x");
  put("htdocs/m/x.txt", "x");
  put("htdocs-private/secret.txt", "secret");
  put("m-private/s.txt", "beside the alias");
  put("m/s.txt", "alias target");
  put("m/inner/t.txt", "alias target");
  put("skin/default/menu.jss", "menu");
  put("skin/default/style.css", "x");
  put("skin-other/secret.jss", "x");
  put("outside.txt", "outside");
}

void configure(int mode) {
  set_default_settings();
  module_dir = program_folder.c_str();
  CText dir(program_folder.c_str());
  if (mode >= 1) apply_config_line(CText("document_root /htdocs"), dir);
  if (mode == 2) {
    std::string alias = "alias " + program_folder + "/htdocs/m " +
                        program_folder + "/m";
    apply_config_line(CText(alias.c_str()), dir);
  }
}

// The real location of a path that can be opened, "\" read as "/".
std::string real_path(const char* path) {
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  char out[PATH_MAX];
  if (!realpath(p.c_str(), out)) return "";
  return out;
}

bool inside(const std::string& path, const std::string& folder) {
  std::string f = real_path(folder.c_str());
  if (f.empty()) return false;
  if (f.back() != '/') f += '/';
  return path.compare(0, f.size(), f) == 0;
}

// Aborts when the file at path can be opened and lies in no allowed folder.
void check_contained(const char* path, int mode) {
  int fd = plat_open_read(path);
  if (fd < 0) return;  // nothing is opened
  plat_close(fd);
  std::string real = real_path(path);
  bool ok = inside(real, global_param.skin_root + std::string(global_param.skin_name));
  if (mode >= 1) ok = ok || inside(real, program_folder + "/htdocs");
  if (mode == 2) ok = ok || inside(real, program_folder + "/m");
  if (!ok) {
    fprintf(stderr, "opened outside its folders: %s (%s)\n", path, real.c_str());
    abort();
  }
}

// The skin page that "action" names, as the dispatch joins it.
void check_skin_page(const http_request& req, int mode) {
  if (path_leaves_folder(req.action)) return;
  http_request page = req;
  copy_field(page.send_filename, (CText(global_param.skin_root) +
                                  global_param.skin_name).c_str());
  append_field(page.send_filename, req.action);
  check_contained(page.send_filename, mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (program_folder.empty()) make_program_folder();
  if (size == 0 || size > MAX_REQUEST_BYTES) return 0;
  int mode = data[0] % 3;
  configure(mode);

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
  if (write(pair[0], data + 1, size - 1) != static_cast<ssize_t>(size - 1))
    abort();
  close(pair[0]);
  http_request req;
  memset(&req, 0, sizeof req);
  int parsed = parse_request(&req, pair[1]);
  close(pair[1]);
  if (parsed < 0 || strncmp(req.recv_uri, "/-.-", 4) == 0) return 0;

  switch (resolve_send_filename(&req)) {
    case RESOLVE_FILE:
      check_contained(req.send_filename, mode);
      if (req.action[0] != '\0') check_skin_page(req, mode);
      break;
    case RESOLVE_FOLDER:
      if (find_index_file(&req) != RESOLVE_FOLDER)
        check_contained(req.send_filename, mode);
      break;
    case RESOLVE_PLAYLIST:
    case RESOLVE_PAGE:
      check_contained(req.send_filename, mode);
      break;
    default:
      break;
  }
  return 0;
}
