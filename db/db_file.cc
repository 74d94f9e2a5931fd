// Database and catalog files: table records, the load, the safe save with
// its backup, the catalog file and the SHOW DATABASES list.
#include "db/db_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "db/catalog.h"
#include "http/config.h"
#include "platform/platform.h"
#include "text/file_helpers.h"

namespace {

// Names and values longer than this are damage.
const uint32_t MAX_READ_LENGTH = 1023;

// The names of a database's files; a save writes each beside its file
// under the name + TEMP_SUFFIX first (keep in step with write_safely and
// database_files_can_be_made).
const char FILE_SUFFIX[] = ".db";
const char BACKUP_SUFFIX[] = ".db.bak";
const char TEMP_SUFFIX[] = ".tmp";
const char CATALOG_NAME[] = "_varnelDBcat";

// A file as messages name it: relative to the program folder.
CText shown(const CText& name, const char* suffix) {
  return CText("database/") + name + suffix;
}

// One line on the standard error stream: what, a colon and the system's
// reason in errno, as the start-up messages are written.
void report_failure(const CText& what) { perror(what.c_str()); }

void put_u32(CDbFileWriter* w, uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v),
                        static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 24)};
  file_writer_write(w, b, 4);
}

void put_u16(CDbFileWriter* w, uint32_t v) {
  unsigned char b[2] = {static_cast<unsigned char>(v),
                        static_cast<unsigned char>(v >> 8)};
  file_writer_write(w, b, 2);
}

void put_u8(CDbFileWriter* w, uint32_t v) {
  unsigned char b = static_cast<unsigned char>(v);
  file_writer_write(w, &b, 1);
}

void put_bytes(CDbFileWriter* w, const CText& t) {
  if (t.len > 0) file_writer_write(w, t.buf, t.len);
}

// Fields are read in place from the reader's buffer.
bool get_u32(CDbFileReader* r, uint32_t* v) {
  const unsigned char* b =
      reinterpret_cast<const unsigned char*>(file_reader_take(r, 4));
  if (!b) return false;
  *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool get_u8(CDbFileReader* r, uint32_t* v) {
  const unsigned char* b =
      reinterpret_cast<const unsigned char*>(file_reader_take(r, 1));
  if (!b) return false;
  *v = b[0];
  return true;
}

// n bytes, taken up to their first NUL.
bool get_text(CDbFileReader* r, uint32_t n, CText* out) {
  if (n > MAX_READ_LENGTH) return false;
  out->clear();
  if (n == 0) return true;
  const char* p = file_reader_take(r, static_cast<int32_t>(n));
  if (!p) return false;
  const void* nul = memchr(p, '\0', n);
  out->append_bytes(p, nul ? static_cast<int>(static_cast<const char*>(nul) - p)
                           : static_cast<int>(n));
  return true;
}

// count values, each a 2-byte length and its bytes, from the reader's
// buffer into the list, as many at once as the buffer holds whole. false
// when the record ends early or a length passes its limit.
bool read_values(CDbFileReader* r, uint32_t count, CDbValues* values) {
  uint32_t taken = 0;
  while (taken < count) {
    uint32_t got = 0;
    const int64_t used =
        values->append_stored(r->buffer + r->position, r->available,
                              count - taken, MAX_READ_LENGTH, &got);
    if (used < 0) return false;
    r->position += static_cast<int32_t>(used);
    r->available -= static_cast<int32_t>(used);
    taken += got;
    // A value cut by the end of the buffer, or the first half handed out:
    // the reader refills, as after any read.
    const int32_t before = r->available;
    if (r->position >= DB_FILE_HALF) file_reader_take(r, 0);
    if (taken < count && got == 0 && r->available == before) {
      file_reader_close(r);  // the file ends inside a value
      return false;
    }
  }
  return true;
}

bool database_changed(const CDbDatabase* database) {
  if (database->changed) return true;
  for (const auto& t : database->tables)
    for (const auto& list : t.second->data)
      if (list->changed) return true;
  return false;
}

void free_tables(CDbDatabase* database) {
  for (auto& t : database->tables) table_destroy(t.second);
  database->tables.clear();
}

void make_database_folder() {
  CText folder = database_folder();
  if (!is_dir(folder.c_str())) make_dir(folder);
}

// Everything a save wrote is in place: the lists are no longer changed,
// and the file is whole again.
void mark_saved(CDbDatabase* database) {
  database->changed = 0;
  database->file_damaged = 0;
  for (const auto& t : database->tables)
    for (const auto& list : t.second->data) list->changed = 0;
}

// Writes the bytes fill() makes to path + TEMP_SUFFIX, flushed to the
// disk, and puts that file in path's place (keeping the old file as backup
// when one is named). 0, or -1 with errno set to the reason of the step
// that failed and the old files as they were.
template <typename Fill>
int32_t write_safely(const CText& path, const CText& backup, Fill fill) {
  const CText tmp = path + TEMP_SUFFIX;
  int fd = plat_open_write_trunc(tmp.c_str());
  if (fd < 0) return -1;
  // The first failure's reason; the clean-up after it must not hide it.
  int err = 0;
  auto failed = [&err](int reason) {
    if (!err) err = reason != 0 ? reason : EIO;
  };
  CDbFileWriter* writer = new CDbFileWriter;
  writer->fd = fd;
  fill(writer);
  if (file_writer_flush(writer) != 0) failed(writer->error);
  delete writer;
  if (!err && plat_sync_file(fd) != 0) failed(errno);
  if (plat_close(fd) != 0) failed(errno);
  const CText folder = database_folder();
  // The file by its own name: a "*" or "?" in a database's name would make
  // the file search match the file of another database.
  const bool had_file = plat_access_exists(path.c_str()) == 0;
  if (!err && backup.len > 0 && had_file) {
    // The backup takes a second name of the current file first, so that
    // the current file never goes missing.
    const CText backup_tmp = backup + TEMP_SUFFIX;
    plat_unlink(backup_tmp.c_str());
    if (plat_link_or_copy(path.c_str(), backup_tmp.c_str()) != 0 ||
        plat_replace_file(backup_tmp.c_str(), backup.c_str()) != 0) {
      failed(errno);
      plat_unlink(backup_tmp.c_str());
    }
  }
  if (!err && plat_replace_file(tmp.c_str(), path.c_str()) != 0) failed(errno);
  if (err) {
    plat_unlink(tmp.c_str());
    errno = err;
    return -1;
  }
  // With no file before this one, a backup left from earlier saves is
  // older than that: it goes, once the new file is in place.
  if (backup.len > 0 && !had_file) plat_unlink(backup.c_str());
  // The new names are in place already; a file system that cannot flush
  // a folder (some answer EINVAL) leaves nothing to try again.
  plat_sync_folder(folder.c_str());
  return 0;
}

}  // namespace

