// Database and catalog files: the byte layout against bytes written out by
// hand, round trips, the backup rotation, damaged records, and saves that
// fail or are cut short.
#include "db/db_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "db/catalog.h"
#include "tests/db/db_fixture.h"
#include "tests/support/platform_kind.h"
#include "tests/support/temp_dir.h"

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
  for (const Case& c : cases) {
    stop_catalog();
    write_file(db_path(), u32(3) + good + c.second + good);
    start_catalog({"shop"});
    key = db_connect(CText("shop"));
    EXPECT_EQ("[\"a\"]", sql("SHOW TABLES")) << c.what;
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
    EXPECT_EQ(-1, database_load(&d, db_path().c_str())) << at;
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

TEST_F(DbFiles, CatalogReadStopsAtDamage) {
  stop_catalog();
  write_file(dir + "/database/_varnelDBcat",
             u32(3) + u32(4) + "blog" + u32(5000) + "news");
  catalog_init();
  key = db_connect(CText("blog"));
  EXPECT_EQ("[\"blog\"]", sql("SHOW DATABASES"));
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

}  // namespace
