// Database and catalog files: the byte layout against bytes written out by
// hand, round trips, the backup rotation, damaged records, and saves that
// fail or are cut short.
#include "db/db_file.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/catalog.h"
#include "platform/platform.h"
#include "tests/db/db_fixture.h"
#include "tests/support/platform_kind.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_bytes.h"

namespace {

// One table t of one number column n holding 42, as the format lays it out.
std::string one_row_file() {
  return u32(1) + u32(1) + "t" + u32(1) + std::string("\x01t\x01n\x01", 5) +
         u32(1) + std::string("\x01", 1) + u32(1) + u16(10) + "+000000042";
}

class DbFiles : public DbTest {
 protected:
  std::string db_path(const char* suffix = ".db") {
    return dir + "/database/shop" + suffix;
  }
  bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
  // Releases the key (saving), then opens a new one.
  void reconnect() {
    ASSERT_EQ(0, db_disconnect(key));
    key = db_connect(CText("shop"));
  }
};

TEST_F(DbFiles, WritesTheExactLayout) {
  run_all({"CREATE TABLE t (n number)", "INSERT INTO t (n) VALUES (42)"});
  reconnect();
  EXPECT_EQ(one_row_file(), read_file(db_path()));
  EXPECT_FALSE(exists(db_path(".db.tmp")));
}

TEST_F(DbFiles, ReadsAHandWrittenFileAndWritesItBackByteForByte) {
  std::string file = u32(2) +
      // table "a": two columns, a string one whose table name is "x"
      u32(1) + "a" + u32(2) + std::string("\x01x\x01s\x00", 5) +
      std::string("\x01" "a" "\x01" "n" "\x01", 5) + u32(2) +
      std::string("\x00", 1) + u32(2) + u16(3) + "q\"\\" + u16(0) +
      std::string("\x01", 1) + u32(2) + u16(10) + "-000000005" + u16(10) +
      "+000000007" +
      // table "b": no columns
      u32(1) + "b" + u32(0) + u32(0);
  stop_catalog();
  write_file(db_path(), file);
  start_catalog({"shop"});
  key = db_connect(CText("shop"));
  EXPECT_EQ("[{\"s\":\"q\\\"\\\\\",\"n\":-5},{\"s\":\"\",\"n\":7}]",
            sql("SELECT * FROM a"));
  EXPECT_EQ("[\"a\",\"b\"]", sql("SHOW TABLES"));
  // A change forces a write; undoing it leaves the same bytes.
  run_all({"INSERT INTO a (s, n) VALUES ('z', 1)", "DELETE FROM a WHERE n = 1"});
  reconnect();
  EXPECT_EQ(file, read_file(db_path()));
}

TEST_F(DbFiles, BackupRotationKeepsThePreviousSave) {
  run_all({"CREATE TABLE t (n number)", "INSERT INTO t (n) VALUES (1)"});
  reconnect();
  const std::string first = read_file(db_path());
  EXPECT_FALSE(exists(db_path(".db.bak")));
  run_all({"INSERT INTO t (n) VALUES (2)"});
  reconnect();
  const std::string second = read_file(db_path());
  EXPECT_EQ(first, read_file(db_path(".db.bak")));
  run_all({"INSERT INTO t (n) VALUES (3)"});
  reconnect();
  EXPECT_EQ(second, read_file(db_path(".db.bak")));
  EXPECT_EQ("{\"count\":3}", sql("SELECT count(*) FROM t"));
}

TEST_F(DbFiles, ASaveWithoutAFileBeforeLeavesNoBackup) {
  run_all({"CREATE TABLE t (n number)", "INSERT INTO t (n) VALUES (1)"});
  reconnect();
  run_all({"INSERT INTO t (n) VALUES (2)"});
  reconnect();
  ASSERT_TRUE(exists(db_path(".db.bak")));
  ASSERT_EQ(0, unlink(db_path().c_str()));
  run_all({"INSERT INTO t (n) VALUES (3)"});
  reconnect();
  EXPECT_FALSE(exists(db_path(".db.bak")));
  EXPECT_EQ("{\"count\":3}", sql("SELECT count(*) FROM t"));
}

TEST_F(DbFiles, NothingChangedWritesNothingButMakesTheFolder) {
  stop_catalog();
  std::filesystem::remove_all(dir + "/database");
  catalog_init();
  db_catalog->databases[CText("shop")] = nullptr;
  key = db_connect(CText("shop"));
  EXPECT_EQ("[]", sql("SHOW TABLES"));
  EXPECT_EQ(0, db_disconnect(key));
  EXPECT_TRUE(exists(dir + "/database"));
  EXPECT_FALSE(exists(db_path()));
  key = CText();
}

// Only a stored value or a removed row changes a table: statements that
// select no row leave the file and its backup as they were.
TEST_F(DbFiles, StatementsThatSelectNoRowWriteNothing) {
  run_all({"CREATE TABLE t (n number)", "INSERT INTO t (n) VALUES (1)"});
  reconnect();
  const std::string saved = read_file(db_path());
  run_all({"DELETE FROM t WHERE n = 5", "UPDATE t SET n = 2 WHERE n = 5"});
  reconnect();
  EXPECT_FALSE(exists(db_path(".db.bak")));
  EXPECT_EQ(saved, read_file(db_path()));
  run_all({"DELETE FROM t WHERE n = 1"});
  reconnect();
  EXPECT_EQ(saved, read_file(db_path(".db.bak")));
  EXPECT_EQ("", sql("SELECT * FROM t"));
}

TEST_F(DbFiles, DamagedRecordsLoadTheTablesBeforeThem) {
  const std::string good = u32(1) + "a" + u32(0) + u32(0);
  struct Case {
    const char* what;
    std::string second;
  };
  const Case cases[] = {
      {"name of 2000 bytes", u32(2000) + std::string(2000, 'b') + u32(0) + u32(0)},
      {"definitions running into the next record", u32(1) + "b" + u32(1)},
      {"fewer lists than columns",
       u32(1) + "b" + u32(1) + std::string("\x01" "b" "\x01" "c" "\x00", 5) + u32(0)},
      {"lists of different lengths",
       u32(1) + "b" + u32(2) + std::string("\x01" "b" "\x01" "c" "\x00", 5) +
           std::string("\x01" "b" "\x01" "d" "\x00", 5) + u32(2) +
           std::string("\x00", 1) + u32(1) + u16(1) + "v" +
           std::string("\x00", 1) + u32(0)},
      {"list kind not the column's",
       u32(1) + "b" + u32(1) + std::string("\x01" "b" "\x01" "c" "\x00", 5) +
           u32(1) + std::string("\x01", 1) + u32(1) + u16(1) + "v"},
      {"value of 1024 bytes",
       u32(1) + "b" + u32(1) + std::string("\x01" "b" "\x01" "c" "\x00", 5) +
           u32(1) + std::string("\x00", 1) + u32(1) + u16(1024) +
           std::string(1024, 'v')},
  };
  std::vector<std::pair<const char*, std::string>> files;
  for (const Case& c : cases)
    files.emplace_back(c.what, u32(3) + good + c.second + good);
  // A count that lost records: the file goes on after the last one.
  files.emplace_back("bytes after the last record", u32(1) + good + good);
  for (const auto& f : files) {
    write_file(db_path(), f.second);
    CDbDatabase* d = new CDbDatabase;
    EXPECT_EQ(DB_LOAD_DAMAGED, database_load(d, db_path().c_str())) << f.first;
    ASSERT_EQ(1u, d->tables.size()) << f.first;
    EXPECT_STREQ("a", d->tables.begin()->first.c_str()) << f.first;
    database_free(d);
  }
}

TEST_F(DbFiles, LargeTablesRoundTripThroughTheBuffers) {
  run_all({"CREATE TABLE t (id number, s string)"});
  for (int i = 0; i < 3000; i++) {
    run_all({"INSERT INTO t (id, s) VALUES (" + std::to_string(i) + ", '" +
             std::string(i % 250, 'x') + "')"});
  }
  reconnect();
  EXPECT_EQ("{\"count\":3000}", sql("SELECT count(*) FROM t"));
  EXPECT_EQ("[{\"id\":2999,\"s\":\"" + std::string(2999 % 250, 'x') + "\"}]",
            sql("SELECT * FROM t WHERE id = 2999"));
}

// Values of every length up to the limit, crossing the reader's half
// buffers at every offset: each reads back (up to a NUL inside it), the
// file is written back byte for byte, and a file cut anywhere keeps only
// the tables before the cut.
TEST_F(DbFiles, ValuesOfEveryLengthReadBackAcrossTheBuffers) {
  std::mt19937 random(3);
  std::vector<std::string> values;
  std::string lists;
  for (int list = 0; list < 2; list++) {
    lists += std::string("\x00", 1) + u32(1500);
    for (int i = 0; i < 1500; i++) {
      std::string v(random() % 1024, 'x');
      for (char& c : v) c = static_cast<char>('!' + random() % 90);
      if (list == 0) values.push_back(v);
      lists += u16(static_cast<uint32_t>(v.size())) + v;
    }
  }
  const std::string first = u32(1) + "a" + u32(2) +
                            std::string("\x01" "a" "\x01" "s" "\x00", 5) +
                            std::string("\x01" "a" "\x01" "t" "\x00", 5) +
                            u32(2) + lists;
  const std::string second = u32(1) + "b" + u32(1) +
                             std::string("\x01" "b" "\x01" "c" "\x00", 5) +
                             u32(1) + std::string("\x00", 1) + u32(1) +
                             u16(5) + std::string("ab\0cd", 5);
  const std::string file = u32(2) + first + second;
  write_file(db_path(), file);
  CDbDatabase d;
  d.name = "shop";
  ASSERT_EQ(0, database_load(&d, db_path().c_str()));
  ASSERT_EQ(2u, d.tables.size());
  const CDbValues& got = d.tables.begin()->second->data[0]->values;
  ASSERT_EQ(values.size(), got.size());
  for (size_t i = 0; i < values.size(); i++)
    ASSERT_EQ(values[i], std::string(got[i].buf, got[i].len)) << i;
  const CDbValue cut = d.tables[CText("b")]->data[0]->values[0];
  EXPECT_EQ("ab", std::string(cut.buf, cut.len));
  database_save(&d);

  // Without the NUL inside a value, the save gives the same bytes.
  const std::string whole = u32(1) + first;
  write_file(db_path(), whole);
  ASSERT_EQ(0, database_load(&d, db_path().c_str()));
  write_file(db_path(), "");
  d.changed = 1;
  database_save(&d);
  EXPECT_EQ(whole, read_file(db_path()));

  for (int round = 0; round < 40; round++) {
    const size_t at = 4 + random() % (file.size() - 4);
    write_file(db_path(), file.substr(0, at));
    EXPECT_EQ(DB_LOAD_DAMAGED, database_load(&d, db_path().c_str())) << at;
    EXPECT_EQ(at < 4 + first.size() ? 0u : 1u, d.tables.size()) << at;
    database_save(&d);
  }
}

TEST_F(DbFiles, AFailedSaveLeavesBothOldFiles) {
  run_all({"CREATE TABLE t (n number)", "INSERT INTO t (n) VALUES (1)"});
  reconnect();
  run_all({"INSERT INTO t (n) VALUES (2)"});
  reconnect();
  const std::string db = read_file(db_path()), bak = read_file(db_path(".db.bak"));
  // The temporary file's place is taken by a folder: the write fails.
  ASSERT_EQ(0, mkdir(db_path(".db.tmp").c_str(), 0700));
  run_all({"INSERT INTO t (n) VALUES (3)"});
  reconnect();
  EXPECT_EQ(db, read_file(db_path()));
  EXPECT_EQ(bak, read_file(db_path(".db.bak")));
  rmdir(db_path(".db.tmp").c_str());
}

// A name with a wildcard is saved under its own name, even where the file
// search would match another database's files (shop's here).
TEST_F(DbFiles, AWildcardNameSavesAndRotatesItsOwnFiles) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "\"*\" names no file on Windows";
  run_all({"CREATE TABLE t (n number)"});
  reconnect();
  run_all({"INSERT INTO t (n) VALUES (1)"});
  reconnect();
  ASSERT_TRUE(exists(db_path(".db.bak")));
  ASSERT_EQ("OK", sql("CREATE DATABASE sh*"));
  const std::string own = dir + "/database/sh*.db";
  for (int n = 1; n <= 2; n++) {
    CText k = db_connect(CText("sh*"));
    ASSERT_EQ("OK", sql_on(k, n == 1 ? "CREATE TABLE x (v number)"
                                      : "INSERT INTO x (v) VALUES (7)"));
    ASSERT_EQ(0, db_disconnect(k));
    EXPECT_TRUE(exists(own)) << n;
  }
  EXPECT_TRUE(exists(own + ".bak"));
  CText k = db_connect(CText("sh*"));
  EXPECT_EQ("[{\"v\":7}]", sql_on(k, "SELECT * FROM x"));
  EXPECT_EQ(0, db_disconnect(k));
  EXPECT_EQ("{\"count\":1}", sql("SELECT count(*) FROM t"));
  EXPECT_TRUE(exists(db_path(".db.bak")));
}

