// Tests of the file and folder helpers, each in a fresh temporary folder:
// loads, CSV to JSON, file status, tests, creation, removal, listings, copies.
#include "text/file_helpers.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/platform_kind.h"
#include "tests/support/temp_dir.h"

#include "tests/support/text_bytes.h"

namespace {

namespace fs = std::filesystem;


bool exists(const std::string& path) { return fs::exists(path); }

// A relative path of exactly n bytes whose folders exist; its last part is
// up to 200 bytes of `last`.
std::string path_of_length(size_t n, char last) {
  // Folder parts of 199 'd's plus a slash, 200 bytes each, are added while more than 200 bytes
  // remain; n = 1023 gives five parts (1000 bytes) and a last part of 23 bytes.
  std::string p;
  while (n - p.size() > 200) p += std::string(199, 'd') + "/";
  // Only the folder parts are made; the last part is left for the caller to make as a file or a
  // folder, or to leave missing.
  if (!p.empty()) fs::create_directories(p);
  return p + std::string(n - p.size(), last);
}

void set_mtime(const std::string& path, time_t t) {
  // Access and modification times are both set to t; a failing assertion here ends only this
  // helper, not the calling test.
  utimbuf times = {t, t};
  ASSERT_EQ(0, utime(path.c_str(), &times));
}

// Runs the test with TZ set, restoring the old zone afterwards.
class ScopedZone {
 public:
  // The old value is copied into old_ because setenv may change the string getenv pointed to;
  // tzset makes the new zone take effect for localtime at once.
  explicit ScopedZone(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells an unset TZ from an empty one, so that the destructor unsets it instead of setting it to
  // the empty string.
  bool had_;
  std::string old_;
};

// Runs each test in a fresh folder under TMPDIR.
class FileHelpersTest : public testing::Test {
 protected:
  // Each test gets its own current folder, so short relative names such as "f" and "d" never meet
  // the files of another test.
  void SetUp() override { enter_fresh_temp_dir(); }
  void TearDown() override { leave_and_remove_temp_dir(); }
};

// ---- load_text --------------------------------------------------------

TEST_F(FileHelpersTest, LoadTextReadsEveryByte) {
  // A NUL, CR LF and a three-byte UTF-8 character followed by 20000 more bytes of every value: the
  // load must not stop at a NUL or translate line ends, and must read past one small read.
  std::string content("a\0b\r\n\xE3\x81\x82", 8);
  for (int i = 0; i < 20000; i++) content += static_cast<char>(i * 7);
  write_file("f.bin", content);
  CText t("old");
  EXPECT_EQ(0, load_text(&t, "f.bin"));
  EXPECT_EQ(content, bytes(t));
  // The loaded text keeps a terminating NUL after its len bytes.
  EXPECT_EQ('\0', t.buf[t.len]);
}

TEST_F(FileHelpersTest, LoadTextOfAnEmptyFileGivesTheEmptyText) {
  write_file("empty", "");
  // Starts non-empty, so the check shows the old content is replaced rather than appended to.
  CText t("old contents");
  EXPECT_EQ(0, load_text(&t, "empty"));
  EXPECT_EQ(0, t.len);
  EXPECT_STREQ("", t.buf);
}

TEST_F(FileHelpersTest, LoadTextFailureLeavesTheTextUnchanged) {
  fs::create_directory("folder");
  write_file("http:/x", "FILE");  // what "http://x" would name as a path
  const char* paths[] = {"missing", "folder", "", "http://x"};
  for (const char* path : paths) {
    CText t("old");
    EXPECT_EQ(-1, load_text(&t, path)) << path;
    EXPECT_EQ("old", bytes(t)) << path;
  }
}

TEST_F(FileHelpersTest, LoadTextOpensACapitalSchemeAsAFile) {
  fs::create_directory("HTTP:");
  write_file("HTTP:/x", "a file");
  CText t;
  EXPECT_EQ(0, load_text(&t, "HTTP://x"));
  EXPECT_EQ("a file", bytes(t));
}

TEST_F(FileHelpersTest, LoadTextRefusesAFileTooLongForAText) {
  // Sparse: 3 GB long, nothing written.
  { std::ofstream("huge"); }
  // 3 << 30 is 3221225472 bytes, above 2147483647, the largest int length; unlike the other
  // failures the text ends up empty and the refused flag is set.
  fs::resize_file("huge", uint64_t{3} << 30);
  CText t("old");
  // Cleared before and after, so no other test sees a flag left over from this one.
  clear_text_refused();
  EXPECT_EQ(-1, load_text(&t, "huge"));
  EXPECT_EQ(0, t.len);
  EXPECT_TRUE(text_refused());
  clear_text_refused();
}

// ---- load_csv_as_json ---------------------------------------------------

TEST_F(FileHelpersTest, CsvLinesBecomeJsonArrays) {
  struct Case {
    std::string csv, json;
  };
  // Fields split on commas and empty fields are dropped; a field of digits and dots only, even
  // 1.2.3, "." or 007, is written bare, any other is quoted with its quotes and backslashes
  // escaped; a CR before the LF is dropped, and a NUL ends its line.
  const Case cases[] = {
      {"name,age\nbob,42\n\n1.5,,x\n",
       "[[\"name\",\"age\"],[\"bob\",42],[],[1.5,\"x\"]]"},
      {"say \"hi\",c:\\dir\r\n", "[[\"say \\\"hi\\\"\",\"c:\\\\dir\"]]"},
      {",a,,b,\n", "[[\"a\",\"b\"]]"},
      {"1.2.3,.,-1,1e5,007, 1\n", "[[1.2.3,.,\"-1\",\"1e5\",007,\" 1\"]]"},
      {"\xE3\x81\x82,x\r\n", "[[\"\xE3\x81\x82\",\"x\"]]"},
      {"a\nb", "[[\"a\"]]"},  // bytes after the last LF are dropped
      {std::string("a\0b,c\nd\n", 8), "[[\"a\"],[\"d\"]]"},
      {"", "[]"},
  };
  for (const Case& c : cases) {
    write_file("t.csv", c.csv);
    CText t("old");
    // The text is not cleared first; the expected results show that "old" is replaced.
    load_csv_as_json(&t, "t.csv");
    EXPECT_EQ(c.json, bytes(t)) << c.csv;
  }
}

TEST_F(FileHelpersTest, CsvLineOf1024BytesEndsTheConversion) {
  // A 1023-byte field followed by CR LF still converts; the 1024-byte field of the second file
  // stops the conversion, so only the rows before it remain and y is lost.
  std::string longest(1023, 'a');
  write_file("ok.csv", "x\n" + longest + "\r\ny\n");
  CText t;
  load_csv_as_json(&t, "ok.csv");
  EXPECT_EQ("[[\"x\"],[\"" + longest + "\"],[\"y\"]]", bytes(t));

  write_file("long.csv", "x\n" + longest + "a\ny\n");
  load_csv_as_json(&t, "long.csv");
  EXPECT_EQ("[[\"x\"]]", bytes(t));
}

TEST_F(FileHelpersTest, CsvReadsFilesLargerThanOneBlock) {
  std::string csv, json = "[";
  // 3000 rows of about ten bytes give some 30000 bytes, so rows must keep converting across many
  // reads, including rows cut between two reads.
  for (int i = 0; i < 3000; i++) {
    std::string n = std::to_string(i);
    csv += "row" + n + "," + n + "\r\n";
    json += std::string(i ? "," : "") + "[\"row" + n + "\"," + n + "]";
  }
  write_file("big.csv", csv);
  CText t;
  load_csv_as_json(&t, "big.csv");
  EXPECT_EQ(json + "]", bytes(t));
}

TEST_F(FileHelpersTest, CsvMissingFileWritesTheMessageAndKeepsTheText) {
  CText t("old");
  // The message goes to stdout, led by the file name, and the text keeps "old".
  testing::internal::CaptureStdout();
  load_csv_as_json(&t, "missing.csv");
  EXPECT_EQ("missing.csvファイルが開けません\n",
            testing::internal::GetCapturedStdout());
  EXPECT_EQ("old", bytes(t));
}

// ---- file_stat_json -------------------------------------------------------

TEST_F(FileHelpersTest, StatJsonDateIsLocalStandardTime) {
  write_file("f", "12345");
  struct stat st;
  ASSERT_EQ(0, stat("f", &st));
  char mode[16];
  // The expected permission is the file's whole st_mode in octal, type bits included, so the case
  // holds under any umask.
  snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode));
  struct Case {
    const char* tz;
    time_t mtime;
    const char* date;
  };
  // Each date is mm/dd/yy followed by a newline inside the quotes; in EST5 time 0 is local second
  // -18000, which as an unsigned 32-bit count is 4294949296, 02/07/06 01:28:16.
  const Case cases[] = {
      {"UTC0", 1800000000, "01/15/27 08:00:00"},
      {"JST-9", 1800000000, "01/15/27 17:00:00"},
      {"EST5EDT", 1782907200, "07/01/26 07:00:00"},  // summer, no DST
      {"UTC0", 3000000000, "01/24/65 05:20:00"},
      {"EST5", 0, "02/07/06 01:28:16"},  // before 1970 wraps to 2106
  };
  for (const Case& c : cases) {
    ScopedZone zone(c.tz);
    set_mtime("f", c.mtime);
    EXPECT_EQ(std::string("{\"permission\":\"") + mode +
                  "\",\"size\":5,\"date\":\"" + c.date + "\n\"}",
              bytes(file_stat_json(CText("f"), 0)))
        << c.tz << " " << c.mtime;
  }
}

