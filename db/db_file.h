// Databases and their files: the table map of one database, the database
// file with its backup, the catalog file, and the SHOW DATABASES text.
// Keys and loading on demand are catalog.h's.
#ifndef DB_DB_FILE_H
#define DB_DB_FILE_H

#include <stdint.h>

#include <map>

#include "db/file_buffer.h"
#include "db/table.h"
#include "text/text.h"

struct CDbCatalog;

struct CDbDatabase {
  CText name;
  std::map<CText, CDbTable*> tables;  // owned, in byte order of the names
  int32_t changed = 0;      // the table set changed since loading
  int32_t connections = 0;  // open connection keys
  // Statements running on it now, and whether its last key was released
  // while one ran: it is saved and unloaded when the last one ends.
  int32_t running = 0;
  int32_t unload_pending = 0;
};

// module_dir + "/database", where every file of the engine lies.
CText database_folder();

// A loaded database, filled from database_folder()/name.db when it exists.
CDbDatabase* database_init(const CText& name);
// Fills the table map from the file. 0, or -1 when the file is missing or
// damaged (the tables read before the damage stay).
int32_t database_load(CDbDatabase* database, const char* path);
// Fills an empty table from the next record. 0, or -1 when it is damaged.
int32_t table_load(CDbTable* table, CDbFileReader* reader);
void table_save(CDbTable* table, CDbFileWriter* writer);
// Writes the file when something changed: the new file is flushed beside
// the old one, the old one becomes the backup by a second name, then the
// new one takes its place, so a complete file exists at every instant
// (without an old one, an older backup is removed). On failure both old
// files stay as they were. Frees the tables in any case.
// 0 when written or nothing changed, -1 when the file could not be written.
int32_t database_save(CDbDatabase* database);
// The write of database_save alone: the tables stay.
int32_t database_write(CDbDatabase* database);
// Frees the tables and the database itself; nullptr does nothing.
void database_free(CDbDatabase* database);
// database_save, then frees the database itself.
void database_destroy(CDbDatabase* database);
// The JSON array of the registered names; takes the catalog lock.
void show_databases(CText* out);
// Writes the catalog file the same safe way (making the folder), then
// saves and frees every loaded database whatever became of the catalog.
// 0, or -1 when the catalog file could not be written.
int32_t catalog_save(CDbCatalog* catalog);

#endif