TEST_F(DbFiles, ALeftoverTemporaryFileIsReplaced) {
  write_file(db_path(".db.tmp"), "junk from a save that was cut short");
  run_all({"CREATE TABLE t (n number)", "INSERT INTO t (n) VALUES (42)"});
  reconnect();
  EXPECT_EQ(one_row_file(), read_file(db_path()));
  EXPECT_FALSE(exists(db_path(".db.tmp")));
}

TEST_F(DbFiles, CatalogFileListsNamesInByteOrderInAFolderItMakes) {
  EXPECT_EQ("OK", sql("CREATE DATABASE b"));
  EXPECT_EQ("OK", sql("CREATE DATABASE a"));
  std::filesystem::remove_all(dir + "/database");
  stop_catalog();
  EXPECT_EQ(catalog_bytes({"a", "b", "shop"}),
            read_file(dir + "/database/_varnelDBcat"));
  start_catalog({"shop"});
}

TEST_F(DbFiles, AnUnwritableCatalogStillLetsTheDatabasesBeSaved) {
  run_all({"CREATE TABLE t (n number)"});
  // The catalog cannot be written (a folder stands at its temporary
  // name); the database is saved all the same.
  ASSERT_EQ(0, mkdir((dir + "/database/_varnelDBcat.tmp").c_str(), 0700));
  stop_catalog();
  EXPECT_TRUE(exists(db_path()));
  EXPECT_EQ(catalog_bytes({"shop"}), read_file(dir + "/database/_varnelDBcat"));
  rmdir((dir + "/database/_varnelDBcat.tmp").c_str());
  start_catalog({"shop"});
}

