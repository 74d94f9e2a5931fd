// The catalog of databases, the connection keys and the three entry points
// the pages call. Statements are executor.h's; files are db_file.h's.
#ifndef DB_CATALOG_H
#define DB_CATALOG_H

#include <stdint.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "db/db_file.h"
#include "text/text.h"

struct CDbCatalog {
  // Guards databases, db_connections and the table map of every loaded
  // database. Not recursive: whoever holds it calls nothing that takes it.
  std::mutex lock;
  // Every registered database; nullptr while registered but not loaded.
  std::map<CText, CDbDatabase*> databases;
  // Names whose file one connect is reading now, without the lock: other
  // connects to them wait on loaded, and DROP DATABASE refuses them.
  std::set<CText> loading;
  std::condition_variable loaded;
};

// Created by server start-up, freed by catalog_cleanup; nullptr before and
// after, and then every entry point fails as for an unknown name or key.
extern CDbCatalog* db_catalog;
extern std::map<CText, CDbDatabase*>* db_connections;

// A new catalog with the names of database/_varnelDBcat (an empty one when
// the file is missing), and an empty db_connections. Sets db_catalog.
CDbCatalog* catalog_init();
// The server's clean-up: releases every key, writes the catalog and every
// loaded database, frees both maps. 0, or -1 when the catalog or a
// database could not be written (each is named on the standard error
// stream).
int32_t catalog_cleanup();

// A new 26-character key on the named database, loading it when needed;
// the empty text when no database of that name is registered, or when
// neither its file nor its backup reads whole.
CText db_connect(const CText& name);
// Releases a key. The last key of a database saves it (when changed) and
// unloads it. Returns 0, or -1 when the key is not open.
int32_t db_disconnect(const CText& key);
// Runs one statement: "ERROR KEY NOT FOUND", "ERROR", "OK" or the result
// text (possibly empty).
CText db_sql(const CText& key, const CText& sql);

#endif