CText database_folder() { return module_dir + "/database"; }

CDbDatabase* database_init(const CText& name) {
  CDbDatabase* database = new CDbDatabase;
  database->name = name;
  const CText base = database_folder() + "/" + name;
  const CText path = base + FILE_SUFFIX, backup = base + BACKUP_SUFFIX;
  if (database_load(database, path.c_str()) == DB_LOAD_DAMAGED) {
    // Part of a file is no database to work on: its last complete save
    // is the backup. Neither file is touched here.
    const CText file = shown(name, FILE_SUFFIX);
    const CText kept = shown(name, BACKUP_SUFFIX);
    if (database_load(database, backup.c_str()) != DB_LOAD_WHOLE) {
      fprintf(stderr,
              "%s not read whole: not opened (%s missing or not whole)\n",
              file.c_str(), kept.c_str());
      database_free(database);
      return nullptr;
    }
    fprintf(stderr, "%s not read whole: opened from %s\n", file.c_str(),
            kept.c_str());
    database->file_damaged = 1;
  }
  database->changed = 0;
  database->connections = 0;
  return database;
}

int32_t database_files_can_be_made(const CText& name) {
  make_database_folder();
  // The longest name a save makes, the backup's temporary one; the others
  // are shorter and lie in the same folder. The file system itself judges,
  // whatever its limits on a name or a whole path.
  const CText probe =
      database_folder() + "/" + name + BACKUP_SUFFIX + TEMP_SUFFIX;
  // A file of that name can only be one a save cut short left behind,
  // which the next save would replace anyway.
  int fd = plat_open_write_trunc(probe.c_str());
  if (fd < 0) return -1;
  plat_close(fd);
  plat_unlink(probe.c_str());
  return 0;
}

int32_t table_load(CDbTable* table, CDbFileReader* reader) {
  CDbTableWriter writer(table);
  uint32_t n;
  if (!get_u32(reader, &n) || !get_text(reader, n, &table->name)) return -1;
  table->columns.clear();
  table->data.clear();
  uint32_t column_count;
  if (!get_u32(reader, &column_count)) return -1;
  for (uint32_t i = 0; i < column_count; i++) {
    auto column = std::make_unique<CDbColumn>();
    uint32_t flag;
    if (!get_u8(reader, &n) || !get_text(reader, n, &column->table_name) ||
        !get_u8(reader, &n) || !get_text(reader, n, &column->column_name) ||
        !get_u8(reader, &flag))
      return -1;
    column->is_number = static_cast<int32_t>(flag);
    table->columns.push_back(std::move(column));
  }
  uint32_t data_count;
  if (!get_u32(reader, &data_count)) return -1;
  // Row reads rely on one list per column, of the column's kind, all of
  // one length: a record that breaks this is damaged.
  if (data_count != column_count) return -1;
  for (uint32_t i = 0; i < data_count; i++) {
    auto list = std::make_unique<CDbColumnData>();
    uint32_t flag, count;
    if (!get_u8(reader, &flag) || !get_u32(reader, &count)) return -1;
    if (static_cast<int32_t>(flag) != table->columns[i]->is_number) return -1;
    if (i > 0 && count != table->data[0]->values.size()) return -1;
    column_data_init(list.get(), static_cast<int32_t>(flag));
    // The count is the file's word: room for it up to a bound, the rest as
    // the values really arrive.
    // A stored value takes its length's two bytes there.
    list->values.reserve(count < 65536 ? count : 65536, flag ? 11 : 16);
    if (!read_values(reader, count, &list->values)) return -1;
    table->data.push_back(std::move(list));
  }
  return 0;
}

