// Test support for the database engine: a fresh program folder under
// TMPDIR as module_dir, with a catalog file naming the given databases,
// and statements run through a connection key.
#ifndef TESTS_DB_DB_FIXTURE_H
#define TESTS_DB_DB_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/text.h"

// The bytes of a catalog file naming these databases in this order.
std::string catalog_bytes(const std::vector<std::string>& names);
// Little-endian fields for files written out by hand.
std::string u32(uint32_t v);
std::string u16(uint32_t v);

class DbTest : public testing::Test {
 protected:
  // A catalog naming "shop" and a key on it.
  void SetUp() override;
  void TearDown() override;
  // Writes database/_varnelDBcat and starts a new catalog on it.
  void start_catalog(const std::vector<std::string>& names);
  // Releases every key, saves and frees the catalog.
  void stop_catalog();
  std::string sql(const std::string& statement) { return sql_on(key, statement); }
  std::string sql_on(const CText& k, const std::string& statement);
  // Runs each statement and expects "OK" from it.
  void run_all(const std::vector<std::string>& statements);

  std::string dir;
  CText key;

 private:
  CText saved_module_dir_;
};

#endif
