// Columns and value lists: stored number texts, column references with
// aliases, and the file buffers at their half-buffer boundaries.
#include "db/column.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/file_buffer.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

// Each case gives the text handed in, the signed ten-digit form the list stores and what
// column_data_get gives back: text without leading digits, "" included, stores zero, " 12x" keeps
// its 12, and eleven nines clamp to the 32-bit limits.
TEST(ColumnData, NumberListsStoreTheSignedTenCharacterForm) {
  struct Case { const char* in; const char* stored; const char* back; };
  const Case cases[] = {
      {"42", "+000000042", "42"},    {"-5", "-000000005", "-5"},
      {"0", "+000000000", "0"},      {"", "+000000000", "0"},
      {"abc", "+000000000", "0"},    {" 12x", "+000000012", "12"},
      {"99999999999", "+2147483647", "2147483647"},
      {"-99999999999", "-2147483648", "-2147483648"},
  };
  for (const Case& c : cases) {
    CDbColumnData list;
    // In these tests 1 makes a number list and 0 a string list; the -1 on the next line appends a
    // value to the empty list.
    column_data_init(&list, 1);
    column_data_set(&list, CText(c.in), -1);
    // values keeps the stored form, while column_data_get turns it back into plain digits.
    EXPECT_STREQ(c.stored, list.values[0].c_str()) << c.in;
    EXPECT_STREQ(c.back, column_data_get(&list, 0).c_str()) << c.in;
  }
}

TEST(ColumnData, StringListsKeepBytesAndEveryStoreMarksChanged) {
  CDbColumnData list;
  column_data_init(&list, 0);
  // A fresh list starts unchanged.
  EXPECT_EQ(0, list.changed);
  column_data_set(&list, CText(" a \"q' "), -1);
  EXPECT_STREQ(" a \"q' ", column_data_get(&list, 0).c_str());
  // Cleared by hand so that the next store can be seen to set it again.
  list.changed = 0;
  // Storing the very same bytes over index 0 still sets changed, so the flag does not compare old
  // and new values.
  column_data_set(&list, CText(" a \"q' "), 0);
  EXPECT_EQ(1, list.changed);
}

// The one block of a value list against plain strings: appends, longer
// and shorter replacements (also from the list's own bytes), removals, and
// the rebuilds they cause.
TEST(ValueLists, KeepEveryValueThroughReplacementsAndRemovals) {
  // A fixed seed makes any failing sequence repeat exactly.
  std::mt19937 random(5);
  CDbValues values;
  std::vector<std::string> model;
  // Texts of 0 to 39 lowercase letters, so empty values occur too.
  auto some_text = [&random]() {
    std::string t(random() % 40, 'x');
    for (char& c : t) c = static_cast<char>('a' + random() % 26);
    return t;
  };
  for (int step = 0; step < 20000; step++) {
    const unsigned what = random() % 10;
    // Four steps in ten append; an empty model forces an append, since replacing and removing need
    // an existing row.
    if (what < 4 || model.empty()) {
      const std::string t = some_text();
      values.push_back(t.data(), static_cast<int32_t>(t.size()));
      model.push_back(t);
    } else if (what < 8) {
      const size_t i = random() % model.size();
      const std::string t = some_text();
      values.set(i, t.data(), static_cast<int32_t>(t.size()));
      model[i] = t;
    } else if (what < 9) {
      const size_t i = random() % model.size(), j = random() % model.size();
      // The source pointer lies inside the list's own block, so set has to take these bytes before
      // any rebuild moves them.
      values.set(i, values[j].buf, values[j].len);
      model[i] = model[j];
    } else {
      // Each row is dropped with a chance of one in three, and kept collects the survivors in
      // their old order.
      std::vector<uint8_t> drop(model.size());
      std::vector<std::string> kept;
      for (size_t r = 0; r < model.size(); r++) {
        drop[r] = random() % 3 == 0;
        if (!drop[r]) kept.push_back(model[r]);
      }
      values.remove(drop);
      model.swap(kept);
    }
    ASSERT_EQ(model.size(), values.size());
  }
  for (size_t r = 0; r < model.size(); r++) {
    ASSERT_EQ(model[r], std::string(values[r].buf, values[r].len)) << r;
    // Every value must be followed by a NUL in storage.
    ASSERT_EQ('\0', values[r].buf[values[r].len]) << r;
  }
}

