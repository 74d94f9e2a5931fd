// Settings: defaults, then "vnr.conf" line by line. Comments anywhere, tabs
// and runs of blanks as one blank, keys compared without regard to case.
#include "http/config.h"

#include <string.h>

#include "platform/platform.h"
#include "http/fields.h"

settings_record global_param;
CText module_dir;
std::atomic<int> server_running{1};

namespace {

const int CONFIG_LINE_MAX = 4096;

// "true" 1, "false" 0, anything else leaves the flag.
void set_flag(uint8_t* flag, const char* value) {
  if (plat_stricmp(value, "true") == 0) *flag = 1;
  if (plat_stricmp(value, "false") == 0) *flag = 0;
}

// A value without ":" is the program folder followed by the value exactly
// as written; a value with ":" (a drive) stands as it is.
void set_path(char (&field)[PATH_FIELD_BYTES], const char* value,
              const CText& program_dir) {
  field[0] = '\0';
  if (!strchr(value, ':')) copy_field(field, program_dir.c_str());
  append_field(field, value);
}

// Appends "/" when missing, keeping the whole within the field.
template <size_t W>
void end_with_slash(char (&field)[W]) {
  size_t n = strlen(field);
  if (n > 0 && field[n - 1] == '/') return;
  if (n > W - 2) n = W - 2;
  field[n] = '/';
  field[n + 1] = '\0';
}

int alias_count() {
  int n = 0;
  while (n < MAX_ALIASES && global_param.alias_name[n][0] != '\0') n++;
  return n;
}

void apply_setting(const char* key, const char* value,
                   const CText& program_dir) {
  settings_record& g = global_param;
  if (plat_stricmp(key, "flag_auto_detect") == 0) {
    set_flag(&g.flag_auto_detect, value);
  } else if (plat_stricmp(key, "server_port") == 0) {
    g.server_port = plat_atoi(value);
  } else if (plat_stricmp(key, "document_root") == 0) {
    set_path(g.document_root, value, program_dir);
  } else if (plat_stricmp(key, "alias") == 0) {
    int n = alias_count();
    const char* blank = strchr(value, ' ');
    if (n >= MAX_ALIASES || !blank) return;
    copy_field(g.alias_name[n], sizeof g.alias_name[n], value,
               static_cast<size_t>(blank - value));
    copy_field(g.alias_target[n], blank + 1);
  } else if (plat_stricmp(key, "flag_use_skin") == 0) {
    set_flag(&g.flag_use_skin, value);
  } else if (plat_stricmp(key, "skin_root") == 0) {
    set_path(g.skin_root, value, program_dir);
    end_with_slash(g.skin_root);
  } else if (plat_stricmp(key, "skin_name") == 0) {
    copy_field(g.skin_name, value);
    end_with_slash(g.skin_name);
  } else if (plat_stricmp(key, "system_password") == 0) {
    copy_field(g.system_password, value);
  } else if (plat_stricmp(key, "work_root") == 0) {
    copy_field(g.work_root, value);
    end_with_slash(g.work_root);
  }
}

}  // namespace

void set_default_settings() {
  settings_record& g = global_param;
  memset(&g, 0, sizeof g);
  // A name that does not fit makes the call fail; the field stays empty.
  if (plat_host_name(g.host_name, sizeof g.host_name) != 0)
    g.host_name[0] = '\0';
  g.host_name[sizeof g.host_name - 1] = '\0';
  g.flag_auto_detect = 1;
  g.server_port = 8000;
  copy_field(g.document_root, "/");
  g.flag_use_skin = 1;
  copy_field(g.skin_root, "./skin/");
  copy_field(g.skin_name, "default/");
  copy_field(g.work_root, "./work");
  g.script_enable = 1;
  g.proxy_enable = 1;
}

void apply_config_line(const CText& line, const CText& program_dir) {
  // Comment cut, tabs as blanks, runs of blanks as one, ends trimmed.
  char text[CONFIG_LINE_MAX + 1];
  int n = 0;
  for (int i = 0; i < line.len && n < CONFIG_LINE_MAX; i++) {
    char c = line.buf[i];
    if (c == '#' || c == '\0') break;
    if (c == '\t') c = ' ';
    if (c == ' ' && (n == 0 || text[n - 1] == ' ')) continue;
    text[n++] = c;
  }
  if (n > 0 && text[n - 1] == ' ') n--;
  text[n] = '\0';
  char* blank = strchr(text, ' ');
  if (!blank) return;  // empty, or a key without a value
  *blank = '\0';
  apply_setting(text, blank + 1, program_dir);
}

void read_config_file(const char* path, const CText& program_dir) {
  int fd = plat_open_read(path);
  if (fd < 0) return;
  // Lines end at LF or after 4096 stored bytes; CRs are dropped, and bytes
  // after the last LF are never applied.
  CText line;
  char chunk[4096];
  int got;
  while ((got = plat_read(fd, chunk, sizeof chunk)) > 0) {
    for (int i = 0; i < got; i++) {
      char c = chunk[i];
      if (c == '\r') continue;
      if (c != '\n') {
        line.append_char(c);
        if (line.len < CONFIG_LINE_MAX) continue;
      }
      apply_config_line(line, program_dir);
      line.clear();
    }
  }
  plat_close(fd);
}

void read_config() {
  char path[PATH_FIELD_BYTES];
  copy_field(path, (module_dir + "/vnr.conf").c_str());
  read_config_file(path, module_dir);
}