TEST_F(DbFiles, CatalogReadStopsAtDamageAndSaysSo) {
  const char* message =
      "database/_varnelDBcat not read whole: only the names before the "
      "damage are registered\n";
  struct Case {
    const char* what;
    std::string file;
    const char* names;
    bool damaged;
  };
  const Case cases[] = {
      {"name of 5000 bytes", u32(3) + u32(4) + "blog" + u32(5000) + "news",
       "[\"blog\"]", true},
      {"cut inside a name", u32(2) + u32(4) + "blog" + u32(4) + "ne",
       "[\"blog\"]", true},
      {"bytes after the last name", u32(1) + u32(4) + "blog" + u32(4) + "news",
       "[\"blog\"]", true},
      {"cut inside the count", std::string("\x02\x00", 2), "[]", true},
      {"whole", catalog_bytes({"blog", "news"}), "[\"blog\",\"news\"]", false},
  };
  for (const Case& c : cases) {
    stop_catalog();
    write_file(dir + "/database/_varnelDBcat", c.file);
    testing::internal::CaptureStderr();
    catalog_init();
    EXPECT_EQ(c.damaged ? message : "", testing::internal::GetCapturedStderr())
        << c.what;
    CText names;
    show_databases(&names);
    EXPECT_STREQ(c.names, names.c_str()) << c.what;
  }
  key = db_connect(CText("blog"));
  EXPECT_EQ(26, key.len);
}