// A number list keeps the atoi of each value, whichever way the value
// came: appended, replaced, left after removals, or taken from stored
// bytes in pieces of any size.
TEST(ValueLists, NumberListsKeepEachValuesNumber) {
  std::mt19937 random(9);
  auto some_number = [&random]() {
    const char* odd[] = {"12", "abc", "", "+2147483647", "-2147483648",
                         "+99999999999", "+00000004x", " -7", "+0000:0042"};
    // One pick in four is an odd text; the rest are "%+010d" forms of a random int, which may be
    // negative.
    if (random() % 4 == 0) return std::string(odd[random() % 9]);
    char buf[16];
    snprintf(buf, sizeof buf, "%+010d", static_cast<int>(random()));
    return std::string(buf);
  };
  std::string stored;
  std::vector<std::string> model;
  for (int i = 0; i < 3000; i++) {
    model.push_back(some_number());
    // Each value is preceded by its length as two bytes, low byte first; every text here is under
    // 256 bytes, so the high byte is zero.
    stored += std::string(1, static_cast<char>(model.back().size())) +
              std::string(1, '\0') + model.back();
  }
  CDbValues values;
  // Set before any value arrives, so numbers are kept from the first append on.
  values.keep_numbers(true);
  uint32_t taken = 0;
  size_t at = 0;
  while (taken < model.size()) {
    // Pieces of 1 to 300 bytes, clamped to what is left, often cut a value in two.
    const size_t piece = std::min<size_t>(stored.size() - at, 1 + random() % 300);
    // The count still wanted and the limit of 1023 bytes a value go in; the return is the bytes
    // used, and the loop resumes there, so the bytes of a cut value are offered again with the
    // next piece.
    const int64_t used = values.append_stored(stored.data() + at, piece,
                                              static_cast<uint32_t>(model.size()) - taken,
                                              1023, &taken);
    ASSERT_GE(used, 0);
    at += static_cast<size_t>(used);
  }
  for (int step = 0; step < 3000; step++) {
    const size_t i = random() % model.size();
    // Two steps in three replace a value; the third appends a copy of one.
    if (step % 3) {
      model[i] = some_number();
      values.set(i, model[i].data(), static_cast<int32_t>(model[i].size()));
    } else {
      values.push_back(model[i].data(), static_cast<int32_t>(model[i].size()));
      model.push_back(model[i]);
    }
  }
  std::vector<uint8_t> drop(model.size());
  std::vector<std::string> kept;
  for (size_t r = 0; r < model.size(); r++) {
    // Every fifth row is dropped.
    drop[r] = r % 5 == 0;
    if (!drop[r]) kept.push_back(model[r]);
  }
  values.remove(drop);
  ASSERT_EQ(kept.size(), values.size());
  for (size_t r = 0; r < kept.size(); r++) {
    ASSERT_EQ(kept[r], std::string(values[r].buf, values[r].len)) << r;
    // number and numbers must both agree with plat_atoi of the text that is kept.
    ASSERT_EQ(plat_atoi(kept[r].c_str()), values.number(r)) << kept[r];
    ASSERT_EQ(plat_atoi(kept[r].c_str()), values.numbers()[r]) << kept[r];
  }
}

