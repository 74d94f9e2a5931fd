// The catalog: registered names from the catalog file, loading on first
// connection, connection keys, and the entry points behind the natives.
#include "db/catalog.h"

#include <time.h>

#include <vector>

#include "db/executor.h"
#include "platform/platform.h"
#include "text/file_helpers.h"

CDbCatalog* db_catalog = nullptr;
std::map<CText, CDbDatabase*>* db_connections = nullptr;

namespace {

const char KEY_CHARACTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
const int KEY_LENGTH = 26;
const uint32_t MAX_NAME_READ = 1023;

CText draw_key() {
  char key[KEY_LENGTH + 1];
  for (int i = 0; i < KEY_LENGTH; i++) key[i] = KEY_CHARACTERS[plat_rand() % 36];
  key[KEY_LENGTH] = '\0';
  return CText(key);
}

// Saves and frees a database nobody uses any more; its name stays.
// Called under the catalog lock.
void unload(CDbDatabase* database) {
  auto entry = db_catalog->databases.find(database->name);
  if (entry != db_catalog->databases.end() && entry->second == database)
    entry->second = nullptr;
  database_save(database);
  delete database;
}

}  // namespace

CDbCatalog* catalog_init() {
  CDbCatalog* catalog = new CDbCatalog;
  db_connections = new std::map<CText, CDbDatabase*>;
  db_catalog = catalog;
  const CText path = database_folder() + "/_varnelDBcat";
  if (!is_file(path.c_str())) return catalog;
  int fd = plat_open_read(path.c_str());
  if (fd < 0) return catalog;
  unsigned char b[4];
  if (plat_read(fd, b, 4) == 4) {
    uint32_t count = b[0] | (b[1] << 8) | (b[2] << 16) |
                     (static_cast<uint32_t>(b[3]) << 24);
    char name[MAX_NAME_READ + 1];
    for (uint32_t i = 0; i < count; i++) {
      if (plat_read(fd, b, 4) != 4) break;
      uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) |
                   (static_cast<uint32_t>(b[3]) << 24);
      if (n > MAX_NAME_READ) break;
      if (n > 0 && plat_read(fd, name, static_cast<int>(n)) !=
                       static_cast<int>(n))
        break;
      name[n] = '\0';
      catalog->databases.emplace(CText(name), nullptr);
    }
  }
  plat_close(fd);
  return catalog;
}

void catalog_cleanup() {
  if (!db_catalog) return;
  std::vector<CText> keys;
  for (const auto& k : *db_connections) keys.push_back(k.first);
  for (const CText& k : keys) db_disconnect(k);
  delete db_connections;
  db_connections = nullptr;
  catalog_save(db_catalog);
  delete db_catalog;
  db_catalog = nullptr;
}

CText db_connect(const CText& name) {
  if (!db_catalog) return CText();
  std::lock_guard<std::mutex> hold(db_catalog->lock);
  auto entry = db_catalog->databases.find(name);
  if (entry == db_catalog->databases.end()) return CText();
  if (!entry->second) entry->second = database_init(entry->first);
  CDbDatabase* database = entry->second;
  database->connections++;
  database->unload_pending = 0;
  plat_srand(static_cast<uint32_t>(time(nullptr)));
  CText key = draw_key();
  while (db_connections->count(key)) key = draw_key();
  (*db_connections)[key] = database;
  return key;
}

int32_t db_disconnect(const CText& key) {
  if (!db_catalog) return -1;
  std::lock_guard<std::mutex> hold(db_catalog->lock);
  auto at = db_connections->find(key);
  if (at == db_connections->end()) return -1;
  CDbDatabase* database = at->second;
  db_connections->erase(at);
  if (database->connections > 0) {
    database->connections--;
    if (database->connections == 0) {
      // A statement still running on it keeps it until it ends.
      if (database->running > 0)
        database->unload_pending = 1;
      else
        unload(database);
    }
  }
  return 0;
}

CText db_sql(const CText& key, const CText& sql) {
  if (!db_catalog) return CText("ERROR KEY NOT FOUND");
  CDbDatabase* database;
  {
    std::lock_guard<std::mutex> hold(db_catalog->lock);
    auto at = db_connections->find(key);
    if (at == db_connections->end()) return CText("ERROR KEY NOT FOUND");
    database = at->second;
    database->running++;
  }
  CText out;
  const int32_t rc = sql_execute(database, sql, &out);
  {
    std::lock_guard<std::mutex> hold(db_catalog->lock);
    database->running--;
    if (database->running == 0 && database->unload_pending &&
        database->connections == 0)
      unload(database);
  }
  if (rc < 0) return CText("ERROR");
  if (rc == 0) return CText("OK");
  return out;
}