TEST_F(DbFiles, DroppedDatabaseKeepsItsFileForTheNextCreate) {
  EXPECT_EQ("OK", sql("CREATE DATABASE d"));
  CText k = db_connect(CText("d"));
  EXPECT_EQ("OK", sql_on(k, "CREATE TABLE kept (a number)"));
  EXPECT_EQ(0, db_disconnect(k));
  EXPECT_EQ("OK", sql("DROP DATABASE d"));
  EXPECT_TRUE(exists(dir + "/database/d.db"));
  EXPECT_EQ("OK", sql("CREATE DATABASE d"));
  k = db_connect(CText("d"));
  EXPECT_EQ("[\"kept\"]", sql_on(k, "SHOW TABLES"));
}

// Two saves leave the first as the backup; the file is then cut short. The
// connect opens the backup and says so, and the change saved next leaves
// the backup as it was, byte for byte, instead of moving the cut file onto
// it.
TEST_F(DbFiles, ACutFileOpensFromItsBackupAndNeverReplacesIt) {
  run_all({"CREATE TABLE t (n number)", "INSERT INTO t (n) VALUES (1)"});
  reconnect();
  run_all({"INSERT INTO t (n) VALUES (2)"});
  ASSERT_EQ(0, db_disconnect(key));
  const std::string good = read_file(db_path(".db.bak"));
  const std::string second = read_file(db_path());
  write_file(db_path(), second.substr(0, second.size() - 3));

  testing::internal::CaptureStderr();
  key = db_connect(CText("shop"));
  EXPECT_EQ("database/shop.db not read whole: opened from database/shop.db.bak\n",
            testing::internal::GetCapturedStderr());
  ASSERT_EQ(26, key.len);
  EXPECT_EQ("[{\"n\":1}]", sql("SELECT * FROM t"));
  run_all({"INSERT INTO t (n) VALUES (3)"});
  ASSERT_EQ(0, db_disconnect(key));
  EXPECT_EQ(good, read_file(db_path(".db.bak")));
  EXPECT_FALSE(exists(db_path(".db.bak.tmp")));

  // The new file reads whole, and saves rotate as before from there on.
  testing::internal::CaptureStderr();
  key = db_connect(CText("shop"));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ("[{\"n\":1},{\"n\":3}]", sql("SELECT * FROM t"));
  const std::string third = read_file(db_path());
  run_all({"INSERT INTO t (n) VALUES (4)"});
  reconnect();
  EXPECT_EQ(third, read_file(db_path(".db.bak")));
}

