// Statements run through a key, with their exact answers, grouped by
// statement. Each group starts from the tables its first rows create.
#include "db/executor.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/db/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// One statement and the exact text its answer must equal.
struct Case {
  const char* statement;
  const char* answer;
};

class Statements : public DbTest {
 protected:
  // EXPECT_EQ lets every case run even after a mismatch, and each failure names its statement.
  void expect_all(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(c.answer, sql(c.statement)) << c.statement;
  }
  // t(id number, name string) with (1,'ann') (2,'bob') (42,'cy').
  void make_people() {
    run_all({"CREATE TABLE t (id number, name string)",
             "INSERT INTO t (id, name) VALUES (1, 'ann')",
             "INSERT INTO t (id, name) VALUES (2, 'bob')",
             "INSERT INTO t (id, name) VALUES (42, 'cy')"});
  }
};

// Blank statements are refused, while unknown leading words, USE and QUIT all answer OK; a fresh
// database lists its tables as the empty array "[]".
TEST_F(Statements, StartAndIgnoredStatements) {
  expect_all({
      {"", "ERROR"},
      {"   ", "ERROR"},
      {"USE mydb", "OK"},
      {"QUIT", "OK"},
      {"'text' first", "OK"},
      {"name first", "OK"},
      {"SHOW TABLES", "[]"},
  });
}

// Type names are matched case-insensitively and printed upper case, an unknown type such as text
// or a missing ")" refuses the whole table, and a CREATE with no column list still makes a table,
// though SHOW TABLES lists only t and w.
TEST_F(Statements, CreateTable) {
  expect_all({
      {"CREATE TABLE t (a number, b string)", "OK"},
      {"CREATE TABLE t (a number, b string)", "ERROR"},
      {"CREATE TABLE u (a text)", "ERROR"},
      {"CREATE TABLE u (a number", "ERROR"},
      {"CREATE TABLE v", "OK"},
      {"CREATE TABLE w (x NUMBER, y String)", "OK"},
      {"CREATE something", "OK"},
      {"SHOW TABLES;", "[\"t\",\"w\"]"},
      {"DESC t", "[{\"a\":\"NUMBER\",\"b\":\"STRING\"}]"},
      {"DESC nosuch", "ERROR"},
  });
}

// The header gives the columns, ":number" marks a number column, the blank line and the two-field
// row "2,bob" are both skipped, and the quoted field keeps its comma, so only ids 1 and 3 remain.
TEST_F(Statements, CreateTableFromCsvFile) {
  write_file(dir + "/people.csv",
             "id:number,name,note\n1,ann,x\n\n2,bob\n3,cy,\"a, b\"\n");
  expect_all({
      {("CREATE TABLE p FROM '" + dir + "/people.csv'").c_str(), "OK"},
      {("CREATE TABLE p FROM '" + dir + "/people.csv'").c_str(), "ERROR"},
      {"CREATE TABLE q FROM '/no/such/file.csv'", "ERROR"},
      {"SHOW TABLES", "[\"p\"]"},
      {"SELECT * FROM p",
       "[{\"id\":1,\"name\":\"ann\",\"note\":\"x\"},"
       "{\"id\":3,\"name\":\"cy\",\"note\":\"a, b\"}]"},
  });
}

TEST_F(Statements, RelativeCsvPathsGoThroughTheResolver) {
  write_file(dir + "/sub.csv", "a\nshort\n");
  // base is static so the captureless lambda can use it; it is reassigned each run because the
  // folder is new for every test.
  static std::string base;
  base = dir;
  db_set_path_resolver([](const char* p) { return CText((base + "/" + p).c_str()); });
  EXPECT_EQ("OK", sql("CREATE TABLE s FROM sub.csv"));
  // The resolver is cleared before the SELECT, showing the table stays after the resolver is gone
  // and keeping later tests from inheriting it.
  db_set_path_resolver(nullptr);
  EXPECT_EQ("[{\"a\":\"short\"}]", sql("SELECT * FROM s"));
}

