// Test support for the database engine: a program folder per test.
#include "tests/db/db_fixture.h"

#include <sys/stat.h>

#include "db/catalog.h"
#include "http/config.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_bytes.h"

// Encodes v as four bytes, least significant first, so 0x01020304 becomes the bytes 04 03 02 01.
std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// Only the low 16 bits of v are kept, low byte first: 0x12345 gives 45 23 and the top 1 is
// dropped.
std::string u16(uint32_t v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>(v);
  s[1] = static_cast<char>(v >> 8);
  return s;
}

// A four-byte count, then a four-byte length and the bytes of each name; {"shop"} gives 01 00 00
// 00, 04 00 00 00, then "shop".
std::string catalog_bytes(const std::vector<std::string>& names) {
  std::string s = u32(static_cast<uint32_t>(names.size()));
  for (const std::string& n : names) s += u32(static_cast<uint32_t>(n.size())) + n;
  return s;
}

void DbTest::SetUp() {
  dir = enter_fresh_temp_dir();
  // module_dir is saved before being pointed at the fresh folder so TearDown can put it back; dir
  // is a member, so the text it lends lives for the whole test.
  saved_module_dir_ = module_dir;
  module_dir = dir.c_str();
  start_catalog({"shop"});
  key = db_connect(CText("shop"));
}

// Undoes SetUp in reverse: the catalog is stopped while module_dir still names the folder, then
// the folder is left and removed.
void DbTest::TearDown() {
  stop_catalog();
  module_dir = saved_module_dir_;
  leave_and_remove_temp_dir();
}

void DbTest::start_catalog(const std::vector<std::string>& names) {
  mkdir((dir + "/database").c_str(), 0700);
  write_file(dir + "/database/_varnelDBcat", catalog_bytes(names));
  catalog_init();
}

void DbTest::stop_catalog() { catalog_cleanup(); }

std::string DbTest::sql_on(const CText& k, const std::string& statement) {
  return bytes(db_sql(k, text_of(statement)));
}

void DbTest::run_all(const std::vector<std::string>& statements) {
  // ASSERT_EQ returns from run_all only, so the first failing statement skips the rest of the list
  // but not the calling test; the statement is added to the failure message.
  for (const std::string& s : statements) ASSERT_EQ("OK", sql(s)) << s;
}