// Without a backup that reads whole there is no complete save to open:
// the connect answers "" and neither file changes, the stop included.
TEST_F(DbFiles, ACutFileWithoutAWholeBackupIsNotOpenedNorTouched) {
  run_all({"CREATE TABLE t (n number)", "INSERT INTO t (n) VALUES (1)"});
  reconnect();
  run_all({"INSERT INTO t (n) VALUES (2)"});
  ASSERT_EQ(0, db_disconnect(key));
  key = CText();
  const std::string first = read_file(db_path(".db.bak"));
  const std::string second = read_file(db_path());
  struct Case {
    const char* what;
    bool backup_there;
    std::string backup;
  };
  const Case cases[] = {
      {"no backup", false, ""},
      {"backup cut too", true, first.substr(0, first.size() - 1)},
      {"backup empty", true, ""},
  };
  for (const Case& c : cases) {
    const std::string cut = second.substr(0, second.size() / 2);
    write_file(db_path(), cut);
    unlink(db_path(".db.bak").c_str());
    if (c.backup_there) write_file(db_path(".db.bak"), c.backup);
    testing::internal::CaptureStderr();
    EXPECT_EQ("", bytes(db_connect(CText("shop")))) << c.what;
    EXPECT_EQ("database/shop.db not read whole: not opened "
              "(database/shop.db.bak missing or not whole)\n",
              testing::internal::GetCapturedStderr())
        << c.what;
    stop_catalog();
    start_catalog({"shop"});
    EXPECT_EQ(cut, read_file(db_path())) << c.what;
    EXPECT_EQ(c.backup_there, exists(db_path(".db.bak"))) << c.what;
    if (c.backup_there) {
      EXPECT_EQ(c.backup, read_file(db_path(".db.bak"))) << c.what;
    }
  }
  // Putting the last complete save back in place opens it again.
  write_file(db_path(), first);
  key = db_connect(CText("shop"));
  EXPECT_EQ("[{\"n\":1}]", sql("SELECT * FROM t"));
}