TEST_F(FileHelpersTest, StatJsonModeOneGivesTheLow32BitsOfTheTime) {
  write_file("f", "x");
  struct Case {
    time_t mtime;
    const char* text;
  };
  const Case cases[] = {
      {1800000000, "1800000000"},
      {3000000000, "-1294967296"},
      {0, "0"},
  };
  for (const Case& c : cases) {
    set_mtime("f", c.mtime);
    // Mode 1 prints the time as a signed 32-bit number: 3000000000 - 4294967296 = -1294967296.
    EXPECT_EQ(c.text, bytes(file_stat_json(CText("f"), 1))) << c.mtime;
  }
}

// A status with a 32-bit size fails for such files, as a missing one does.
TEST_F(FileHelpersTest, StatJsonIsEmptyForFilesPast2GiB) {
  write_file("sparse", "");
  // 1 << 31 is 2147483648, one past the largest int, so both modes give the empty text; one byte
  // less still reports its size of 2147483647.
  fs::resize_file("sparse", uint64_t{1} << 31);
  EXPECT_EQ("", bytes(file_stat_json(CText("sparse"), 0)));
  EXPECT_EQ("", bytes(file_stat_json(CText("sparse"), 1)));
  fs::resize_file("sparse", (uint64_t{1} << 31) - 1);
  std::string json = bytes(file_stat_json(CText("sparse"), 0));
  EXPECT_NE(std::string::npos, json.find("\"size\":2147483647,")) << json;
}