// Stored values as a load meets them: runs of one length (empty ones
// too), lengths with a zero byte, NULs inside values and next to their
// ends, handed over in pieces cut anywhere. Each value reads back up to its
// first NUL, with a NUL after it; a length past the limit takes nothing.
TEST(ValueLists, StoredValuesReadBackFromPiecesCutAnywhere) {
  std::mt19937 random(11);
  // Two-byte length, low byte first, as the stored form expects.
  auto u16 = [](size_t n) {
    return std::string(1, static_cast<char>(n & 0xFF)) +
           std::string(1, static_cast<char>(n >> 8));
  };
  for (int round = 0; round < 40; round++) {
    std::string stored;
    std::vector<std::string> model;
    while (model.size() < 2000) {
      const size_t run = 1 + random() % 40;
      // A third of the lengths are 0 to 2, empty values included; some of the rest are 256 or 257,
      // whose low byte is zero; the others are 0 to 19, in runs of 1 to 40 values of one length.
      const size_t length = random() % 3 == 0 ? random() % 3
                            : random() % 5 == 0 ? 256 + random() % 2
                                                : random() % 20;
      for (size_t k = 0; k < run; k++) {
        std::string v(length, 'a');
        for (char& c : v) c = static_cast<char>('a' + random() % 26);
        // Only odd rounds put a NUL inside a value, and the model keeps the part before it; find
        // gives npos when there is none, so substr keeps the whole text.
        if (round % 2 && length && random() % 50 == 0)
          v[random() % length] = '\0';
        stored += u16(length) + v;
        model.push_back(v.substr(0, v.find('\0')));
      }
    }
    CDbValues values;
    uint32_t taken = 0;
    size_t at = 0;
    while (taken < model.size()) {
      const size_t piece =
          std::min<size_t>(stored.size() - at, 1 + random() % 3000);
      const int64_t used = values.append_stored(
          stored.data() + at, piece,
          static_cast<uint32_t>(model.size()) - taken, 1023, &taken);
      ASSERT_GE(used, 0);
      at += static_cast<size_t>(used);
    }
    // Every stored byte has been used, none skipped and none left over.
    ASSERT_EQ(stored.size(), at);
    ASSERT_EQ(model.size(), values.size());
    for (size_t r = 0; r < model.size(); r++) {
      ASSERT_EQ(model[r], std::string(values[r].buf, values[r].len)) << r;
      ASSERT_EQ('\0', values[r].buf[values[r].len]) << r;
    }
  }
  CDbValues values;
  uint32_t taken = 0;
  // The third length, 1024, is past the limit of 1023.
  const std::string too_long = u16(1) + "a" + u16(3) + "abc" + u16(1024);
  EXPECT_EQ(-1, values.append_stored(too_long.data(), too_long.size(), 3, 1023,
                                     &taken));
  // Nothing is taken, not even the two values before the bad length.
  EXPECT_EQ(0u, taken);
  EXPECT_EQ(0u, values.size());
}

