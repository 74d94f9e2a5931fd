// The settings record global_param, the program folder and the running
// flag: written at start-up (the flag cleared at the stop), read by all.
#ifndef HTTP_CONFIG_H
#define HTTP_CONFIG_H

#include <stdint.h>

#include <atomic>

#include "http/fields.h"
#include "text/text.h"

// The program's folder, "/" separators, no trailing "/". Set at start-up.
extern CText module_dir;
// 1 until the program is being stopped, then 0 for good.
extern std::atomic<int> server_running;

const int MAX_ALIASES = 3;

struct settings_record {
  char host_name[32];
  uint8_t flag_auto_detect;
  int32_t server_port;
  char document_root[PATH_FIELD_BYTES];
  char alias_name[MAX_ALIASES][PATH_FIELD_BYTES];
  char alias_target[MAX_ALIASES][PATH_FIELD_BYTES];
  char system_password[30];
  uint8_t flag_use_skin;
  char skin_root[PATH_FIELD_BYTES];
  char skin_name[32];
  char work_root[PATH_FIELD_BYTES];
  int32_t script_enable;
  int32_t proxy_enable;
};

extern settings_record global_param;

// Zeroes the record and sets every default, the host name included.
void set_default_settings();
// Applies module_dir + "/vnr.conf" over the settings; a missing file
// leaves them as they are.
void read_config();
// The same for a given file and program folder.
void read_config_file(const char* path, const CText& program_dir);
// Applies one configuration line as read from the file (no LF).
void apply_config_line(const CText& line, const CText& program_dir);

#endif
