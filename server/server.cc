// Server start-up, the listener and its accept threads, and the orderly
// stop. Requests themselves are served by dispatch.cc.
#include "server/server.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pages/page_runner.h"
#include "pages/sessions.h"
#include "db/catalog.h"
#include "http/config.h"
#include "http/answers.h"
#include "http/file_cache.h"
#include "http/request.h"
#include "net/http_client.h"
#include "server/dispatch.h"
#include "script/run_checks.h"
#include "text/file_helpers.h"

namespace {

const int ACCEPT_THREADS = 3;
const int LISTEN_BACKLOG = 32;
const int PROGRAM_PATH_MAX = 256;

std::atomic<plat_socket> listen_socket{PLAT_NO_SOCKET};

// Accept threads free to take a connection: counted from before a thread
// waits in accept until it has one, before a byte of it is read. An
// outbound connection to this server is kept only when one was free as it
// started (the self-answer check), so a chain of requests to itself always
// ends. Were every accept thread waiting on a connection to this server,
// the last of them to pass the check saw another one free at that moment;
// that one is waiting too, so it took a connection afterwards and passed
// the check later still, which contradicts "last". The start-up page's
// thread is no accept thread and never counts: it may wait on this
// server, but no request waits on it.
std::atomic<int> free_accept_threads{0};
// Set while this process listens on server_port; otherwise that port is
// another program's (or nobody's) and every peer there may be waited on.
std::atomic<bool> listener_up{false};

bool self_can_answer() {
  return !listener_up.load() || free_accept_threads.load() > 0;
}

plat_thread server_handle;
bool server_started = false;
// What the process ends with once the server thread has cleaned up.
std::atomic<int> stop_exit_code{0};

// Only real blanks: the folder name may end in a multi-byte character.
CText trim_ascii_blanks(const CText& s) {
  int start = 0, end = s.len;
  while (start < end && static_cast<unsigned char>(s.buf[start]) <= ' ')
    start++;
  while (end > start && static_cast<unsigned char>(s.buf[end - 1]) <= ' ')
    end--;
  CText out;
  for (int i = start; i < end; i++) out.append_char(s.buf[i]);
  return out;
}

// Takes the listening socket out of its place and closes it; whoever finds
// it there first closes it, so it is closed once.
void close_listen_socket() {
  plat_socket s = listen_socket.exchange(PLAT_NO_SOCKET);
  if (s != PLAT_NO_SOCKET) close_socket(s);
}

// Counted free by run_listener before it started.
void accept_thread(void* arg) {
  plat_socket listening = *static_cast<plat_socket*>(arg);
  while (server_running.load()) {
    plat_socket client = plat_accept(listening);
    if (client == PLAT_NO_SOCKET) {
      // Out of descriptors, say: pause so the retries do not spin.
      if (server_running.load()) plat_sleep_ms(10);
      continue;
    }
    free_accept_threads.fetch_sub(1);
    if (!server_running.load()) {
      close_socket(client);
      return;
    }
    handle_request(client);
    free_accept_threads.fetch_add(1);
  }
  free_accept_threads.fetch_sub(1);
}

void server_thread_main(void*) {
  if (server_thread() != 0) stop_exit_code.store(EXIT_NOT_ALL_SAVED);
}

// Runs the start-up page "setip.jss" of the document root once.
void auto_detect_thread(void*) {
  if (!server_running.load()) return;
  run_startup_page((CText(global_param.document_root) + "/setip.jss").c_str());
}

}  // namespace

int server_init() {
  plat_socket_startup();
  char path[PROGRAM_PATH_MAX];
  if (plat_program_path(path, sizeof path) < 0) {
    perror("Module Name Not Found.");
    path[0] = '\0';
  }
  for (char* p = path; *p; p++) {
    if (*p == '\\') *p = '/';
  }
  char* last = strrchr(path, '/');
  module_dir = "";
  if (last && last != path) {
    *last = '\0';
    module_dir = trim_ascii_blanks(CText(path));
  }
  plat_set_current_dir(module_dir.c_str());

  CText work = module_dir + "/work";
  if (is_dir(work.c_str())) {
    // Line by line in one pass (get_line(k) would read from the start for
    // every k), CRs before each LF dropped; an empty line ends the walk.
    // A name here may hold an LF or a backslash, so only a line that is
    // the folder, "/" and a name without separators is removed: the rest
    // of such a name would name a file beside the program, or above it.
    CText entries = list_dir_lines(work);
    CText prefix = work + "/";
    const char* p = entries.c_str();
    const char* end = p + entries.len;
    while (const char* lf = static_cast<const char*>(memchr(p, '\n', end - p))) {
      const char* last = lf;
      while (last > p && last[-1] == '\r') last--;
      if (last == p) break;
      const bool in_work = last - p > prefix.len &&
                           memcmp(p, prefix.buf, prefix.len) == 0;
      const char* name = in_work ? p + prefix.len : last;
      if (in_work && !memchr(name, '/', last - name) &&
          !memchr(name, '\\', last - name)) {
        CText entry;
        entry.append_bytes(p, static_cast<int>(last - p));
        remove_file(entry);
      }
      p = lf + 1;
    }
  } else {
    make_dir(work);
  }
  session_table_create();
  set_http_loader(http_get);  // loadFromFile of "http://" names
  set_self_answer_check(self_can_answer);
  catalog_init();
  if (const char* stall = getenv("VARNEL_SEND_STALL_MS"))
    if (plat_atoi(stall) > 0) client_send_stall_ms = plat_atoi(stall);
  return 0;
}

