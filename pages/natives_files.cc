// File and process natives: thin layers over the file helpers and the
// platform's calls. Path resolution is page_context's; registration the lead's.
#include "pages/natives_files.h"

#include <string.h>

#include <exception>

#include "pages/page_context.h"
#include "pages/page_runner.h"
#include "platform/platform.h"
#include "script/run_checks.h"
#include "text/file_helpers.h"

namespace {

// Longest path touch and saveToFile accept; longer ones fail to open.
const int MAX_WRITE_PATH = 1023;
const uint32_t OWNER_WRITE = 0200;
const uint32_t FOLDER_TYPE = 0040000;
const uint32_t TYPE_MASK = 0170000;

const CText& arg(CScriptValue* scope, const char* name) {
  return scope->child_or_new(name)->value->as_text();
}

CText resolved(CScriptValue* scope, const char* name) {
  return page_path(arg(scope, name).c_str());
}

// Runs op for its 1/0 result. A failure of the standard library (memory)
// counts as a failed operation: natives raise no errors.
template <typename Op>
void int_result(CScriptValue* scope, Op op) {
  int r = 0;
  try {
    r = op();
  } catch (const std::exception&) {
    r = 0;
  }
  scope->result_value()->set_int(r);
}

template <typename Op>
void text_result(CScriptValue* scope, const char* failed, Op op) {
  try {
    CText r = op();
    scope->result_value()->set_text(r);
  } catch (const std::exception&) {
    scope->result_value()->set_text(failed);
  }
}

// The listing names its entries after the folder it was given; the page
// named the folder relative to its own, so the entries are named so again
// rather than with the page folder in front.
CText relabel_listing(const CText& json, const CText& listed,
                      const CText& given) {
  if (listed == given) return json;
  CText from = "\"" + json_escape(listed) + "/";
  CText to = "\"" + json_escape(given) + "/";
  CText out("[");
  int pos = 1;
  int end = json.len - 1;  // the closing "]"
  while (pos < end) {
    if (json.len - pos < from.len ||
        memcmp(json.buf + pos, from.buf, static_cast<size_t>(from.len)) != 0)
      return json;
    // Doubling: a listing has many entries, each appended in pieces.
    out.reserve_more(to.len);
    out.append_bytes(to.buf, to.len);
    pos += from.len;
    // The name, up to and with its closing quote; quotes in it are escaped.
    int start = pos;
    while (pos < end && json.buf[pos] != '"') {
      pos += json.buf[pos] == '\\' ? 2 : 1;
    }
    if (pos >= end) return json;
    pos++;
    out.reserve_more(pos - start + 1);
    out.append_bytes(json.buf + start, pos - start);
    if (json.buf[pos] == ',') out.append_bytes(json.buf + pos++, 1);
  }
  out.append_bytes("]", 1);
  return out;
}

// Folders, and files without the owner's write bit (read-only on Windows,
// whoever runs the server), are not opened for writing.
bool may_open_for_writing(const CText& path) {
  plat_stat_info st;
  if (plat_stat(path.c_str(), &st) != 0) return true;  // a new file
  return (st.mode & TYPE_MASK) != FOLDER_TYPE && (st.mode & OWNER_WRITE) != 0;
}

// Opens the file for writing as an append would: created with mode 0600
// when missing, contents kept when present. 1 or 0.
int touch_file(const CText& path) {
  if (!may_open_for_writing(path)) return 0;
  // Opened at its end in one call: an existing file keeps its bytes.
  int fd = plat_open_append(path.c_str());
  if (fd < 0) return 0;
  plat_close(fd);
  return 1;
}

}  // namespace

void native_command(CScriptValue* scope, void*) {
  int_result(scope, [&] {
    CText folder = page_base_folder();
    // The server's stop time ends a command that would never end.
    return plat_run_command(arg(scope, "path").c_str(), folder.c_str(),
                            &script_stop_ms) == 0
               ? 1
               : 0;
  });
}