// The database folder stops being a folder (a plain file takes its name:
// no file below it can be made, whoever runs the test). A save that fails
// says so in one line and keeps the database loaded with its changes; the
// next release of its last key tries again, and so does the stop, which
// answers -1 when it cannot.
TEST_F(DbFiles, ASaveThatFailsKeepsTheChangesAndIsTriedAgain) {
  run_all({"CREATE TABLE t (n number)", "INSERT INTO t (n) VALUES (1)",
           "CREATE DATABASE d"});
  reconnect();
  const std::string folder = dir + "/database";
  auto block = [&] {
    ASSERT_EQ(0, rename(folder.c_str(), (folder + ".away").c_str()));
    write_file(folder, "not a folder");
  };
  auto unblock = [&] {
    ASSERT_EQ(0, unlink(folder.c_str()));
    ASSERT_EQ(0, rename((folder + ".away").c_str(), folder.c_str()));
  };
  // One line: the file, a colon and the system's reason.
  auto expect_line = [](const std::string& file, const std::string& got) {
    const std::string head = file + " not saved: ";
    EXPECT_EQ(head, got.substr(0, head.size())) << got;
    EXPECT_EQ(got.size() - 1, got.find('\n')) << got;
    if (!TEST_ON_WINDOWS) {
      EXPECT_EQ(head + "Not a directory\n", got);
    }
  };
  block();
  run_all({"INSERT INTO t (n) VALUES (2)"});
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, db_disconnect(key));
  expect_line("database/shop.db", testing::internal::GetCapturedStderr());

  // Still loaded with the row (the file cannot even be read now); a drop
  // would lose it, so it is refused; a new database could not be saved.
  key = db_connect(CText("shop"));
  EXPECT_EQ("{\"count\":2}", sql("SELECT count(*) FROM t"));
  EXPECT_EQ("ERROR", sql("CREATE DATABASE e"));
  CText on_d = db_connect(CText("d"));
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, db_disconnect(key));
  EXPECT_EQ("ERROR", sql_on(on_d, "DROP DATABASE shop"));
  std::string lines = testing::internal::GetCapturedStderr();
  size_t cut = lines.find('\n') + 1;
  expect_line("database/shop.db", lines.substr(0, cut));
  expect_line("database/shop.db", lines.substr(cut));
  EXPECT_EQ("[\"d\",\"shop\"]", sql_on(on_d, "SHOW DATABASES"));

  // The next release of the last key writes it.
  unblock();
  key = db_connect(CText("shop"));
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, db_disconnect(key));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  CDbDatabase* d = new CDbDatabase;
  EXPECT_EQ(DB_LOAD_WHOLE, database_load(d, db_path().c_str()));
  EXPECT_EQ(2u, d->tables.begin()->second->data[0]->values.size());
  database_free(d);

  // The stop that cannot write names the catalog and the database.
  key = db_connect(CText("shop"));
  run_all({"INSERT INTO t (n) VALUES (3)"});
  block();
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, catalog_cleanup());
  lines = testing::internal::GetCapturedStderr();
  cut = lines.find('\n') + 1;
  expect_line("database/_varnelDBcat", lines.substr(0, cut));
  expect_line("database/shop.db", lines.substr(cut));
  unblock();
  start_catalog({"shop"});
  key = db_connect(CText("shop"));
  EXPECT_EQ("{\"count\":2}", sql("SELECT count(*) FROM t"));
}