// Readers of a table may ask a fresh number list for its numbers at once:
// one reads them, every one gets them all.
TEST(ValueLists, ReadersAtOnceGetTheNumbersReadOnce) {
  CDbValues values;
  values.keep_numbers(true);
  // Values i*7-5000 run from -5000 to 134993.
  for (int i = 0; i < 20000; i++) {
    char buf[16];
    snprintf(buf, sizeof buf, "%+010d", i * 7 - 5000);
    values.push_back(buf, static_cast<int32_t>(strlen(buf)));
  }
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; t++) {
    // Four threads check every 97th value through number, each from its own start, then all values
    // through numbers, calling both at once on the same list with no lock of their own.
    readers.emplace_back([&values, &wrong, t]() {
      for (size_t i = static_cast<size_t>(t); i < values.size(); i += 97)
        if (values.number(i) != static_cast<int32_t>(i) * 7 - 5000) wrong++;
      const int32_t* numbers = values.numbers();
      for (size_t i = 0; i < values.size(); i++)
        if (numbers[i] != static_cast<int32_t>(i) * 7 - 5000) wrong++;
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(0, wrong.load());
  // Kept from then on as values are stored.
  values.set(3, "+000000042", 10);
  values.push_back("12", 2);
  EXPECT_EQ(42, values.numbers()[3]);
  EXPECT_EQ(12, values.numbers()[values.size() - 1]);
}

TEST(Columns, ReferencesNameColumnsByteForByte) {
  CDbColumn c;
  // With no prefix the table name comes from the first argument; a prefix before the first dot
  // takes its place, and the rest, dots included, is the column name.
  column_init(&c, CText("t1"), CText("c"), 0);
  EXPECT_STREQ("t1", c.table_name.c_str());
  column_init(&c, CText("t1"), CText("t2.c"), 0);
  EXPECT_STREQ("t2", c.table_name.c_str());
  column_init(&c, CText("t"), CText("a.b.c"), 0);
  EXPECT_STREQ("b.c", c.column_name.c_str());

  column_init(&c, CText("t"), CText("c"), 0);
  // Empty alias maps, so only plain names and table prefixes can match.
  CDbAliasMap none;
  struct Case { const char* ref; int32_t matches; };
  // Matching is case-sensitive, and an empty table or column part never matches.
  const Case cases[] = {{"c", 1}, {"t.c", 1}, {"u.c", 0}, {"C", 0}, {"t.C", 0},
                        {".c", 0}, {"t.", 0}};
  for (const Case& k : cases)
    EXPECT_EQ(k.matches, column_matches(c, CText(k.ref), none, none)) << k.ref;
}

TEST(Columns, AliasesStandForTablesAndItems) {
  CDbColumn c;
  column_init(&c, CText("t"), CText("c"), 0);
  CDbAliasMap items, tables;
  // x stands for table t, and total expands to x.c, which reaches t.c through the table alias.
  tables[CText("x")] = CText("t");
  items[CText("total")] = CText("x.c");
  items[CText("other")] = CText("d");
  EXPECT_EQ(1, column_matches(c, CText("x.c"), items, tables));
  EXPECT_EQ(1, column_matches(c, CText("total"), items, tables));
  // other expands to d, which names another column.
  EXPECT_EQ(0, column_matches(c, CText("other"), items, tables));
  CText name("unchanged");
  // Returns 1 and writes the item alias that names the column; for a column with no alias it
  // returns 0 and leaves name as it was.
  EXPECT_EQ(1, column_display_name(c, items, tables, &name));
  EXPECT_STREQ("total", name.c_str());
  CDbColumn d;
  column_init(&d, CText("t"), CText("e"), 0);
  name = "unchanged";
  EXPECT_EQ(0, column_display_name(d, items, tables, &name));
  EXPECT_STREQ("unchanged", name.c_str());
}

class FileBuffers : public testing::Test {
 protected:
  // Each test runs in a fresh temporary folder that is removed afterwards.
  void SetUp() override { enter_fresh_temp_dir(); }
  void TearDown() override { leave_and_remove_temp_dir(); }
};

TEST_F(FileBuffers, ReaderDeliversEveryByteOnceAndFailsPastTheEnd) {
  std::string bytes(20000, '\0');
  // Bytes vary with position, so a byte lost, doubled or moved shows up in the comparison.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 7 + i / 251);
  write_file("f", bytes);
  CDbFileReader* r = new CDbFileReader;
  file_reader_start(r, open("f", O_RDONLY));
  std::string got;
  char piece[4];
  while (file_reader_read(r, piece, 4) == 0) got.append(piece, 4);
  EXPECT_EQ(bytes, got);
  EXPECT_EQ(-1, r->fd);  // the failed read closed the file
  delete r;
}

TEST_F(FileBuffers, WriterWritesWholeHalvesAndKeepsTheRest) {
  CDbFileWriter* w = new CDbFileWriter;
  w->fd = open("f", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string a(8191, 'a');
  // The 8191 bytes fit in the buffer and nothing is written yet.
  EXPECT_EQ(0, file_writer_write(w, a.data(), 8191));
  EXPECT_EQ(0, file_writer_write(w, "bc", 2));
  // With 8193 bytes taken, one whole half of 8192 bytes reaches the file and the last byte stays
  // in the buffer.
  EXPECT_EQ(8192u, read_file("f").size());
  EXPECT_EQ(1, w->fill);
  // The flush writes the byte still held.
  EXPECT_EQ(0, file_writer_flush(w));
  close(w->fd);
  EXPECT_EQ(a + "bc", read_file("f"));
  delete w;
}

TEST_F(FileBuffers, AFailedWriterStaysFailed) {
  CDbFileWriter* w = new CDbFileWriter;
  // A descriptor opened read-only makes every write fail.
  w->fd = open("f", O_RDONLY | O_CREAT, 0600);  // refuses writes
  std::string a(8192, 'a');
  // 8192 bytes fill a whole half and force a write, which fails; the later write and the flush
  // keep answering -1.
  EXPECT_EQ(-1, file_writer_write(w, a.data(), 8192));
  EXPECT_EQ(-1, file_writer_write(w, "b", 1));
  EXPECT_EQ(-1, file_writer_flush(w));
  close(w->fd);
  delete w;
}

}  // namespace