TEST_F(FileHelpersTest, StatJsonIsEmptyForOtherModesAndMissingFiles) {
  write_file("f", "x");
  // Modes other than 0 and 1 give the empty text even for a file that exists.
  EXPECT_EQ("", bytes(file_stat_json(CText("f"), 2)));
  EXPECT_EQ("", bytes(file_stat_json(CText("f"), -1)));
  EXPECT_EQ("", bytes(file_stat_json(CText("missing"), 0)));
  EXPECT_EQ("", bytes(file_stat_json(CText("missing"), 1)));
}

// ---- file and folder tests, creation, removal ------------------------------

TEST_F(FileHelpersTest, IsFileAndIsDir) {
  write_file("f", "x");
  fs::create_directories("d/sub");
  struct Case {
    const char* path;
    int file, dir;
  };
  // Expected values: a backslash acts as a folder separator, a trailing slash or "/" is neither
  // file nor folder, and "f*" and "d/s?b" match as wildcard patterns, the first a file, the second
  // a folder.
  const Case cases[] = {
      {"f", 1, 0},       {"d", 0, 1},  {"d\\sub", 0, 1},
      {"d/", 0, 0},      {"/", 0, 0},  {"missing", 0, 0},
      {"f*", 1, 0},      {"d/s?b", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.file, is_file(c.path)) << c.path;
    EXPECT_EQ(c.dir, is_dir(c.path)) << c.path;
  }
}

TEST_F(FileHelpersTest, MakeDirMakesOnlyTheLastFolder) {
  fs::create_directory("d");
  write_file("f", "x");
  struct Case {
    const char* path;
    int rc;
  };
  const Case cases[] = {
      {"new", 1},
      {"d/inner", 1},
      {"d", 0},  // already there
      {"missing/child", 0},
      {"f", 0},
  };
  // make_dir returns 1 only when it made the folder; an existing folder, a missing parent or a
  // file of that name give 0 and change nothing.
  for (const Case& c : cases) EXPECT_EQ(c.rc, make_dir(CText(c.path))) << c.path;
  EXPECT_TRUE(fs::is_directory("new"));
  EXPECT_TRUE(fs::is_directory("d/inner"));
  EXPECT_FALSE(exists("missing"));
  EXPECT_TRUE(fs::is_regular_file("f"));
}

