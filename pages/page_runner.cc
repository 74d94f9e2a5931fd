// The page runner: picks ".jss" targets, reads the page, sets _SERVER,
// _GET, _COOKIE, _POST and JSSESSID as data, runs the page and reports a
// script error. The natives are registered by registration.cc.
#include "pages/page_runner.h"

#include <string.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/answers.h"
#include "pages/page_context.h"
#include "pages/registration.h"
#include "pages/sessions.h"
#include "script/compiled.h"
#include "script/engine.h"
#include "http/config.h"
#include "http/header.h"

namespace {

const int STARTUP_PAGE_MAX_BYTES = 1000;


// Sets the child of that name to a STRING of the text, keeping its place
// when it exists.
void set_text_child(CScriptValue* object, const CText& name, const CText& text) {
  CScriptValue* v = new CScriptValue();
  v->set_text(text);
  object->put_child(name, v);
}

CScriptValue* new_object(CScriptValue* root, const char* name) {
  CScriptValue* v = new CScriptValue();
  v->flags = OBJECT;
  root->append_child(name, v);
  return v;
}

// fn(piece) for each piece of text between separators, left to right, cut
// as split_first applied until the text is used up would cut them: a
// trailing separator adds no piece, and after a NUL the rest is one piece.
// The walk moves an offset: cutting each piece off the front would move
// the rest every time, so a body of many fields would cost the square of
// its length.
template <typename F>
void for_each_piece(const CText& text, char separator, F fn) {
  int pos = 0;
  while (pos < text.len) {
    const char* hit = strchr(text.buf + pos, separator);
    int end = hit ? static_cast<int>(hit - text.buf) : text.len;
    CText piece;
    piece.append_bytes(text.buf + pos, end - pos);
    fn(piece);
    pos = hit ? end + 1 : text.len;
  }
}

// "name=value" pieces split at "&"; names as received, values decoded.
void fill_pieces(CScriptValue* object, const CText& text) {
  for_each_piece(text, '&', [&](const CText& piece) {
    CText name, value(piece);
    split_first("=", &name, &value);
    if (name.len == 0) return;
    set_text_child(object, name, value.url_decode());
  });
}

void fill_cookies(CScriptValue* root, CScriptValue* cookies, const char* header) {
  for_each_piece(CText(header), ';', [&](const CText& piece) {
    CText name, value = piece.ltrim();
    split_first("=", &name, &value);
    if (name.len == 0) return;
    CText decoded = value.url_decode();
    set_text_child(cookies, name, decoded);
    if (strcmp(name.c_str(), "sid") == 0) set_text_child(root, "JSSESSID", decoded);
  });
}

// A port as "%u" writes it.
CText port_text(int port) {
  char digits[12];
  char* p = digits + sizeof digits;
  unsigned v = static_cast<unsigned>(port);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  CText text;
  text.append_bytes(p, static_cast<int>(digits + sizeof digits - p));
  return text;
}

void fill_server(CScriptValue* server, const http_request* req,
                 plat_socket client, const char* path, const CText& target,
                 const char* query) {
  static const char* const methods[] = {"", "GET", "HEAD", "POST"};
  // Made once: every request names the same children.
  static const CChildNames* const names = new CChildNames({
      "CONTENT_TYPE",    "CONTENT_LENGTH",  "HTTP_HOST",
      "HTTP_USER_AGENT", "PATH",            "SERVER_SOFTWARE",
      "SERVER_NAME",     "SERVER_ADDR",     "SERVER_PORT",
      "DOCUMENT_ROOT",   "REMOTE_ADDR",     "REMOTE_PORT",
      "SCRIPT_FILENAME", "GATEWAY_INTERFACE", "SERVER_PROTOCOL",
      "REQUEST_METHOD",  "QUERY_STRING",    "REQUEST_URI",
      "SCRIPT_NAME"});
  char local[16] = "", peer[16] = "";
  int local_port = 0, peer_port = 0;
  plat_local_address(client, local, &local_port);
  plat_peer_address(client, peer, &peer_port);
  int m = req->method >= 0 && req->method <= 3 ? req->method : 0;
  CText values[19] = {
      req->content_type,
      req->content_length,
      req->host,
      req->user_agent,
      "/usr/bin:/bin:/usr/sbin:/usr/bin",
      SERVER_NAME,
      global_param.host_name,
      local,
      port_text(local_port),
      global_param.document_root,
      peer,
      port_text(peer_port),
      path,
      "CGI/1.1",
      "HTTP/1.0",
      methods[m],
      query,
      target,
      target,
  };
  CScriptValue* children[19];
  for (int i = 0; i < 19; i++) {
    children[i] = new CScriptValue();
    children[i]->set_text(std::move(values[i]));
  }
  server->append_children(*names, children);
}

// The body, as Content-Length announces it: the bytes that came with the
// header first, then in pieces of at most 1024 bytes, each kept up to its
// first NUL. A client that announces more than it sends, or sends slowly,
// is given one deadline; at most BODY_MAX_BYTES are kept and the rest is
// left unread.
CText read_body(const http_request* req, plat_socket client) {
  CText body;
  int left = plat_atoi(req->content_length);
  if (left > BODY_MAX_BYTES) left = BODY_MAX_BYTES;
  int64_t deadline = plat_monotonic_ms() + BODY_DEADLINE_MS;
  const char* head = req->body_head;
  int head_left = req->body_head_len;
  char piece[1024];
  while (left > 0) {
    int want = left < 1024 ? left : 1024;
    const char* bytes = piece;
    int n;
    if (head_left > 0) {
      n = head_left < want ? head_left : want;
      bytes = head;
      head += n;
      head_left -= n;
    } else {
      int64_t wait = deadline - plat_monotonic_ms();
      if (wait <= 0 ||
          plat_set_recv_timeout(client, static_cast<int>(wait)) != 0)
        break;
      n = plat_recv(client, piece, want);
      if (n < 1) break;
    }
    int kept = static_cast<int>(strnlen(bytes, static_cast<size_t>(n)));
    // Doubling: growing exactly would copy the whole body at every piece.
    if (body.reserve_more(kept) != 0) break;
    body.append_bytes(bytes, kept);
    left -= n;
  }
  return body;
}

// The whole page file, up to its first NUL byte; false when it cannot be
// read.
bool read_page(const char* path, int64_t size, CText* text) {
  int64_t opened_size;
  int fd = plat_open_read(path, &opened_size);
  if (fd < 0) return false;
  if (size > INT32_MAX - 1) size = INT32_MAX - 1;
  text->reserve(static_cast<int>(size));
  int got = size > 0 ? plat_read(fd, text->buf, static_cast<int>(size)) : 0;
  plat_close(fd);
  if (got < 0) return false;
  text->buf[got] = '\0';
  text->len = static_cast<int32_t>(strnlen(text->buf, static_cast<size_t>(got)));
  return true;
}

// Pages read into tokens, kept per file and mode so that a second request
// for an unchanged page neither reads nor tokenizes it. A reading is shared
// by the accept threads as it stands: runs change nothing in it but the
// atomic ends of statements, which every run finds the same.
class CPageCache {
 public:
  // The kept reading of path in that mode, when its size and modification
  // time are still those it was read with.
  std::shared_ptr<CScriptCode> find(const std::string& key, int64_t size,
                                    int64_t mtime_ns) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return nullptr;
    entry& e = *it->second;
    if (e.size != size || e.mtime_ns != mtime_ns) {
      drop(it);
      return nullptr;
    }
    order_.splice(order_.begin(), order_, it->second);  // newest first
    return e.code;
  }