// Values map to columns by the listed names, so (b, a) VALUES (2, 'z') stores a=2; a value count
// that differs from the column count is refused; commas are optional and the bare word is stored
// as a string; INTO is required.
TEST_F(Statements, Insert) {
  run_all({"CREATE TABLE t (a number, b string)"});
  expect_all({
      {"INSERT INTO t (a, b) VALUES (1, 'x');", "OK"},
      {"INSERT INTO t (a, b) VALUES (1, 'x', 'y')", "ERROR"},
      {"INSERT INTO t (b, a) VALUES (2, 'z')", "OK"},
      {"INSERT INTO t (a) VALUES (-5)", "ERROR"},
      {"INSERT INTO t (a b) VALUES (-5 word)", "OK"},
      {"INSERT INTO nosuch (a, b) VALUES (1, 2)", "ERROR"},
      {"INSERT t (a, b) VALUES (1, 2)", "ERROR"},
      {"SELECT * FROM t",
       "[{\"a\":1,\"b\":\"x\"},{\"a\":2,\"b\":\"z\"},{\"a\":-5,\"b\":\"word\"}]"},
  });
}

// Each refused UPDATE leaves the rows as the first one set them, which the SELECT confirms; an
// UPDATE without WHERE changes every row.
TEST_F(Statements, Update) {
  run_all({"CREATE TABLE t (a number, b number)",
           "INSERT INTO t (a, b) VALUES (0, 0)",
           "INSERT INTO t (a, b) VALUES (5, 5)"});
  expect_all({
      {"UPDATE t SET b = 2, a = 1 WHERE a = 0", "OK"},
      {"UPDATE t SET a < 1", "ERROR"},
      {"UPDATE t SET nosuch = 1", "ERROR"},
      {"UPDATE t SET a = 1 WHERE nosuch = 5", "ERROR"},
      {"UPDATE t SET a = 1, a = 2", "ERROR"},
      {"UPDATE t SET a = 9 ORDER BY a", "ERROR"},
      {"SELECT * FROM t", "[{\"a\":1,\"b\":2},{\"a\":5,\"b\":5}]"},
      {"UPDATE t SET b = 7", "OK"},
      {"SELECT b FROM t", "[{\"b\":7},{\"b\":7}]"},
  });
}

// A refused DELETE removes nothing, as the count of 3 shows; once the table is empty, SELECT *
// answers "" rather than "[]".
TEST_F(Statements, Delete) {
  make_people();
  expect_all({
      {"DELETE FROM t WHERE nosuch = 5", "ERROR"},
      {"SELECT count(*) FROM t", "{\"count\":3}"},
      {"DELETE FROM t WHERE id = 2;", "OK"},
      {"SELECT name FROM t", "[{\"name\":\"ann\"},{\"name\":\"cy\"}]"},
      {"DELETE FROM t", "OK"},
      {"SELECT * FROM t", ""},
      {"DELETE t", "ERROR"},
  });
}

// count answers a single object and ignores ORDER BY and LIMIT, giving 2 for ids 2 and 42 despite
// LIMIT 1. An unknown column yields an empty object. LIMIT takes offset, count: 1, 1 skips ann; 3,
// 1 is past the end and gives ""; -4, 1 starts at the first row; -1 returns every row.
TEST_F(Statements, SelectShapes) {
  make_people();
  expect_all({
      {"SELECT * FROM t; more text is never read",
       "[{\"id\":1,\"name\":\"ann\"},{\"id\":2,\"name\":\"bob\"},"
       "{\"id\":42,\"name\":\"cy\"}]"},
      {"SELECT * FROM t x", "ERROR"},
      {"SELECT * FROM nosuch", "ERROR"},
      {"SELECT * FROM t WHERE nosuch = 1", "ERROR"},
      {"SELECT name AS n FROM t WHERE id = 1", "[{\"n\":\"ann\"}]"},
      {"SELECT count(*) AS total FROM t", "{\"total\":3}"},
      {"SELECT count(id) FROM t WHERE id > 1 ORDER BY id LIMIT 1",
       "{\"count\":2}"},
      {"SELECT name, count(*) FROM t WHERE id = 2", "[{\"name\":\"bob\"}]"},
      {"SELECT name, name FROM t WHERE id = 2",
       "[{\"name\":\"bob\",\"name\":\"bob\"}]"},
      {"SELECT nosuch FROM t WHERE id = 2", "[{}]"},
      {"SELECT * FROM t LIMIT 0", ""},
      {"SELECT name FROM t LIMIT -1",
       "[{\"name\":\"ann\"},{\"name\":\"bob\"},{\"name\":\"cy\"}]"},
      {"SELECT name FROM t LIMIT 1, 1", "[{\"name\":\"bob\"}]"},
      {"SELECT name FROM t LIMIT 0, 2", "[{\"name\":\"ann\"},{\"name\":\"bob\"}]"},
      {"SELECT name FROM t LIMIT 3, 1", ""},
      {"SELECT name FROM t LIMIT -4, 1", "[{\"name\":\"ann\"}]"},
      {"SELECT name FROM t ORDER BY id DESC LIMIT 2",
       "[{\"name\":\"cy\"},{\"name\":\"bob\"}]"},
      {"SELECT t.name FROM t AS x WHERE x.id = 42", "[{\"name\":\"cy\"}]"},
  });
}

