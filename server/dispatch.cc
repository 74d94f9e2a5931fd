// Request dispatch: proxy targets, files, folders with their index files or
// the skin menu, skin pages named by "action", pages and the 404 page.
#include "server/dispatch.h"

#include <string.h>

#include "http/answers.h"
#include "http/config.h"
#include "http/fields.h"
#include "http/resolve.h"
#include "net/proxy.h"
#include "pages/page_runner.h"

namespace {

// The skin page named by "action" runs with the query "url=" + the path.
void run_skin_page(http_request* req, plat_socket client) {
  if (path_leaves_folder(req->action)) {
    send_not_found(client);
    return;
  }
  char skin_folder[256];
  copy_field(skin_folder, (CText(global_param.skin_root) +
                           global_param.skin_name).c_str());
  size_t n = strlen(skin_folder);
  copy_field(req->send_filename, skin_folder);
  if (n == 0 || skin_folder[n - 1] != '/') append_field(req->send_filename, "/");
  append_field(req->send_filename, req->action);
  // The identity found by the resolution is the requested file's: the page
  // runner would read the page with that file's size and times.
  req->send_file_id = plat_file_id();

  CText path, query, target;
  split_target(req->raw_target, &path, &query);
  format(&target, "%s?url=%s", req->action, path.c_str());
  copy_field(req->raw_target, target.c_str());
  run_page(req, client);
}

// A folder target with a query: the skin's "menu.jss" with that query, or
// with the folder's path when the query is empty.
void run_skin_menu(http_request* req, plat_socket client) {
  CText path, query, target;
  split_target(req->raw_target, &path, &query);
  copy_field(req->recv_uri, "/menu.jss");
  if (query.len > 0)
    format(&target, "/menu.jss?%s", query.c_str());
  else
    format(&target, "/menu.jss?root=%s", req->send_filename);
  copy_field(req->raw_target, target.c_str());
  format(&target, "%s%smenu.jss", global_param.skin_root,
         global_param.skin_name);
  copy_field(req->send_filename, target.c_str());
  run_page(req, client);
}

void send_file_or_not_found(http_request* req, plat_socket client) {
  if (send_static_file(req, client) < 0) send_not_found(client);
}

}  // namespace

void handle_request(plat_socket client) {
  http_request req;
  memset(&req, 0, HTTP_REQUEST_ZEROED_BYTES);
  if (parse_request(&req, client) < 0) {
    close_socket(client);
    return;
  }
  if (strncmp(req.recv_uri, "/-.-", 4) == 0) {
    if (proxy_request(&req, client) < 0) {
      send_not_found(client);
    } else {
      close_socket(client);
    }
    return;
  }
  switch (resolve_send_filename(&req)) {
    case RESOLVE_FILE:
      if (req.action[0] != '\0') {
        run_skin_page(&req, client);
      } else {
        send_file_or_not_found(&req, client);
      }
      return;
    case RESOLVE_FOLDER:
      if (strchr(req.raw_target, '?')) {
        run_skin_menu(&req, client);
        return;
      }
      switch (find_index_file(&req)) {
        case RESOLVE_FILE: send_file_or_not_found(&req, client); return;
        case RESOLVE_PAGE: run_page(&req, client); return;
        default: send_not_found(client); return;
      }
    case RESOLVE_PLAYLIST:
      close_socket(client);
      return;
    case RESOLVE_PAGE:
      run_page(&req, client);
      return;
    default:
      send_not_found(client);
      return;
  }
}
