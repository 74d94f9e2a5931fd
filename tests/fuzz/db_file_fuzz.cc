// Fuzz target: any bytes read as a database file and as a catalog file.
// What loads must be usable: every table is queried and written again, and
// a file written from it must load to the same tables.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "db/catalog.h"
#include "db/executor.h"
#include "http/config.h"
#include "platform/platform.h"

namespace {

std::string folder;

void setup_once() {
  if (!folder.empty()) return;
  char pattern[] = "/tmp/varnel_db_file_fuzz_XXXXXX";
  folder = mkdtemp(pattern);
  module_dir = folder.c_str();
  mkdir((folder + "/database").c_str(), 0700);
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(data, 1, size, f);
  fclose(f);
}

std::string read_bytes(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[16384];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// Writes the loaded tables to path the way a save does.
void save_to(CDbDatabase* d, const std::string& path) {
  CDbFileWriter* w = new CDbFileWriter;
  w->fd = plat_open_write_trunc(path.c_str());
  uint8_t count[4] = {static_cast<uint8_t>(d->tables.size()), 0, 0, 0};
  uint32_t n = static_cast<uint32_t>(d->tables.size());
  for (int i = 0; i < 4; i++) count[i] = static_cast<uint8_t>(n >> (8 * i));
  file_writer_write(w, count, 4);
  for (auto& t : d->tables) table_save(t.second, w);
  file_writer_flush(w);
  plat_close(w->fd);
  delete w;
}

void free_database(CDbDatabase* d) {
  for (auto& t : d->tables) table_destroy(t.second);
  delete d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup_once();
  const std::string in = folder + "/database/in.db";
  write_bytes(in, data, size);
  CDbDatabase* d = new CDbDatabase;
  d->name = "in";
  database_load(d, in.c_str());
  if (!db_catalog) catalog_init();
  CText out;
  for (auto& t : d->tables) {
    sql_execute(d, CText("SELECT * FROM `") + t.first + "` ORDER BY x", &out);
    sql_execute(d, CText("DESC `") + t.first + "`", &out);
  }
  const std::string once = folder + "/database/once.db";
  const std::string twice = folder + "/database/twice.db";
  save_to(d, once);
  CDbDatabase* again = new CDbDatabase;
  if (database_load(again, once.c_str()) != 0) abort();
  save_to(again, twice);
  if (read_bytes(once) != read_bytes(twice)) abort();
  free_database(again);
  free_database(d);

  // The same bytes as a catalog file; nothing is saved on the way out.
  delete db_catalog;
  delete db_connections;
  write_bytes(folder + "/database/_varnelDBcat", data, size);
  catalog_init();
  return 0;
}