  void keep(const std::string& key, int64_t size, int64_t mtime_ns,
            const std::shared_ptr<CScriptCode>& code) {
    size_t cost = cost_of(*code);
    if (cost > MAX_BYTES / 4) return;  // one big page would push out all others
    std::lock_guard<std::mutex> hold(lock_);
    auto it = by_key_.find(key);
    if (it != by_key_.end()) drop(it);
    order_.push_front(entry{key, size, mtime_ns, code, cost});
    by_key_[key] = order_.begin();
    bytes_ += cost;
    while (bytes_ > MAX_BYTES || by_key_.size() > MAX_PAGES)
      drop(by_key_.find(order_.back().key));
  }

 private:
  static const size_t MAX_BYTES = 32u << 20;
  static const size_t MAX_PAGES = 512;

  struct entry {
    std::string key;
    int64_t size;
    int64_t mtime_ns;
    std::shared_ptr<CScriptCode> code;
    size_t cost;
  };
  typedef std::list<entry>::iterator place;

  static size_t cost_of(const CScriptCode& code) {
    // The compiled form grows beside the tokens as statements first run.
    size_t cost = sizeof code + static_cast<size_t>(code.data.cap) +
                  code.tokens.size() * (sizeof(script_token) + sizeof(int32_t) +
                                        COMPILED_BYTES_PER_TOKEN) +
                  code.chunks.size() * sizeof(template_chunk);
    for (const CText& t : code.texts) cost += sizeof t + static_cast<size_t>(t.cap);
    return cost;
  }