namespace {

// After the system's reason: what that means for the user.
void report_not_serving() {
  fprintf(stderr, "Not serving on port %d; the program runs on until it is "
                  "stopped\n", static_cast<uint16_t>(global_param.server_port));
}

// Said only when the starter asks for it (run.sh does), naming the program
// folder as the starter knows it; the port is the one the socket has.
void report_listening(plat_socket s) {
  const char* folder = getenv("VARNEL_SERVING_FROM");
  char address[16];
  int port;
  if (!folder || !*folder || plat_local_address(s, address, &port) != 0)
    return;
  printf("Serving http://127.0.0.1:%d/ from %s (Ctrl-C stops)\n", port,
         folder);
  fflush(stdout);
}

}  // namespace

void run_listener() {
  plat_socket s = plat_tcp_socket();
  if (s == PLAT_NO_SOCKET) {
    perror("socket");
    report_not_serving();
    return;
  }
  plat_set_reuse_addr(s);
  if (plat_bind_any(s, global_param.server_port) != 0) {
    perror("bind");
    report_not_serving();
    close_socket(s);
    return;
  }
  if (plat_listen(s, LISTEN_BACKLOG) != 0) {
    perror("listen");
    report_not_serving();
    close_socket(s);
    return;
  }
  report_listening(s);
  // Every connection starts with these, so a request sets none itself.
  plat_set_recv_timeout(s, HEADER_DEADLINE_MS);
  plat_set_send_timeout(s, client_send_stall_ms);
  // Each accept thread keeps its own copy of the descriptor, so taking the
  // socket out of its place at the stop does not race with their reads.
  static plat_socket listening;
  listening = s;
  listen_socket.store(s);
  if (!server_running.load()) close_listen_socket();

  plat_thread threads[ACCEPT_THREADS];
  int started = 0;
  listener_up.store(true);
  for (int i = 0; i < ACCEPT_THREADS; i++) {
    free_accept_threads.fetch_add(1);
    if (plat_thread_start(&threads[started], accept_thread, &listening,
                          PAGE_THREAD_STACK_BYTES) == 0)
      started++;
    else
      free_accept_threads.fetch_sub(1);
  }
  for (int i = 0; i < started; i++) plat_thread_join(&threads[i]);
  listener_up.store(false);
  close_listen_socket();
}

int server_cleanup() {
  // The accept threads have ended, so no kept descriptor is lent out.
  file_cache_close_all();
  const int rc = catalog_cleanup();
  session_table_free();
  plat_socket_cleanup();
  return rc == 0 ? 0 : -1;
}

int server_thread() {
  server_init();
  set_default_settings();
  read_config();
  plat_stat_info root;
  if (plat_stat(global_param.document_root, &root) != 0) plat_exit_now(-1);
  plat_thread startup_page;
  bool startup_started =
      global_param.flag_auto_detect &&
      plat_thread_start(&startup_page, auto_detect_thread, nullptr,
                        PAGE_THREAD_STACK_BYTES) == 0;
  run_listener();
  if (startup_started) plat_thread_join(&startup_page);
  return server_cleanup();
}

int start_server() {
  if (plat_thread_start(&server_handle, server_thread_main, nullptr,
                        PAGE_THREAD_STACK_BYTES) != 0)
    return -1;
  server_started = true;
  return 0;
}

int server_exit_code() { return stop_exit_code.load(); }

void stop_server() {
  server_running.store(0);
  // Pages still running by then end, so that the wait below has an end.
  set_script_stop_time(plat_monotonic_ms() + SCRIPT_STOP_GRACE_MS);
  close_listen_socket();
  if (server_started) {
    plat_thread_join(&server_handle);
    server_started = false;
  }
}