int32_t database_load(CDbDatabase* database, const char* path) {
  free_tables(database);
  // The file by its own name too: a "*" or "?" in the name makes the file
  // test find another database's file.
  if (!is_file(path) || plat_access_exists(path) != 0) return DB_LOAD_MISSING;
  int fd = plat_open_read(path);
  if (fd < 0) return DB_LOAD_DAMAGED;  // there, but not to be read
  CDbFileReader* reader = new CDbFileReader;
  file_reader_start(reader, fd);
  int32_t rc = DB_LOAD_WHOLE;
  uint32_t count;
  if (!get_u32(reader, &count)) {
    rc = DB_LOAD_DAMAGED;
  } else {
    for (uint32_t i = 0; i < count; i++) {
      CDbTable* table = new CDbTable;
      if (table_load(table, reader) != 0) {
        table_destroy(table);
        rc = DB_LOAD_DAMAGED;
        break;
      }
      auto at = database->tables.find(table->name);
      if (at != database->tables.end()) {
        table_destroy(at->second);
        at->second = table;
      } else {
        database->tables[table->name] = table;
      }
    }
  }
  // Bytes after the last record mean a count that lost records.
  if (rc == DB_LOAD_WHOLE && !file_reader_at_end(reader)) rc = DB_LOAD_DAMAGED;
  file_reader_close(reader);
  delete reader;
  return rc;
}

void table_save(CDbTable* table, CDbFileWriter* writer) {
  table_reader_enter(table);
  put_u32(writer, static_cast<uint32_t>(table->name.len));
  put_bytes(writer, table->name);
  put_u32(writer, static_cast<uint32_t>(table->columns.size()));
  for (const auto& c : table->columns) {
    put_u8(writer, static_cast<uint32_t>(c->table_name.len));
    put_bytes(writer, c->table_name);
    put_u8(writer, static_cast<uint32_t>(c->column_name.len));
    put_bytes(writer, c->column_name);
    put_u8(writer, static_cast<uint32_t>(c->is_number));
  }
  put_u32(writer, static_cast<uint32_t>(table->data.size()));
  for (const auto& list : table->data) {
    put_u8(writer, static_cast<uint32_t>(list->is_number));
    put_u32(writer, static_cast<uint32_t>(list->values.size()));
    for (size_t k = 0; k < list->values.size(); k++) {
      const CDbValue v = list->values[k];
      put_u16(writer, static_cast<uint32_t>(v.len));
      if (v.len > 0) file_writer_write(writer, v.buf, v.len);
    }
  }
  table_reader_leave(table);
}

int32_t database_write(CDbDatabase* database) {
  make_database_folder();
  if (!database_changed(database)) return 0;
  const CText base = database_folder() + "/" + database->name;
  // A damaged file is no save to keep: the backup stays the last complete
  // one, and the new file takes the damaged one's place.
  const CText backup =
      database->file_damaged ? CText() : base + BACKUP_SUFFIX;
  if (write_safely(base + FILE_SUFFIX, backup, [&](CDbFileWriter* w) {
        put_u32(w, static_cast<uint32_t>(database->tables.size()));
        for (auto& t : database->tables) table_save(t.second, w);
      }) != 0) {
    report_failure(shown(database->name, FILE_SUFFIX) + " not saved");
    return -1;
  }
  mark_saved(database);
  return 0;
}

int32_t database_save(CDbDatabase* database) {
  const int32_t rc = database_write(database);
  if (rc == 0) free_tables(database);
  return rc;
}

void database_free(CDbDatabase* database) {
  if (!database) return;
  free_tables(database);
  delete database;
}

void show_databases(CText* out) {
  *out = "[";
  if (db_catalog) {
    std::lock_guard<std::mutex> hold(db_catalog->lock);
    bool first = true;
    for (const auto& entry : db_catalog->databases) {
      if (!first) out->append_char(',');
      first = false;
      out->append_char('"');
      append_json_escaped(out, entry.first.buf, entry.first.len);
      out->append_char('"');
    }
  }
  out->append_char(']');
}

int32_t catalog_save(CDbCatalog* catalog) {
  make_database_folder();
  const CText path = database_folder() + "/" + CATALOG_NAME;
  int32_t rc = write_safely(path, CText(), [&](CDbFileWriter* w) {
    put_u32(w, static_cast<uint32_t>(catalog->databases.size()));
    for (const auto& entry : catalog->databases) {
      put_u32(w, static_cast<uint32_t>(entry.first.len));
      put_bytes(w, entry.first);
    }
  });
  if (rc != 0) report_failure(shown(CText(CATALOG_NAME), "") + " not saved");
  // The stop's last try: what is not written now is lost with the
  // process, and the line above or database_write's names it.
  for (auto& entry : catalog->databases) {
    if (!entry.second) continue;
    if (database_write(entry.second) != 0) rc = -1;
    database_free(entry.second);
    entry.second = nullptr;
  }
  return rc;
}
