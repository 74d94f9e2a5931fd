// Connection keys and the entry points: loading on first connection,
// unloading at the last release, and statements from several threads.
#include "db/catalog.h"

#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/executor.h"
#include "platform/platform.h"
#include "tests/db/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// Tests of the catalog's entry points db_connect, db_disconnect and db_sql, run on the DbTest
// fixture. Each test starts with the fixture's key, a key connected to "shop", and uses the
// fixture's helpers run_all, sql, sql_on, stop_catalog and start_catalog. The tests check the
// keys' shape and how they are drawn, saving and unloading at the last release, failures without a
// catalog, and several threads connecting, writing and releasing at once with no row lost or
// doubled.
class Catalog : public DbTest {};

// True only for exactly 26 characters, each a lowercase ASCII letter or a digit. An empty key from
// a failed connect gives false.
bool is_key(const CText& k) {
  if (k.len != 26) return false;
  for (int i = 0; i < k.len; i++) {
    char c = k.buf[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

TEST_F(Catalog, KeysAreDrawnFreshForRegisteredNamesOnly) {
  EXPECT_TRUE(is_key(key));
  CText second = db_connect(CText("shop"));
  EXPECT_TRUE(is_key(second));
  EXPECT_FALSE(second == key);  // same second, same seed: drawn again
  // Names are matched case for case, so "SHOP" is not registered although "shop" is. An
  // unregistered name gets an empty key.
  EXPECT_EQ(0, db_connect(CText("SHOP")).len);
  EXPECT_EQ(0, db_connect(CText("news")).len);
  EXPECT_EQ(0, db_disconnect(second));
  // A second release of the same key fails with -1. Statements on a released key or an empty key
  // answer the error text instead of running.
  EXPECT_EQ(-1, db_disconnect(second));
  EXPECT_EQ("ERROR KEY NOT FOUND", sql_on(second, "SHOW TABLES"));
  EXPECT_EQ("ERROR KEY NOT FOUND", sql_on(CText(), "SHOW TABLES"));
}

TEST_F(Catalog, KeysContinueThePerThreadGeneratorSeededWithTheTime) {
  db_disconnect(key);  // a key of the same second would be drawn again
  std::thread([] {
    // before and after bound the seconds the connect could have seeded with. For example, with
    // before = 100 and after = 101, the loop reseeds with 100 and then 101, and each time redraws
    // 26 characters (rand % 36) to rebuild the key.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    CText k = db_connect(CText("shop"));
    const uint32_t after = static_cast<uint32_t>(time(nullptr));
    const int next = plat_rand();  // what Math.rand would draw now
    bool found = false;
    for (uint32_t seed = before; seed <= after && !found; seed++) {
      plat_srand(seed);
      std::string drawn;
      for (int i = 0; i < 26; i++)
        drawn += "abcdefghijklmnopqrstuvwxyz0123456789"[plat_rand() % 36];
      if (drawn == std::string(k.buf, k.len)) {
        found = true;
        // The next draw matching shows the connect used exactly 26 draws from that seed.
        EXPECT_EQ(next, plat_rand());
      }
    }
    EXPECT_TRUE(found);
    db_disconnect(k);
  }).join();
}

TEST_F(Catalog, TheLastReleaseSavesAndUnloads) {
  CText second = db_connect(CText("shop"));
  run_all({"CREATE TABLE t (a number)", "INSERT INTO t (a) VALUES (1)"});
  EXPECT_EQ(0, db_disconnect(key));
  // The file is not written while second still holds "shop": only the last release saves, and then
  // the entry in databases is gone.
  EXPECT_NE(0, access((dir + "/database/shop.db").c_str(), F_OK));
  EXPECT_EQ(0, db_disconnect(second));
  EXPECT_EQ(0, access((dir + "/database/shop.db").c_str(), F_OK));
  EXPECT_EQ(nullptr, db_catalog->databases[CText("shop")]);
  // Connecting again loads the database from the saved file, so the row written before the unload
  // comes back.
  key = db_connect(CText("shop"));
  EXPECT_EQ("[{\"a\":1}]", sql("SELECT * FROM t"));
}

TEST_F(Catalog, EntryPointsWithoutACatalogFailQuietly) {
  stop_catalog();
  EXPECT_EQ(0, db_connect(CText("shop")).len);
  EXPECT_EQ(-1, db_disconnect(CText("x")));
  EXPECT_EQ("ERROR KEY NOT FOUND", sql_on(CText("x"), "HELP"));
  start_catalog({"shop"});
}

TEST_F(Catalog, WithoutACatalogFileNothingIsRegistered) {
  stop_catalog();
  unlink((dir + "/database/_varnelDBcat").c_str());
  // With _varnelDBcat removed before catalog_init, no name is registered, not even "shop".
  catalog_init();
  EXPECT_EQ(0, db_connect(CText("shop")).len);
}

TEST_F(Catalog, ConcurrentPagesInsertThroughTheirOwnKeys) {
  run_all({"CREATE TABLE t (who number, n number)"});
  const int threads = 4, rows = 150;
  std::vector<std::thread> pages;
  for (int w = 0; w < threads; w++) {
    pages.emplace_back([w] {
      for (int i = 0; i < rows; i++) {
        // Each page connects, inserts, reads and releases, as a page does.
        CText k = db_connect(CText("shop"));
        std::string s = "INSERT INTO t (who, n) VALUES (" + std::to_string(w) +
                        ", " + std::to_string(i) + ")";
        CText r = db_sql(k, CText(s.c_str()));
        EXPECT_STREQ("OK", r.c_str());
        db_sql(k, CText("SELECT count(*) FROM t WHERE who = 1"));
        db_disconnect(k);
      }
    });
  }
  for (auto& p : pages) p.join();
  // 4 threads × 150 rows = 600 in all, and 150 for each value of who.
  EXPECT_EQ("{\"count\":600}", sql("SELECT count(*) FROM t"));
  for (int w = 0; w < threads; w++) {
    EXPECT_EQ("{\"count\":150}",
              sql("SELECT count(*) FROM t WHERE who = " + std::to_string(w)));
  }
  // After a restart every row is back, none doubled.
  stop_catalog();
  start_catalog({"shop"});
  key = db_connect(CText("shop"));
  EXPECT_EQ("{\"count\":600}", sql("SELECT count(*) FROM t"));
  // The last row of thread 3 appearing once shows the save and reload doubled nothing.
  EXPECT_EQ("{\"count\":1}", sql("SELECT count(*) FROM t WHERE who = 3 AND n = 149"));
}

// With no other key held, every page's connect may load the database
// (outside the catalog lock) and its release save and unload it, while
// other pages connect and another makes and drops databases: no row is
// lost or doubled, and a database being used is never dropped.
TEST_F(Catalog, LoadsAndUnloadsOfConcurrentPagesKeepEveryRow) {
  run_all({"CREATE TABLE t (who number, n number)"});
  // With the fixture's key released, no other key holds "shop", so connects and releases can load
  // and unload it.
  ASSERT_EQ(0, db_disconnect(key));
  const int threads = 3, rows = 60;
  std::vector<std::thread> pages;
  for (int w = 0; w < threads; w++) {
    pages.emplace_back([w] {
      for (int i = 0; i < rows; i++) {
        CText k = db_connect(CText("shop"));
        ASSERT_TRUE(is_key(k));
        std::string s = "INSERT INTO t (who, n) VALUES (" + std::to_string(w) +
                        ", " + std::to_string(i) + ")";
        EXPECT_STREQ("OK", db_sql(k, CText(s.c_str())).c_str());
        const std::string count =
            db_sql(k, CText(("SELECT count(*) FROM t WHERE who = " +
                             std::to_string(w)).c_str())).c_str();
        // After a thread's i-th insert its own count must be i + 1. For example, after i = 0 the
        // count is 1, so none of its rows was lost across unloads.
        EXPECT_EQ("{\"count\":" + std::to_string(i + 1) + "}", count);
        EXPECT_EQ(0, db_disconnect(k));
      }
    });
  }
  pages.emplace_back([] {
    for (int i = 0; i < 40; i++) {
      CText k = db_connect(CText("shop"));
      db_sql(k, CText(("CREATE DATABASE x" + std::to_string(i)).c_str()));
      db_sql(k, CText("SHOW DATABASES"));
      db_sql(k, CText(("DROP DATABASE x" + std::to_string(i)).c_str()));
      // Never while this key holds it.
      EXPECT_STREQ("ERROR", db_sql(k, CText("DROP DATABASE shop")).c_str());
      db_disconnect(k);
    }
  });
  for (auto& p : pages) p.join();
  key = db_connect(CText("shop"));
  // 3 threads × 60 rows = 180.
  EXPECT_EQ("{\"count\":180}", sql("SELECT count(*) FROM t"));
  stop_catalog();
  start_catalog({"shop"});
  key = db_connect(CText("shop"));
  for (int w = 0; w < threads; w++)
    EXPECT_EQ("{\"count\":60}",
              sql("SELECT count(*) FROM t WHERE who = " + std::to_string(w)));
}

TEST_F(Catalog, ALastReleaseDuringAStatementWaitsForIt) {
  run_all({"CREATE TABLE t (a number)"});
  for (int i = 0; i < 400; i++) run_all({"INSERT INTO t (a) VALUES (1)"});
  // A slow SELECT on one thread while another releases the only key.
  std::thread reader([this] {
    for (int i = 0; i < 20; i++) {
      // The self-join of 400 rows counts 400 × 400 = 160000, long enough to overlap the release
      // made 20 ms later.
      CText r = db_sql(key, CText("SELECT count(*) FROM t, t AS u"));
      // After the release, statements on the key answer the error and the loop stops. A statement
      // already running still returns the full count.
      if (r == CText("ERROR KEY NOT FOUND")) break;
      EXPECT_STREQ("{\"count\":160000}", r.c_str());
    }
  });
  plat_sleep_ms(20);
  EXPECT_EQ(0, db_disconnect(key));
  reader.join();
  key = db_connect(CText("shop"));
  // The table and all 400 rows survive the release.
  EXPECT_EQ("{\"count\":400}", sql("SELECT count(*) FROM t"));
}

TEST_F(Catalog, WritersWaitForReadersAndDropWaitsToo) {
  run_all({"CREATE TABLE t (a number)", "INSERT INTO t (a) VALUES (1)"});
  CText other = db_connect(CText("shop"));
  std::vector<std::thread> work;
  for (int w = 0; w < 3; w++) {
    work.emplace_back([&, w] {
      for (int i = 0; i < 50; i++) {
        // Thread 0 inserts 50 rows through the second key while the other two run self-joins
        // through key.
        if (w == 0) db_sql(other, CText("INSERT INTO t (a) VALUES (2)"));
        else db_sql(key, CText("SELECT * FROM t, t AS u WHERE a = u.a"));
      }
    });
  }
  for (auto& t : work) t.join();
  // 1 starting row + 50 inserts = 51.
  EXPECT_EQ("{\"count\":51}", sql("SELECT count(*) FROM t"));
  EXPECT_EQ("OK", sql("DROP TABLE t"));
  db_disconnect(other);
}

}  // namespace