void native_file_exists(CScriptValue* scope, void*) {
  int_result(scope, [&] { return is_file(resolved(scope, "path").c_str()); });
}

void native_dir_exists(CScriptValue* scope, void*) {
  int_result(scope, [&] { return is_dir(resolved(scope, "path").c_str()); });
}

void native_scandir(CScriptValue* scope, void*) {
  text_result(scope, "[]", [&] {
    const CText& given = arg(scope, "uri");
    // An empty name is no folder, not the page's own one.
    if (given.len == 0) return list_dir_json(given);
    CText folder = page_path(given.c_str());
    return relabel_listing(list_dir_json(folder), folder, given);
  });
}

void native_file_stat(CScriptValue* scope, void*) {
  text_result(scope, "",
              [&] { return file_stat_json(resolved(scope, "path"), 0); });
}

void native_filedate(CScriptValue* scope, void*) {
  text_result(scope, "0", [&] {
    // Unchecked: a path that cannot be examined leaves the time 0.
    plat_stat_info st = {};
    plat_stat(resolved(scope, "path").c_str(), &st);
    CText r;
    format(&r, "%d", static_cast<int32_t>(static_cast<uint32_t>(st.mtime)));
    return r;
  });
}

void native_loadFromFile(CScriptValue* scope, void*) {
  text_result(scope, "", [&] {
    const CText& name = arg(scope, "path");
    // A URL is no path of the page's folder.
    CText path = strncmp(name.c_str(), "http://", 7) == 0
                     ? name
                     : page_path(name.c_str());
    CText r;
    if (load_text(&r, path.c_str()) != 0) r.clear();
    return r;
  });
}

void native_loadFromCSV(CScriptValue* scope, void*) {
  text_result(scope, "", [&] {
    CText r;
    load_csv_as_json(&r, resolved(scope, "path").c_str());
    return r;
  });
}

void native_unlink(CScriptValue* scope, void*) {
  int_result(scope, [&] {
    CText path = resolved(scope, "path");
    // A read-only file is not removed, as on Windows.
    if (!may_open_for_writing(path)) return 0;
    return plat_unlink(path.c_str()) == 0 ? 1 : 0;
  });
}

void native_touch(CScriptValue* scope, void*) {
  int_result(scope, [&] {
    const CText& given = arg(scope, "path");
    if (given.len > MAX_WRITE_PATH) return 0;
    return touch_file(page_path(given.c_str()));
  });
}

void native_rename(CScriptValue* scope, void*) {
  int_result(scope, [&] {
    CText from = resolved(scope, "pathf");
    CText to = resolved(scope, "patht");
    return plat_rename(from.c_str(), to.c_str()) >= 0 ? 1 : 0;
  });
}

void native_mkdir(CScriptValue* scope, void*) {
  int_result(scope, [&] { return make_dir(resolved(scope, "path")); });
}

void native_rmdir(CScriptValue* scope, void*) {
  int_result(scope, [&] {
    return plat_rmdir(resolved(scope, "path").c_str()) == 0 ? 1 : 0;
  });
}

void native_saveToFile(CScriptValue* scope, void*) {
  int_result(scope, [&] {
    const CText& given = arg(scope, "path");
    if (given.len > MAX_WRITE_PATH) return 0;
    CText path = page_path(given.c_str());
    if (!may_open_for_writing(path)) return 0;
    int fd = plat_open_write_trunc(path.c_str());
    if (fd < 0) return 0;
    const CText& data = arg(scope, "data");
    // Success means the file opened: a short write is not reported.
    if (data.len > 0) plat_write(fd, data.buf, data.len);
    plat_close(fd);
    return 1;
  });
}

void native_copy(CScriptValue* scope, void*) {
  int_result(scope, [&] {
    CText from = resolved(scope, "pathf");
    CText to = resolved(scope, "patht");
    // A read-only target fails to open, as on Windows.
    if (!may_open_for_writing(to)) return 0;
    return copy_file(from.c_str(), to.c_str()) == 0 ? 1 : 0;
  });
}