// Conditions combine left to right rather than AND first: id = 1 OR id = 42 gives ann and cy, then
// AND name = 'cy' keeps only cy. like on the number column id matches nothing even though 42
// contains 4. A backquoted `name` is a column, so name = `name` holds for every row.
TEST_F(Statements, WhereConditions) {
  make_people();
  expect_all({
      // A number column compares as numbers with a literal, 42 > 5.
      {"SELECT name FROM t WHERE id > 5", "[{\"name\":\"cy\"}]"},
      {"SELECT name FROM t WHERE id < 10 AND id >= 2", "[{\"name\":\"bob\"}]"},
      {"SELECT name FROM t WHERE id = 1 OR id = 42 AND name = 'cy'",
       "[{\"name\":\"cy\"}]"},
      {"SELECT name FROM t WHERE id = 2 OR name like 'a%'",
       "[{\"name\":\"ann\"},{\"name\":\"bob\"}]"},
      {"SELECT name FROM t WHERE name like '%o%'", "[{\"name\":\"bob\"}]"},
      {"SELECT name FROM t WHERE id like '%4%'", ""},
      // A quoted text is a value even when it spells a column's name.
      {"SELECT name FROM t WHERE name = 'name'", ""},
      {"SELECT name FROM t WHERE 'bob' = name", "[{\"name\":\"bob\"}]"},
      {"SELECT name FROM t WHERE name = `name` AND id = 1",
       "[{\"name\":\"ann\"}]"},
      {"SELECT name FROM t WHERE id = ", "ERROR"},
      {"SELECT name FROM t WHERE id 1", "ERROR"},
      {"SELECT name FROM t WHERE id = 1 AND", "ERROR"},
  });
}

// -99999999999 is stored as -2147483648, the 32-bit minimum. Values below -5 are -42, -2000000000
// and that minimum, giving 3; adding v = 3 and the two values from 2000000000 up gives 6.
TEST_F(Statements, NumbersOrderAsIntegersAcrossTheTenDigitBoundary) {
  run_all({"CREATE TABLE n (v number)"});
  for (const char* v : {"2000000000", "-5", "999999999", "3", "-42", "0",
                        "-2000000000", "-99999999999", "2147483647"})
    run_all({std::string("INSERT INTO n (v) VALUES (") + v + ")"});
  // In m, '5' equals 5, and the row with 'x' satisfies s < v while '5' < 5 does not.
  run_all({"CREATE TABLE m (v number, s string)",
           "INSERT INTO m (v, s) VALUES (5, '5')",
           "INSERT INTO m (v, s) VALUES (6, 'x')"});
  expect_all({
      {"SELECT v FROM n ORDER BY v",
       "[{\"v\":-2147483648},{\"v\":-2000000000},{\"v\":-42},{\"v\":-5},"
       "{\"v\":0},{\"v\":3},{\"v\":999999999},{\"v\":2000000000},"
       "{\"v\":2147483647}]"},
      {"SELECT v FROM n WHERE v > 999999999",
       "[{\"v\":2000000000},{\"v\":2147483647}]"},
      {"SELECT count(*) FROM n WHERE v < -5", "{\"count\":3}"},
      {"SELECT count(*) FROM n WHERE v < -5 OR v = 3 OR v >= 2000000000",
       "{\"count\":6}"},
      // A string column against a number column compares as numbers too.
      {"SELECT v FROM m WHERE v = s", "[{\"v\":5}]"},
      {"SELECT v FROM m WHERE s < v", "[{\"v\":6}]"},
  });
}

