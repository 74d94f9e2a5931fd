// The real binary keeping databases: saves killed at random instants lose
// nothing that was saved, and rows from concurrent pages come back whole
// after a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/server_fixture.h"

namespace {

std::string body_of(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "<no header>" + answer : answer.substr(end + 4);
}

// The guest book page as shipped.
std::string shipped_page() {
  std::ifstream in(VARNEL_SITE "/htdocs/db.jss", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

std::string form_post(const std::string& body) {
  return "POST /db.jss HTTP/1.0\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string catalog_of_demo() {
  return std::string("\x01\x00\x00\x00\x04\x00\x00\x00", 8) + "demo";
}

class Database : public testing::Test {
 protected:
  void SetUp() override {
    server.put("database/_varnelDBcat", catalog_of_demo());
    // Each call inserts one row and releases the only key, which saves.
    server.put("htdocs/add.jss",
               "<? k = DBConnect('demo');"
               " if (k.SQL('SHOW TABLES') == '[]') {"
               "   k.SQL('CREATE TABLE big FROM big.csv');"
               "   k.SQL('CREATE TABLE t (who number, n number)'); }"
               " r = k.SQL('INSERT INTO t (who, n) VALUES (' + _GET.w + ', ' + _GET.n + ')');"
               " k.DBDisConnect(); print(r); ?>");
    server.put("htdocs/count.jss",
               "<? k = DBConnect('demo');"
               " print(k.SQL('SELECT count(*) FROM big') + k.SQL(_GET.q));"
               " k.DBDisConnect(); ?>");
    // Every save writes these rows too, so that saves take a while.
    std::string csv = "id:number,pad\n";
    for (int i = 0; i < 4000; i++) csv += std::to_string(i) + "," + std::string(200, 'p') + "\n";
    server.put("htdocs/big.csv", csv);
  }
  void TearDown() override { server.stop(); }
  std::string count(const std::string& select) {
    std::string q;
    for (char c : select) q += c == ' ' ? std::string("%20") : std::string(1, c);
    return body_of(server.get("/count.jss?q=" + q));
  }
  // Adds a note through the shipped guest book; the page answered.
  std::string add_note(const std::string& name) {
    std::string page = body_of(server.request(form_post("name=" + name + "&note=hi")));
    EXPECT_NE(std::string::npos, page.find("Thank you, your note was added."))
        << page;
    return page;
  }
  CTestServer server;
};

TEST_F(Database, AKillAtAnyInstantOfASaveLosesNothingSaved) {
  std::mt19937 random(20261216);
  // The tables exist before the first kill.
  ASSERT_TRUE(server.start());
  ASSERT_EQ("OK", body_of(server.get("/add.jss?w=0&n=0")));
  ASSERT_EQ(0, server.stop());
  int acknowledged = 1;  // rows 0..acknowledged-1 were saved
  for (int round = 0; round < 15; round++) {
    ASSERT_TRUE(server.start()) << round;
    std::atomic<int> acked{acknowledged};
    std::atomic<bool> stop{false};
    std::thread client([&] {
      for (int n = acknowledged; !stop; n++) {
        std::string answer = server.get("/add.jss?w=0&n=" + std::to_string(n));
        if (body_of(answer) != "OK") break;
        acked = n + 1;
      }
    });
    // One save of this round first, however slow the machine: every round
    // then adds to the rows that must survive.
    for (int waited = 0; acked == acknowledged && waited < 20000; waited += 5)
      usleep(5000);
    usleep(static_cast<useconds_t>(random() % 250000));
    server.signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, server.wait_exit(10000));
    stop = true;
    client.join();
    ASSERT_TRUE(server.start()) << round;
    // The file loads whole: the big table and every saved row. A row whose
    // save was under way may be there too.
    std::string got = count("SELECT count(*) FROM t");
    const int saved = acked;
    EXPECT_TRUE(got == "{\"count\":4000}{\"count\":" + std::to_string(saved) + "}" ||
                got == "{\"count\":4000}{\"count\":" + std::to_string(saved + 1) + "}")
        << "round " << round << ": " << got << " with " << saved << " saved";
    EXPECT_EQ("{\"count\":4000}{\"count\":0}",
              count("SELECT count(*) FROM t WHERE n >= " + std::to_string(saved + 1)));
    EXPECT_EQ(0, server.stop());
    // Numbering goes on after the rows that are in the file.
    size_t at = got.rfind(':');
    ASSERT_NE(std::string::npos, at) << got;
    acknowledged = atoi(got.c_str() + at + 1);
  }
  EXPECT_GT(acknowledged, 15);
}

TEST_F(Database, RowsOfConcurrentPagesComeBackAfterARestart) {
  ASSERT_TRUE(server.start());
  ASSERT_EQ("OK", body_of(server.get("/add.jss?w=9&n=0")));
  std::vector<std::thread> pages;
  for (int w = 0; w < 3; w++) {
    pages.emplace_back([this, w] {
      for (int n = 0; n < 40; n++) {
        EXPECT_EQ("OK", body_of(server.get("/add.jss?w=" + std::to_string(w) +
                                           "&n=" + std::to_string(n))));
      }
    });
  }
  for (auto& p : pages) p.join();
  ASSERT_EQ(0, server.stop());
  ASSERT_TRUE(server.start());
  EXPECT_EQ("{\"count\":4000}{\"count\":121}", count("SELECT count(*) FROM t"));
  for (int w = 0; w < 3; w++) {
    for (int n : {0, 39}) {
      EXPECT_EQ("{\"count\":4000}{\"count\":1}",
                count("SELECT count(*) FROM t WHERE who = " + std::to_string(w) +
                      " AND n = " + std::to_string(n)));
    }
  }
}

#ifdef SIGHUP  // Windows has no hang-up signal
TEST_F(Database, AClosedTerminalStopsTheServerInOrderAndKeepsTheCatalog) {
  server.put("htdocs/make.jss",
             "<? k = DBConnect('demo'); print(k.SQL('CREATE DATABASE fresh'));"
             " k.DBDisConnect(); ?>");
  server.put("htdocs/key.jss", "<? print(DBConnect('fresh').length); ?>");
  ASSERT_TRUE(server.start());
  ASSERT_EQ("OK", body_of(server.get("/make.jss")));
  // The catalog naming the new database is written only by the stop.
  ASSERT_EQ(0, server.stop(30000, SIGHUP));
  ASSERT_TRUE(server.start());
  EXPECT_EQ("26", body_of(server.get("/key.jss")));
}
#endif

TEST_F(Database, TheShippedCatalogAndPageWorkOnAFreshFolder) {
  const std::string page = shipped_page();
  ASSERT_NE("", page);
  server.put("htdocs/db.jss", page);
  ASSERT_TRUE(server.start());
  std::string first =
      body_of(server.request(form_post("name=Ann&note=it%27s+%3Cfine")));
  EXPECT_NE(std::string::npos, first.find("<tr><td>1</td><td>Ann</td><td>it's &lt;fine</td></tr>"))
      << first;
  ASSERT_EQ(0, server.stop());
  ASSERT_TRUE(server.start());
  EXPECT_NE(std::string::npos, body_of(server.get("/db.jss")).find("<td>Ann</td>"));
}

// The database folder stops being one while the server runs (a plain file
// takes its name: nothing below it can be made, whoever runs the server).
// A note added then stays in memory, shown by the page; the release after
// the folder is back saves it; a stop that cannot save says which files
// and exits 1, a stop whose last try succeeds exits 0.
TEST_F(Database, AFolderThatCannotBeWrittenKeepsTheNotesAndTheStopSaysWhich) {
  namespace fs = std::filesystem;
  server.put("htdocs/db.jss", shipped_page());
  server.put("htdocs/make.jss",
             "<? k = DBConnect('demo'); print(k.SQL('CREATE DATABASE ' + _GET.n));"
             " k.DBDisConnect(); ?>");
  const fs::path folder = fs::path(server.dir()) / "database";
  const fs::path away = fs::path(server.dir()) / "database.away";
  auto block = [&] {
    fs::rename(folder, away);
    server.put("database", "not a folder");
  };
  auto unblock = [&] {
    fs::remove(folder);
    fs::rename(away, folder);
  };
  auto add = [&](const std::string& name) {
    return body_of(server.request(form_post("name=" + name + "&note=hi")));
  };
  const std::string added = "Thank you, your note was added.";
  ASSERT_TRUE(server.start());
  // Names whose backup's temporary file passes 255 bytes never fit.
  EXPECT_EQ("ERROR", body_of(server.get("/make.jss?n=" + std::string(250, 'x'))));
  EXPECT_EQ("OK", body_of(server.get("/make.jss?n=" + std::string(200, 'x'))));

  block();
  EXPECT_NE(std::string::npos, add("Ann").find(added));
  EXPECT_NE(std::string::npos,
            server.stderr_text().find("database/demo.db not saved: "));
  EXPECT_NE(std::string::npos, body_of(server.get("/db.jss")).find("<td>Ann</td>"));
  unblock();
  EXPECT_NE(std::string::npos, body_of(server.get("/db.jss")).find("<td>Ann</td>"));
  EXPECT_TRUE(fs::exists(folder / "demo.db"));

  block();
  EXPECT_NE(std::string::npos, add("Bob").find(added));
  const size_t before_stop = server.stderr_text().size();
  EXPECT_EQ(1, server.stop());
  const std::string said = server.stderr_text().substr(before_stop);
  EXPECT_NE(std::string::npos, said.find("database/_varnelDBcat not saved: ")) << said;
  EXPECT_NE(std::string::npos, said.find("database/demo.db not saved: ")) << said;
  if (!TEST_ON_WINDOWS) {
    EXPECT_NE(std::string::npos,
              said.find("database/demo.db not saved: Not a directory\n"))
        << said;
  }
  unblock();

  ASSERT_TRUE(server.start());
  std::string page = body_of(server.get("/db.jss"));
  EXPECT_NE(std::string::npos, page.find("<td>Ann</td>")) << page;
  EXPECT_EQ(std::string::npos, page.find("<td>Bob</td>")) << page;
  block();
  EXPECT_NE(std::string::npos, add("Cy").find(added));
  unblock();
  EXPECT_EQ(0, server.stop());
  ASSERT_TRUE(server.start());
  EXPECT_NE(std::string::npos, body_of(server.get("/db.jss")).find("<td>Cy</td>"));
}

// Two saves, then the file cut short while the server is stopped: the
// page opens the backup (stderr says so), the change it makes is saved,
// and the backup is still the first save, byte for byte.
TEST_F(Database, ACutFileOpensFromItsBackupAndTheBackupStaysWhole) {
  namespace fs = std::filesystem;
  server.put("htdocs/db.jss", shipped_page());
  const std::string db = "database/demo.db";
  ASSERT_TRUE(server.start());
  add_note("Ann");
  add_note("Bob");
  ASSERT_EQ(0, server.stop());
  const std::string good = server.read(db + ".bak");
  const std::string second = server.read(db);
  ASSERT_NE("", good);
  ASSERT_NE(good, second);
  fs::resize_file(fs::path(server.dir()) / db, second.size() - 5);

  ASSERT_TRUE(server.start());
  std::string page = add_note("Cy");
  EXPECT_NE(std::string::npos, page.find("<td>Ann</td>")) << page;
  EXPECT_EQ(std::string::npos, page.find("<td>Bob</td>")) << page;
  EXPECT_NE(std::string::npos,
            server.stderr_text().find(
                "database/demo.db not read whole: opened from database/demo.db.bak"))
      << server.stderr_text();
  ASSERT_EQ(0, server.stop());
  EXPECT_EQ(good, server.read(db + ".bak"));
  ASSERT_TRUE(server.start());
  page = body_of(server.get("/db.jss"));
  EXPECT_NE(std::string::npos, page.find("<td>Cy</td>")) << page;
}

}  // namespace
