// The settings record global_param: defaults and the configuration file
// "vnr.conf" read over them. Written at start-up only, read by all threads.
#ifndef SERVER_CONFIG_H
#define SERVER_CONFIG_H

#include <stdint.h>

#include "text/text.h"

const int MAX_ALIASES = 3;

struct settings_record {
  char host_name[32];
  uint8_t flag_auto_detect;
  int32_t server_port;
  char document_root[260];
  char alias_name[MAX_ALIASES][260];
  char alias_target[MAX_ALIASES][260];
  char system_password[30];
  uint8_t flag_use_skin;
  char skin_root[260];
  char skin_name[32];
  char work_root[260];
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