// Result keys use the table name even under an alias: y.what comes back as "b.what", while AS n
// renames. Among the three matching pairs, b.id 8 is highest and belongs to a's row "one".
TEST_F(Statements, Joins) {
  run_all({"CREATE TABLE a (id number, name string)",
           "CREATE TABLE b (aid number, id number, what string)",
           "INSERT INTO a (id, name) VALUES (1, 'one')",
           "INSERT INTO a (id, name) VALUES (2, 'two')",
           "INSERT INTO b (aid, id, what) VALUES (2, 7, 'x')",
           "INSERT INTO b (aid, id, what) VALUES (1, 8, 'y')",
           "INSERT INTO b (aid, id, what) VALUES (2, 2, 'z')"});
  expect_all({
      {"SELECT count(*) FROM a, b", "{\"count\":6}"},
      {"SELECT a.name, b.what FROM a, b WHERE a.id = b.aid",
       "[{\"a.name\":\"one\",\"b.what\":\"y\"},"
       "{\"a.name\":\"two\",\"b.what\":\"x\"},"
       "{\"a.name\":\"two\",\"b.what\":\"z\"}]"},
      // id names b's column once b is taken: b's rows alone are filtered.
      {"SELECT b.what FROM a, b WHERE id = aid", "[{\"b.what\":\"z\"},"
       "{\"b.what\":\"z\"}]"},
      {"SELECT x.name AS n, y.what FROM a AS x, b AS y WHERE x.id = y.aid "
       "AND y.what = 'z'",
       "[{\"n\":\"two\",\"b.what\":\"z\"}]"},
      {"SELECT a.name FROM a, b WHERE a.id = b.aid ORDER BY b.id DESC LIMIT 1",
       "[{\"a.name\":\"one\"}]"},
      {"SELECT a.name FROM a, b WHERE a.id = b.nosuch", "ERROR"},
      // Each condition acts on the bits as they stand when its tables are
      // taken: an OR on a's rows, all still selected, selects nothing more,
      // and a condition on b alone comes before the ones on pairs.
      {"SELECT count(*) FROM a, b WHERE b.what = 'x' OR a.id = 1",
       "{\"count\":2}"},
      {"SELECT a.id, b.what FROM a, b WHERE a.name = 'one' AND b.aid = a.id "
       "OR b.what = 'z'",
       "[{\"a.id\":1,\"b.what\":\"y\"}]"},
      // Number conditions on pairs, with AND and OR, and a string column
      // against a number column of the other table.
      {"SELECT count(*) FROM a, b WHERE b.id > a.id OR b.aid = a.id",
       "{\"count\":6}"},
      {"SELECT count(*) FROM a, b WHERE b.id > a.id AND b.aid = 2",
       "{\"count\":3}"},
      {"SELECT count(*) FROM a, b WHERE b.id > a.id AND a.id >= b.aid",
       "{\"count\":3}"},
      {"SELECT count(*) FROM a, b WHERE a.name = b.id", "{\"count\":0}"},
  });
}

TEST_F(Statements, JoinsTooLargeToBuildAreRefused) {
  run_all({"CREATE TABLE big (v number)"});
  // Each insert runs as its own statement, so big ends with 512 rows.
  for (int i = 0; i < 512; i++) run_all({"INSERT INTO big (v) VALUES (1)"});
  // 512^3 pairs at the last step are more than a working set may hold.
  EXPECT_EQ("ERROR", sql("SELECT count(*) FROM big, big AS c, big AS d"));
  // Two copies give 512 × 512 = 262144 pairs, which is still answered.
  EXPECT_EQ("{\"count\":262144}", sql("SELECT count(*) FROM big, big AS c"));
}

// DROP followed by a bare name answers OK but removes nothing, as shop is still listed at the end.
// Database names with path characters are refused, and SHOW DATABASES lists names sorted.
TEST_F(Statements, DropTableAndDatabase) {
  make_people();
  expect_all({
      {"DROP TABLE t", "OK"},
      {"DROP TABLE t", "ERROR"},
      {"DROP shop", "OK"},
      {"DROP DATABASE shop", "ERROR"},  // this key is open on it
      {"DROP DATABASE nosuch", "ERROR"},
      {"CREATE DATABASE d", "OK"},
      {"CREATE DATABASE d", "ERROR"},
      {"CREATE DATABASE a/b", "ERROR"},
      {"CREATE DATABASE `a\\\\b`", "ERROR"},
      {"CREATE DATABASE `c:d`", "ERROR"},
      {"SHOW DATABASES", "[\"d\",\"shop\"]"},
      {"DROP DATABASE d", "OK"},
      {"SHOW DATABASES;", "[\"shop\"]"},
  });
}

// A double quote inside a table name is backslash-escaped in the JSON list. A bare name after SHOW
// TABLES answers "", a quoted one is refused, and an unknown SHOW answers OK.
TEST_F(Statements, Show) {
  run_all({"CREATE TABLE `q\"t` (a number)", "CREATE TABLE b (a number)"});
  expect_all({
      {"SHOW TABLES", "[\"b\",\"q\\\"t\"]"},
      {"SHOW TABLES FROM x", ""},
      {"SHOW TABLES FROM 'x'", "ERROR"},
      {"SHOW TABLES x", ""},
      {"SHOW nothing", "OK"},
      {"DESC `q\"t`", "[{\"a\":\"NUMBER\"}]"},
  });
}