// The longest name the system takes in the database folder, found by
// making files there through the calls a save makes, whatever bounds it
// (a name's length, or a whole path's on Windows, whose ANSI calls stop
// short of the C library's).
size_t longest_file_name(const std::string& folder) {
  size_t lo = 1, hi = 1000;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    const std::string path = folder + "/" + std::string(mid, 'n');
    const int fd = plat_open_write_trunc(path.c_str());
    if (fd >= 0) {
      plat_close(fd);
      plat_unlink(path.c_str());
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

// Every file a save makes must be possible, the backup's temporary name
// (".db.bak.tmp", the longest) included: a name too long for it is refused
// at once instead of answering "OK" and never being saved.
TEST_F(DbFiles, CreateDatabaseRefusesNamesWhoseFilesCannotBeMade) {
  const size_t longest = longest_file_name(dir + "/database");
  ASSERT_GT(longest, 20u);
  const size_t limit = longest - strlen(".db.bak.tmp");
  // With the usual 255 bytes a name, 244; 249 to 252 never fit.
  EXPECT_LE(limit, 248u);
  const size_t lengths[] = {1, 100, limit - 1, limit, limit + 1, 245, 248,
                            249, 252};
  for (size_t n : lengths) {
    const std::string name(n, 'x');
    const bool fits = n <= limit;
    SCOPED_TRACE(n);
    if (sql("SHOW DATABASES").find("\"" + name + "\"") != std::string::npos)
      continue;  // the same length twice in the table
    EXPECT_EQ(fits ? "OK" : "ERROR", sql("CREATE DATABASE " + name));
    if (!fits) continue;
    // Two saves: the second makes the backup through its temporary name.
    for (const char* statement :
         {"CREATE TABLE t (n number)", "INSERT INTO t (n) VALUES (1)"}) {
      CText k = db_connect(text_of(name));
      ASSERT_EQ("OK", sql_on(k, statement));
      testing::internal::CaptureStderr();
      EXPECT_EQ(0, db_disconnect(k));
      EXPECT_EQ("", testing::internal::GetCapturedStderr());
    }
    EXPECT_TRUE(exists(dir + "/database/" + name + ".db.bak"));
    CText k = db_connect(text_of(name));
    EXPECT_EQ("[{\"n\":1}]", sql_on(k, "SELECT * FROM t"));
    EXPECT_EQ(0, db_disconnect(k));
  }
  // Nothing was left behind by the refusals, nor registered.
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/database")) {
    const std::string file = entry.path().filename().string();
    EXPECT_EQ(std::string::npos, file.find(".tmp")) << file;
    EXPECT_LE(file.size(), limit + strlen(".db.bak")) << file;
  }
  EXPECT_EQ(std::string::npos,
            sql("SHOW DATABASES").find(std::string(limit + 1, 'x')));
}

}  // namespace