TEST_F(FileHelpersTest, RemoveFileRemovesPlainFilesOnly) {
  write_file("f", "x");
  fs::create_directory("d");
  // Returns 1 on removal and 0 for a missing file or for a folder, which stays.
  EXPECT_EQ(1, remove_file(CText("f")));
  EXPECT_FALSE(exists("f"));
  EXPECT_EQ(0, remove_file(CText("f")));
  EXPECT_EQ(0, remove_file(CText("d")));
  EXPECT_TRUE(fs::is_directory("d"));
}

TEST_F(FileHelpersTest, PathLimits) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "Windows refuses paths past 260 bytes";
  // Loads and copies take paths of up to 1023 bytes, make_dir and
  // remove_file up to 2047; one byte more fails.
  write_file("src", "data");
  // n is the length of the whole relative path; 1023 must load and copy in both directions, 1024
  // must fail with the text kept as "old" and no copy made.
  for (size_t n : {size_t{1023}, size_t{1024}}) {
    bool ok = n == 1023;
    std::string p = path_of_length(n, 'f');
    write_file(p, "data");
    CText t("old");
    EXPECT_EQ(ok ? 0 : -1, load_text(&t, p.c_str())) << n;
    EXPECT_EQ(ok ? "data" : "old", bytes(t)) << n;
    EXPECT_EQ(ok ? 0 : -1, copy_file(p.c_str(), "copy")) << n;
    EXPECT_EQ(ok, exists("copy")) << n;
    fs::remove("copy");
    std::string target = path_of_length(n, 'g');
    EXPECT_EQ(ok ? 0 : -1, copy_file("src", target.c_str())) << n;
    EXPECT_EQ(ok, exists(target)) << n;
  }
  for (size_t n : {size_t{2047}, size_t{2048}}) {
    bool ok = n == 2047;
    std::string folder = path_of_length(n, 'f');
    // The 2048-byte folder and file fail although their parents exist, since path_of_length made
    // them.
    EXPECT_EQ(ok ? 1 : 0, make_dir(CText(folder.c_str()))) << n;
    EXPECT_EQ(ok, fs::is_directory(folder)) << n;
    std::string file = path_of_length(n, 'g');
    write_file(file, "x");
    EXPECT_EQ(ok ? 1 : 0, remove_file(CText(file.c_str()))) << n;
    EXPECT_EQ(!ok, exists(file)) << n;
  }
}

// ---- listings -------------------------------------------------------------

TEST_F(FileHelpersTest, ListingsAreSortedAndSkipDotEntries) {
  fs::create_directories("d/c");
  write_file("d/b", "");
  write_file("d/a", "");
  // Entries come sorted, each as the folder, a slash and the name, each line ending CR LF; "." and
  // ".." are left out.
  EXPECT_EQ("d/a\r\nd/b\r\nd/c\r\n", bytes(list_dir_lines(CText("d"))));
  EXPECT_EQ("[\"d/a\",\"d/b\",\"d/c\"]", bytes(list_dir_json(CText("d"))));
  // The folder is used exactly as given.
  EXPECT_EQ("d//a\r\nd//b\r\nd//c\r\n", bytes(list_dir_lines(CText("d/"))));
  EXPECT_EQ("[\"d\\\\/a\",\"d\\\\/b\",\"d\\\\/c\"]",
            bytes(list_dir_json(CText("d\\"))));
}

TEST_F(FileHelpersTest, JsonListingSortsWithItsQuotes) {
  fs::create_directory("p");
  write_file("p/ab", "");
  write_file("p/ab c", "");
  write_file("p/\xE3\x81\x82", "");
  write_file("p/z", "");
  // A blank sorts below the closing quote, but above the end of a line.
  EXPECT_EQ("[\"p/ab c\",\"p/ab\",\"p/z\",\"p/\xE3\x81\x82\"]",
            bytes(list_dir_json(CText("p"))));
  // The lines listing sorts bare names, so the shorter "p/ab" comes before "p/ab c", and the
  // three-byte name sorts after z as its high bytes compare above ASCII.
  EXPECT_EQ("p/ab\r\np/ab c\r\np/z\r\np/\xE3\x81\x82\r\n",
            bytes(list_dir_lines(CText("p"))));
}

