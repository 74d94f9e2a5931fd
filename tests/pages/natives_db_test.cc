// The database natives from scripts: keys as strings with the SQL and
// DBDisConnect methods, and the page folder for relative CSV paths.
#include "pages/natives_db.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pages/page_context.h"
#include "script/engine.h"
#include "tests/db/db_fixture.h"
#include "tests/script/script_runner.h"
#include "tests/support/temp_dir.h"

namespace {

// The String natives become methods of every string, so the key DBConnect returns answers .SQL and
// .DBDisConnect; an empty or unknown string reaches them too.
void with_natives(CScriptEngine& e) {
  e.register_native("function DBConnect(dbn)", native_DBConnect, nullptr);
  e.register_native("function String.DBDisConnect()", native_String_DBDisConnect,
                    nullptr);
  e.register_native("function String.SQL(sqltext)", native_String_SQL, nullptr);
  e.register_native("function print(text)", test_print, &e);
}

std::string run(const std::string& code) {
  script_run r = run_script_text(code, 1, with_natives);
  // A script error comes back prefixed with "error: ", so it shows up in the compared text instead
  // of being lost.
  return r.error.empty() ? r.body() : "error: " + r.error;
}

class DbNatives : public DbTest {};

// The first DBDisConnect returns 0 and the second -1; from then on the key is unknown, so SQL on
// it gives the not-found error text.
TEST_F(DbNatives, KeysAnswerStatementsUntilReleased) {
  EXPECT_EQ(
      "26/OK/OK/[{\"n\":7}]/ERROR/0/-1/ERROR KEY NOT FOUND",
      run("k = DBConnect('shop'); print(k.length + '/');"
          "print(k.SQL('CREATE TABLE t (n number)') + '/');"
          "print(k.SQL('INSERT INTO t (n) VALUES (7)') + '/');"
          "print(k.SQL('SELECT * FROM t') + '/');"
          "print(k.SQL('INSERT INTO t (n) VALUES (1, 2)') + '/');"
          "print(k.DBDisConnect() + '/'); print(k.DBDisConnect() + '/');"
          "print(k.SQL('SHOW DATABASES'));"));
}

TEST_F(DbNatives, UnknownNamesAndKeysShowInTheResults) {
  // An unknown name and a non-text name both make DBConnect give the empty text, hence the bare
  // "[]".
  EXPECT_EQ("[]/[\"shop\"]/ERROR KEY NOT FOUND/-1",
            run("print('[' + DBConnect('nosuch') + DBConnect(0) + ']/');"
                "k = DBConnect('shop'); print(k.SQL('SHOW DATABASES') + '/');"
                "e = ''; print(e.SQL('SHOW DATABASES') + '/');"
                "x = 'x'; print(x.DBDisConnect());"));
}

TEST_F(DbNatives, RelativeCsvPathsResolveAgainstThePageFolder) {
  write_file(dir + "/pagedir/list.csv", "");
  std::filesystem::create_directories(dir + "/pagedir");
  write_file(dir + "/pagedir/list.csv", "a\nx\n");
  // The page folder is cleared again after the run; it stays set if the run fails, since EXPECT
  // does not stop the test.
  set_page_folder(CText((dir + "/pagedir").c_str()));
  EXPECT_EQ("OK/[{\"a\":\"x\"}]",
            run("k = DBConnect('shop'); print(k.SQL('CREATE TABLE l FROM list.csv') +"
                "'/' + k.SQL('SELECT * FROM l'));"));
  set_page_folder(CText());
}

}  // namespace
