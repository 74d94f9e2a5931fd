// Path resolution: the document root with aliases, the skin fallback, the
// index files and the fixed MIME table.
#include "http/resolve.h"

#include <string.h>

#include "platform/platform.h"
#include "http/config.h"
#include "http/fields.h"

namespace {

struct mime_row {
  const char* extension;
  const char* type;
};

// Lower case: lookups compare a folded extension.
const mime_row mime_table[] = {
    {"txt", "text/plain"},       {"htm", "text/html"},
    {"html", "text/html"},       {"css", "text/css"},
    {"exe", "text/html"},        {"jss", "text/html"},
    {"php", "text/html"},        {"pl", "text/html"},
    {"gif", "image/gif"},        {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},       {"png", "image/png"},
    {"ico", "image/x-icon"},     {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},       {"m2p", "video/mpeg"},
    {"hnl", "video/mpeg"},       {"avi", "video/x-msvideo"},
    {"vob", "video/mpeg"},       {"vro", "video/mpeg"},
    {"mov", "video/quicktime"},  {"wmv", "video/x-ms-wmv"},
    {"asf", "video/x-ms-wmx"},   {"mp3", "audio/mpeg"},
    {"ogg", "audio/x-ogg"},      {"mp4", "video/mp4"},
    {"divx", "video/divx"},      {"flv", "video/flv"},
    {"wma", "audio/x-ms-wma"},   {"wav", "audio/x-wav"},
    {"ac3", "audio/ac3"},        {"m4a", "audio/x-m4a"},
    {"plw", "text/plain"},       {"upl", "text/plain"},
    {"m3u", "text/plain"},       {"js", "text/javascript"},
};

// The tables below are lower case, so an extension folded once (ASCII
// letters only, as _stricmp in the "C" locale) compares byte for byte.
void fold_extension(const char* extension, char (&folded)[16]) {
  int i = 0;
  for (; i < 15 && extension[i]; i++) {
    char c = extension[i];
    folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  folded[i] = '\0';
}

// The first byte rules out most names of the tables without a call.
bool same_extension(const char* folded, const char* name) {
  return folded[0] == name[0] && strcmp(folded, name) == 0;
}

bool is_one_of(const char* folded, const char* const* list) {
  for (; *list; list++) {
    if (same_extension(folded, *list)) return true;
  }
  return false;
}

const char* const playlist_extensions[] = {"plw", "m3u", "upl", nullptr};
const char* const root_page_extensions[] = {"cgi", "jss", "php", "exe",
                                            nullptr};
const char* const skin_page_extensions[] = {"cgi", "jss", "exe", nullptr};

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where an alias name found at match may apply: at a folder boundary, so
// "/m" names the folder /m and not /m-private.
bool alias_fits(const char* match, size_t name_len) {
  char after = match[name_len];
  return after == '\0' || is_separator(after) ||
         is_separator(match[name_len - 1]);
}

// Replaces every occurrence of each alias name by its target, left to
// right, resuming behind each inserted target; each alias works on the
// result of the one before. -1 when the result would not fit the field.
int apply_aliases(char (&path)[1024], bool* applied) {
  *applied = false;
  for (int i = 0; i < MAX_ALIASES; i++) {
    const char* name = global_param.alias_name[i];
    if (name[0] == '\0') continue;
    size_t name_len = strlen(name);
    CText out;
    const char* rest = path;
    bool replaced = false;
    for (const char* p = path; (p = strstr(p, name));) {
      if (!alias_fits(p, name_len)) {
        p++;
        continue;
      }
      out.append_bytes(rest, static_cast<int>(p - rest));
      out += global_param.alias_target[i];
      p += name_len;
      rest = p;
      replaced = true;
    }
    if (!replaced) continue;
    out += rest;
    if (out.len >= static_cast<int>(sizeof path)) return -1;
    copy_field(path, out.c_str());
    *applied = true;
  }
  return 0;
}

// Type and result code of a file found at send_filename.
int classify_file(http_request* req, const char* const* page_extensions,
                  bool playlists) {
  char extension[16], folded[16];
  path_extension(req->send_filename, extension);
  lookup_mime_type(extension, req->mime_type);
  fold_extension(extension, folded);
  if (playlists && is_one_of(folded, playlist_extensions))
    return RESOLVE_PLAYLIST;
  if (is_one_of(folded, page_extensions))
    return global_param.script_enable ? RESOLVE_PAGE : RESOLVE_NOT_FOUND;
  return RESOLVE_FILE;
}

// The search at send_filename. A name the system finds under another name
// (a short 8.3 form) is not found: its type is judged by the name as
// written, while the system would open a file of another type.
int find_as_written(http_request* req) {
  int other_name;
  int found = plat_find_first(req->send_filename, &req->send_file_id,
                              &other_name);
  if (!other_name) return found;
  req->send_file_id = plat_file_id();
  return PLAT_FOUND_NONE;
}

int resolve_in_skin(http_request* req) {
  char skin_path[PATH_FIELD_BYTES];
  copy_field(skin_path, req->recv_uri);
  // The document root's check read the path decoded twice, which can end
  // early at a bad "%": the skin path is read decoded once, so it is
  // checked as it stands.
  if (path_leaves_folder(skin_path)) return RESOLVE_NOT_FOUND;
  const char* rest = skin_path[0] == '/' ? skin_path + 1 : skin_path;
  copy_field(req->send_filename, global_param.skin_root);
  append_field(req->send_filename, global_param.skin_name);
  append_field(req->send_filename, rest);
  if (find_as_written(req) != PLAT_FOUND_FILE) return RESOLVE_NOT_FOUND;
  return classify_file(req, skin_page_extensions, false);
}

}  // namespace

void path_extension(const char* path, char (&extension)[16]) {
  const char* dot = strrchr(path, '.');
  extension[0] = '\0';
  if (dot && strlen(dot + 1) <= 15) strcpy(extension, dot + 1);
}

void lookup_mime_type(const char* extension, char* mime_type) {
  const char* type = "text/plain";
  char folded[16];
  fold_extension(extension, folded);
  for (const mime_row& row : mime_table) {
    if (same_extension(folded, row.extension)) {
      type = row.type;
      break;
    }
  }
  copy_field(mime_type, 128, type, 127);
}

void second_decode(char* path) {
  char* out = path;
  for (const char* p = path; *p; p++) {
    if (*p == '+') {
      *out++ = ' ';
    } else if (*p == '%') {
      char digits[3] = {p[1], p[1] ? p[2] : '\0', '\0'};
      char* end;
      int32_t value = plat_strtol(digits, &end, 16);
      if (end != digits + 2) break;
      *out++ = static_cast<char>(value);
      p += 2;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
}

int path_leaves_folder(const char* path) {
  if (strchr(path, ':')) return 1;
  const char* segment = path;
  for (const char* p = path;; p++) {
    if (*p == '\0' || is_separator(*p)) {
      size_t len = static_cast<size_t>(p - segment);
      if (len == 2 && segment[0] == '.' && segment[1] == '.') return 1;
      // Where the system drops a part's ending, "p.jss." would open the
      // page p.jss and send it as a file of no type.
      if (plat_part_loses_ending(segment, len)) return 1;
      if (*p == '\0') return 0;
      segment = p + 1;
    }
  }
}

int resolve_send_filename(http_request* req) {
  // Every path is joined behind a folder; one without its leading "/"
  // would run on into the folder's own name ("/htdocs" + "-private").
  if (req->recv_uri[0] != '\0' && req->recv_uri[0] != '/')
    return RESOLVE_NOT_FOUND;
  char request_path[PATH_FIELD_BYTES];
  copy_field(request_path, req->recv_uri);
  for (size_t n = strlen(request_path); n > 0 && request_path[n - 1] == '/';)
    request_path[--n] = '\0';

  copy_field(req->send_filename, global_param.document_root);
  append_field(req->send_filename, request_path);
  second_decode(req->send_filename);

  second_decode(request_path);
  if (path_leaves_folder(request_path)) return RESOLVE_NOT_FOUND;

  bool aliased;
  if (apply_aliases(req->send_filename, &aliased) != 0)
    return RESOLVE_NOT_FOUND;
  // Two leading separators name a network path, which only the default
  // document root "/" makes: the document root is not searched then.
  const char* f = req->send_filename;
  if (aliased || !(is_separator(f[0]) && is_separator(f[1]))) {
    // The file test and the folder test in one search; what it finds of a
    // file lets the answer reuse a descriptor kept open.
    int found = find_as_written(req);
    if (found == PLAT_FOUND_FILE)
      return classify_file(req, root_page_extensions, true);
    if (found == PLAT_FOUND_DIR) return RESOLVE_FOLDER;
  }
  return resolve_in_skin(req);
}

int find_index_file(http_request* req) {
  static const char* const names[] = {"index.html", "index.htm", "index.php",
                                      "index.jss"};
  char folder[PATH_FIELD_BYTES];
  copy_field(folder, req->send_filename);
  size_t n = strlen(folder);
  if (n == 0 || folder[n - 1] != '/') append_field(folder, "/");
  for (int i = 0; i < 4; i++) {
    char candidate[PATH_FIELD_BYTES];
    copy_field(candidate, folder);
    append_field(candidate, names[i]);
    if (plat_access_exists(candidate, &req->send_file_id) != 0) continue;
    append_field(req->raw_target, names[i]);
    copy_field(req->send_filename, candidate);
    char extension[16];
    path_extension(candidate, extension);
    lookup_mime_type(extension, req->mime_type);
    return i < 2 ? RESOLVE_FILE : RESOLVE_PAGE;
  }
  return RESOLVE_FOLDER;
}