// Only the length and the two ends of the fixed text are checked, so any change to it must keep
// all three.
TEST_F(Statements, HelpIsTheFixedText) {
  std::string help = sql("HELP me");
  EXPECT_EQ(573u, help.size());
  EXPECT_EQ("[[\"name\"][\"SHOW DATABASES;\"]", help.substr(0, 28));
  EXPECT_EQ("[\"select/insert/update/delete..\"]]", help.substr(help.size() - 34));
}

// Added columns start at 0 in existing rows, MODIFY to string turns 42 into "42", DROP needs a
// type for each column, renames to a dotted or taken name are refused, and the join with the empty
// table "other" has no rows, so it answers "".
TEST_F(Statements, AlterTable) {
  make_people();
  expect_all({
      {"ALTER TABLE t ADD (c number)", "OK"},
      {"SELECT c FROM t WHERE id = 1", "[{\"c\":0}]"},
      {"ALTER TABLE t ADD (id number)", "ERROR"},
      {"ALTER TABLE t ADD (e number, e string)", "ERROR"},
      {"ALTER TABLE t MODIFY (id string)", "OK"},
      {"SELECT id FROM t WHERE name = 'cy'", "[{\"id\":\"42\"}]"},
      {"ALTER TABLE t MODIFY (nosuch string)", "ERROR"},
      {"ALTER TABLE t DROP (c, id)", "ERROR"},
      {"ALTER TABLE t DROP (c number, id string)", "OK"},
      {"DESC t", "[{\"name\":\"STRING\"}]"},
      {"ALTER TABLE t DROP (nosuch number)", "ERROR"},
      {"ALTER TABLE t RENAME COLUMN name TO who", "OK"},
      {"ALTER TABLE t RENAME COLUMN name TO x", "ERROR"},
      {"ALTER TABLE t RENAME COLUMN who TO a.b", "ERROR"},
      {"SELECT who FROM t WHERE who = 'ann'", "[{\"who\":\"ann\"}]"},
      {"CREATE TABLE other (x number)", "OK"},
      {"ALTER TABLE t RENAME TO other", "ERROR"},
      {"ALTER TABLE t RENAME TO people", "OK"},
      {"SHOW TABLES", "[\"other\",\"people\"]"},
      {"SELECT people.who FROM people, other", ""},
      {"ALTER TABLE people RENAME something", "ERROR"},
      {"ALTER TABLE people something", "OK"},
      {"ALTER TABLE nosuch ADD (c number)", "ERROR"},
      {"ALTER junk", "ERROR"},
      {"ALTER", "ERROR"},
  });
}

// Statements with a 300-byte token or with 2100 trailing spaces are refused whole, while a
// 255-byte value is accepted. The final count of 1 shows no refused statement stored anything.
TEST_F(Statements, OverlongStatementsAndTokensAreRefusedWhole) {
  run_all({"CREATE TABLE t (a string)"});
  const std::string long_value(300, 'v');
  const std::string tail(2100, ' ');
  expect_all({
      {("INSERT INTO t (a) VALUES ('" + long_value + "')").c_str(), "ERROR"},
      {("SELECT * FROM t " + long_value).c_str(), "ERROR"},
      {("DELETE FROM t WHERE a = 'x' " + long_value).c_str(), "ERROR"},
      {("INSERT INTO t (a) VALUES ('x')" + tail).c_str(), "ERROR"},
      {("INSERT INTO t (a) VALUES ('" + std::string(255, 'v') + "')").c_str(),
       "OK"},
      {"SELECT count(*) FROM t", "{\"count\":1}"},
  });
}

// Backslash escapes in the statement come back as the same escapes in the JSON answer, and the
// three non-ASCII bytes pass through unchanged.
TEST_F(Statements, StringValuesKeepTheirBytesAndEscapeQuotes) {
  run_all({"CREATE TABLE t (s string)",
           "INSERT INTO t (s) VALUES ('say \\\"hi\\\" \\\\ \xE3\x81\x82')"});
  EXPECT_EQ("[{\"s\":\"say \\\"hi\\\" \\\\ \xE3\x81\x82\"}]", sql("SELECT * FROM t"));
}

}  // namespace