TEST_F(FileHelpersTest, JsonListingEscapesQuotesAndBackslashes) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "Windows names hold no '\"' and no '\\'";
  // The folder name holds a quote and the file name a quote and a backslash; only the JSON form
  // escapes them.
  fs::create_directory("q\"d");
  write_file("q\"d/a\"b\\c", "");
  EXPECT_EQ("[\"q\\\"d/a\\\"b\\\\c\"]", bytes(list_dir_json(CText("q\"d"))));
  EXPECT_EQ("q\"d/a\"b\\c\r\n", bytes(list_dir_lines(CText("q\"d"))));
}

TEST_F(FileHelpersTest, ListingOfAnEmptyFolderIsEmpty) {
  fs::create_directory("empty");
  EXPECT_EQ("[]", bytes(list_dir_json(CText("empty"))));
  EXPECT_EQ("", bytes(list_dir_lines(CText("empty"))));
}

TEST_F(FileHelpersTest, UnopenableFolderGivesTheMessageAndAnEmptyListing) {
  const char* dirs[] = {"missing", ""};
  for (const char* dir : dirs) {
    // Each of the two listings writes the message line to stderr once, the fixed prefix followed
    // by the system's text for the error; the empty folder name fails as a missing one does.
    testing::internal::CaptureStderr();
    EXPECT_EQ("[]", bytes(list_dir_json(CText(dir)))) << dir;
    EXPECT_EQ("", bytes(list_dir_lines(CText(dir)))) << dir;
    std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "ディレクトリのオープンエラー: No such file or directory\n";
    EXPECT_EQ(line + line, err) << dir;
  }
}

TEST_F(FileHelpersTest, ListingOfManyEntries) {
  fs::create_directory("m");
  std::string expected;
  for (int i = 0; i < 500; i++) {
    char name[8];
    // Names are zero-padded to three digits so that byte order is number order; 500 entries check
    // that the listing keeps every entry.
    snprintf(name, sizeof name, "%03d", i);
    write_file(std::string("m/") + name, "");
    expected += std::string("m/") + name + "\r\n";
  }
  EXPECT_EQ(expected, bytes(list_dir_lines(CText("m"))));
}

// ---- copy_file --------------------------------------------------------------

TEST_F(FileHelpersTest, CopyFileCopiesEveryByteAndReplacesTheTarget) {
  std::string content;
  // The 251-byte period divides no power of two, so a chunk copied to the wrong offset would not
  // compare equal; the 30000-byte target checks that a longer old target is cut to the new size.
  for (int i = 0; i < 20001; i++) content += static_cast<char>(i % 251);
  write_file("src", content);
  write_file("dst", std::string(30000, 'z'));
  EXPECT_EQ(0, copy_file("src", "dst"));
  EXPECT_EQ(content, read_file("dst"));

  EXPECT_EQ(0, copy_file("src", "fresh"));
  EXPECT_EQ(content, read_file("fresh"));
  struct stat st;
  ASSERT_EQ(0, stat("fresh", &st));
  // Windows keeps only a read-only bit.
  if (!TEST_ON_WINDOWS) {
    // A freshly made target has owner read and write only, whatever the source's mode.
    EXPECT_EQ(0600u, st.st_mode & 0777u);
  }

  write_file("empty", "");
  EXPECT_EQ(0, copy_file("empty", "dst"));
  EXPECT_EQ("", read_file("dst"));
}

TEST_F(FileHelpersTest, CopyFileFailsWhenEitherFileCannotBeOpened) {
  write_file("src", "x");
  fs::create_directory("d");
  // A source that cannot be opened leaves no target behind; a folder as source or target and a
  // target in a missing folder fail as well, and the source is left unchanged.
  EXPECT_EQ(-1, copy_file("missing", "dst"));
  EXPECT_FALSE(exists("dst"));
  EXPECT_EQ(-1, copy_file("d", "dst"));
  EXPECT_EQ(-1, copy_file("src", "no/such/folder/dst"));
  EXPECT_EQ(-1, copy_file("src", "d"));
  EXPECT_EQ("x", read_file("src"));
}

}  // namespace
