// Fuzz target: each input line is one statement run on a small database of
// two tables with rows, then the tables are read back whole. Statements
// must never crash, overrun a buffer or leave a table registered.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "db/catalog.h"
#include "db/executor.h"
#include "http/config.h"
#include "text/file_helpers.h"

namespace {

std::string folder;

CText fixed_csv(const char*) { return CText((folder + "/in.csv").c_str()); }

void setup_once() {
  if (!folder.empty()) return;
  char pattern[] = "/tmp/varnel_db_fuzz_XXXXXX";
  folder = mkdtemp(pattern);
  module_dir = folder.c_str();
  FILE* f = fopen((folder + "/in.csv").c_str(), "wb");
  fputs("id:number,name,t.x:number\n1,a,3\n2,'b c',-4\n\n3,\"\\\"q\",5\n", f);
  fclose(f);
  catalog_init();
  db_catalog->databases[CText("f")] = nullptr;
  db_set_path_resolver(fixed_csv);
}

const char* const setup[] = {
    "CREATE TABLE a (id number, name string)",
    "CREATE TABLE b (aid number, v string)",
    "INSERT INTO a (id, name) VALUES (1, 'one')",
    "INSERT INTO a (id, name) VALUES (2, 'two')",
    "INSERT INTO a (id, name) VALUES (-3, '')",
    "INSERT INTO b (aid, v) VALUES (2, 'x')",
    "INSERT INTO b (aid, v) VALUES (1, 'y')",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setup_once();
  CDbDatabase* d = new CDbDatabase;
  d->name = "f";
  CText out;
  for (const char* s : setup) sql_execute(d, CText(s), &out);
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  int statements = 0;
  while (p < end && statements++ < 16) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', end - p));
    const char* stop = nl ? nl : end;
    CText sql;
    sql.append_bytes(p, static_cast<int>(stop - p));
    out.clear();
    sql_execute(d, sql, &out);
    p = stop + 1;
  }
  for (auto& t : d->tables) {
    if (t.second->busy != 0) abort();
    sql_execute(d, CText("SELECT * FROM `") + t.first + "`", &out);
  }
  for (auto& t : d->tables) table_destroy(t.second);
  delete d;
  // Databases the input created are dropped again, without saving.
  for (auto it = db_catalog->databases.begin(); it != db_catalog->databases.end();) {
    if (it->first == CText("f")) {
      ++it;
      continue;
    }
    if (it->second) {
      for (auto& t : it->second->tables) table_destroy(t.second);
      delete it->second;
    }
    it = db_catalog->databases.erase(it);
  }
  return 0;
}