  void drop(std::unordered_map<std::string, place>::iterator it) {
    bytes_ -= it->second->cost;
    order_.erase(it->second);
    by_key_.erase(it);
  }

  std::mutex lock_;
  std::list<entry> order_;
  std::unordered_map<std::string, place> by_key_;
  size_t bytes_ = 0;
};

CPageCache& page_cache() {
  static CPageCache* cache = new CPageCache();  // lives as long as the threads
  return *cache;
}

// A file changed twice within one tick of the file system's clock keeps its
// modification time: a file changed this recently is read every time.
const int64_t SETTLED_AFTER_NS = 2000000000;

// What the page cache keys a file's reading on: its size and modification
// time, and whether that time is old enough for the reading to be kept.
struct file_times {
  int64_t size = 0;
  int64_t mtime_ns = 0;
  bool settled = false;
};

// The same from what the search that found the file saw of it, without
// another stat. Its times count from 1970, as the system clock's do.
void times_of_id(const plat_file_id& id, file_times* times) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  times->size = id.size;
  times->mtime_ns = id.mtime_ns;
  const int64_t now = duration_cast<nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  times->settled = now - id.mtime_ns >= SETTLED_AFTER_NS;
}

// The same from the path: -1 when there is nothing there. A path keeps
// the one way or the other, so its times are always counted alike.
int times_of_path(const char* path, file_times* times) {
  namespace fs = std::filesystem;
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  plat_stat_info info;
  if (plat_stat(path, &info) != 0) return -1;
  times->size = info.size;
  times->settled = false;
  std::error_code error;
  fs::file_time_type when = fs::last_write_time(path, error);
  if (error) return 0;
  times->mtime_ns = duration_cast<nanoseconds>(when.time_since_epoch()).count();
  fs::file_time_type now = fs::file_time_type::clock::now();
  times->settled = duration_cast<nanoseconds>(now - when).count() >= SETTLED_AFTER_NS;
  return 0;
}

// The reading of text in that mode, or null when reading it fails (the
// engine then reads the text itself and reports the failure as always).
std::shared_ptr<CScriptCode> read_code(const CText& text, int in_code) {
  clear_text_refused();
  std::shared_ptr<CScriptCode> code;
  try {
    code = read_script_code(text, in_code);
  } catch (CScriptException* e) {
    delete e;
  }
  if (text_refused()) code.reset();
  return code;
}

