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
  // Its file did not read whole and it was opened from the backup: the
  // next save replaces the damaged file and leaves the backup, the last
  // complete save, where it is.
  int32_t file_damaged = 0;
};

// What database_load found.
enum { DB_LOAD_WHOLE = 0, DB_LOAD_MISSING = -1, DB_LOAD_DAMAGED = -2 };

// module_dir + "/database", where every file of the engine lies.
CText database_folder();

// A loaded database, filled from database_folder()/name.db when it exists
// (empty when it does not). A file that does not read whole is reported on
// the standard error stream and the database opens from name.db.bak when
// that reads whole; when it does not, nullptr, and no file is touched.
CDbDatabase* database_init(const CText& name);
// Fills the table map from the file: DB_LOAD_WHOLE, DB_LOAD_MISSING when
// it is no plain file, or DB_LOAD_DAMAGED when it cannot be opened, ends
// inside a record or goes on after the last (the tables read before the
// damage stay).
int32_t database_load(CDbDatabase* database, const char* path);
// 0 when the folder takes the files of a database of that name with every
// suffix a save gives them, -1 when the file system refuses such a name
// there (too long, say) or the folder cannot be written. Leaves no file.
int32_t database_files_can_be_made(const CText& name);
// Fills an empty table from the next record. 0, or -1 when it is damaged.
int32_t table_load(CDbTable* table, CDbFileReader* reader);
void table_save(CDbTable* table, CDbFileWriter* writer);
// Writes the file when something changed: the new file is flushed beside
// the old one, the old one becomes the backup by a second name, then the
// new one takes its place, so a complete file exists at every instant
// (without an old one, an older backup is removed). The tables stay, and
// stay marked changed until the file is in place. On failure both old
// files stay as they were and one line on the standard error stream names
// the file and the system's reason.
// 0 when written or nothing changed, -1 when the file could not be written.
int32_t database_write(CDbDatabase* database);
// database_write, then frees the tables when it answered 0; after a
// failure they stay, changes and all, for the next try.
int32_t database_save(CDbDatabase* database);
// Frees the tables and the database itself; nullptr does nothing.
void database_free(CDbDatabase* database);
// The JSON array of the registered names; takes the catalog lock.
void show_databases(CText* out);
// Writes the catalog file the same safe way (making the folder), then
// writes and frees every loaded database whatever became of the catalog;
// each file that could not be written is named on the standard error
// stream. 0, or -1 when the catalog file or any database was not written.
int32_t catalog_save(CDbCatalog* catalog);

#endif
