// The catalog: registered names from the catalog file, loading on first
// connection, connection keys, and the entry points behind the natives.
#include "db/catalog.h"

#include <stdio.h>
#include <time.h>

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

// Saves a database nobody uses any more and takes it out of the catalog
// (its name stays); called under the catalog lock, so that the file is
// whole before any connect can read it again. Answers the database, which
// no other thread can reach now: the caller frees it after letting go of
// the lock, since freeing many rows needs no lock. A save that fails
// keeps it loaded with its changes (nullptr, nothing to free): the next
// release of its last key, or the stop, tries again.
CDbDatabase* unload(CDbDatabase* database) {
  if (database_write(database) != 0) return nullptr;
  auto entry = db_catalog->databases.find(database->name);
  if (entry != db_catalog->databases.end() && entry->second == database)
    entry->second = nullptr;
  return database;
}

// Ends a load on every path, a failed one too, so that no connect waits
// for it for ever.
class CLoading {
 public:
  explicit CLoading(const CText& name) : name_(name) {
    db_catalog->loading.insert(name_);
  }
  ~CLoading() {
    db_catalog->loading.erase(name_);
    db_catalog->loaded.notify_all();
  }

 private:
  CText name_;
};

}  // namespace

CDbCatalog* catalog_init() {
  CDbCatalog* catalog = new CDbCatalog;
  db_connections = new std::map<CText, CDbDatabase*>;
  db_catalog = catalog;
  const CText path = database_folder() + "/_varnelDBcat";
  if (!is_file(path.c_str())) return catalog;
  int fd = plat_open_read(path.c_str());
  bool whole = false;
  unsigned char b[4];
  if (fd >= 0 && plat_read(fd, b, 4) == 4) {
    uint32_t count = b[0] | (b[1] << 8) | (b[2] << 16) |
                     (static_cast<uint32_t>(b[3]) << 24);
    char name[MAX_NAME_READ + 1];
    uint32_t i = 0;
    for (; i < count; i++) {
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
    // Bytes after the last name mean a count that lost names.
    char more;
    whole = i == count && plat_read(fd, &more, 1) == 0;
  }
  if (fd >= 0) plat_close(fd);
  // The names lost come back with CREATE DATABASE, which finds their files.
  if (!whole)
    fputs("database/_varnelDBcat not read whole: only the names before the "
          "damage are registered\n",
          stderr);
  return catalog;
}

int32_t catalog_cleanup() {
  if (!db_catalog) return 0;
  // The keys go without a save each: catalog_save writes every database
  // still loaded once, so one that cannot be written is named once.
  for (const auto& k : *db_connections)
    if (k.second->connections > 0) k.second->connections--;
  delete db_connections;
  db_connections = nullptr;
  const int32_t rc = catalog_save(db_catalog);
  delete db_catalog;
  db_catalog = nullptr;
  return rc;
}

CText db_connect(const CText& name) {
  if (!db_catalog) return CText();
  std::unique_lock<std::mutex> hold(db_catalog->lock);
  auto entry = db_catalog->databases.find(name);
  if (entry == db_catalog->databases.end()) return CText();
  // One connect reads the file, without the lock, into a database nobody
  // else can reach yet; other connects to the same name wait for it, and
  // statements on other databases go on meanwhile.
  while (!entry->second && db_catalog->loading.count(name)) {
    db_catalog->loaded.wait(hold);
    entry = db_catalog->databases.find(name);
    if (entry == db_catalog->databases.end()) return CText();
  }
  if (!entry->second) {
    CLoading load(name);
    hold.unlock();
    CDbDatabase* read = nullptr;
    try {
      read = database_init(name);
    } catch (...) {
      hold.lock();
      throw;
    }
    hold.lock();
    // A file that did not read whole, nor its backup: nothing opens.
    if (!read) return CText();
    // DROP DATABASE refuses a name being loaded, so the entry is there.
    entry = db_catalog->databases.find(name);
    entry->second = read;
  }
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
  CDbDatabase* unloaded = nullptr;
  {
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
          unloaded = unload(database);
      }
    }
  }
  database_free(unloaded);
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
  CDbDatabase* unloaded = nullptr;
  {
    std::lock_guard<std::mutex> hold(db_catalog->lock);
    database->running--;
    if (database->running == 0 && database->unload_pending &&
        database->connections == 0)
      unloaded = unload(database);
  }
  database_free(unloaded);
  if (rc < 0) return CText("ERROR");
  if (rc == 0) return CText("OK");
  return out;
}