// The code of a page file: the kept reading, or the file read (by read,
// into *text) and tokenized, then kept. False when the file cannot be read.
template <typename R>
bool load_code(const char* path, int in_code, const file_times& times, R read,
               CText* text, std::shared_ptr<CScriptCode>* code) {
  std::string key(1, static_cast<char>('0' + in_code));
  key += path;
  if (times.settled) {
    *code = page_cache().find(key, times.size, times.mtime_ns);
    if (*code) return true;
  }
  if (!read(text)) return false;
  *code = read_code(*text, in_code);
  if (*code && times.settled)
    page_cache().keep(key, times.size, times.mtime_ns, *code);
  return true;
}

}  // namespace

void run_jss(const http_request* req, plat_socket client, const char* path,
             const char* query) {
  file_times times;
  if (req->send_file_id.known) {
    times_of_id(req->send_file_id, &times);
  } else if (times_of_path(path, &times) != 0) {
    return;
  }
  const char* slash = strrchr(path, '/');
  CText folder;
  if (slash) folder.append_bytes(path, static_cast<int>(slash - path));
  CText page;
  std::shared_ptr<CScriptCode> code;
  auto read = [&](CText* text) { return read_page(path, times.size, text); };
  if (!load_code(path, 0, times, read, &page, &code)) return;
  set_page_folder(folder);

  CText target, unused_query;
  split_target(req->raw_target, &target, &unused_query);
  {
    // Every page engine gets the natives and the session store.
    CScriptEngine engine(client, page_native_sets());
    engine.session_store = session_save;
    CScriptValue* root = engine.root;
    CScriptValue* server = new_object(root, "_SERVER");
    CScriptValue* get = new_object(root, "_GET");
    CScriptValue* cookies = new_object(root, "_COOKIE");
    CScriptValue* post = new_object(root, "_POST");
    fill_server(server, req, client, path, target, query);
    fill_pieces(get, CText(query));
    fill_cookies(root, cookies, req->cookie);
    if (req->method == METHOD_POST)
      fill_pieces(post, read_body(req, client));
    try {
      if (code) {
        engine.run_script(code, 0);
      } else {
        engine.run_script(page, 0);
      }
    } catch (CScriptException* e) {
      // The report is the answer's body: the page's header goes first when
      // nothing went out yet, else the bytes already printed. Buffered
      // template text is dropped.
      engine.send_header_once();
      CText report;
      format(&report, "SCRIPT ERROR: %s\n", e->message.c_str());
      plat_send(client, report.buf, report.len);
      delete e;
    }
  }
  set_page_folder(CText());
}

void run_startup_page(const char* path) {
  file_times times;
  const bool found = times_of_path(path, &times) == 0;
  auto read = [&](CText* code) {
    int fd = plat_open_read(path);
    if (fd < 0) return false;
    char bytes[STARTUP_PAGE_MAX_BYTES];
    int got = plat_read(fd, bytes, sizeof bytes);
    plat_close(fd);
    if (got <= 0) return false;
    code->append_bytes(bytes,
                       static_cast<int>(strnlen(bytes, static_cast<size_t>(got))));
    return true;
  };
  CText text;
  std::shared_ptr<CScriptCode> code;
  if (!found) {
    if (!read(&text)) return;
  } else if (!load_code(path, 1, times, read, &text, &code)) {
    return;
  }
  set_page_folder(CText());
  CScriptEngine engine(PLAT_NO_SOCKET, page_native_sets());
  engine.session_store = session_save;
  try {
    if (code) {
      engine.run_script(code, 1);
    } else {
      engine.run_script(text, 1);
    }
  } catch (CScriptException* e) {
    delete e;  // ends this run only
  }
}

int run_page(http_request* req, plat_socket client) {
  CText target, query;
  split_target(req->raw_target, &target, &query);
  const char* element = strrchr(target.c_str(), '/');
  element = element ? element + 1 : target.c_str();
  const char* dot = strrchr(element, '.');
  if (dot && strlen(dot + 1) <= 3 && plat_stricmp(dot + 1, "jss") == 0)
    run_jss(req, client, req->send_filename, query.c_str());
  close_socket(client);
  return 0;
}
