// String.jconv and JSON.mp3id3tag from scripts: bytes in and out, NULs
// included, and the tag's JSON text for files of the page folder.
#include "pages/natives_jconv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pages/page_context.h"
#include "script/engine.h"
#include "tests/script/script_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using std::string;
using namespace std::string_literals;

void with_natives(CScriptEngine& e) {
  e.register_native("function String.jconv(format)", native_String_jconv,
                    nullptr);
  e.register_native("function JSON.mp3id3tag(path)", native_JSON_mp3id3tag,
                    nullptr);
  e.register_native("function print(text)", test_print, &e);
}

string run(const string& code) {
  script_run r = run_script_text(code, 1, with_natives);
  return r.error.empty() ? r.body() : r.body() + "|ERR|" + r.error;
}

TEST(StringJconv, ConvertsTheWholeText) {
  EXPECT_EQ("\xE3\x81\x82", run("s = \"\xA4\xA2\"; print(s.jconv(\"Ew\"));"));
  EXPECT_EQ("\0A\0B"s, run("s = \"AB\"; print(s.jconv(\"w16\"));"));
  EXPECT_EQ("AB",
            run("s = \"AB\"; t = s.jconv(\"w16\"); print(t.jconv(\"W16\"));"));
  // A kanji written as ISO-2022-JP takes four times its Shift_JIS bytes.
  EXPECT_EQ("\x1b$B$\"\x1b(B",
            run("s = \"\x82\xA0\"; print(s.jconv(\"Sj\"));"));
  EXPECT_EQ("", run("s = \"\"; print(s.jconv(\"w\"));"));
}

// s: 2 MiB of EUC-JP kanji and letters (a few checks of the stop's), and
// t the same as UTF-8.
const char TWO_MIB_TEXTS[] =
    "s = \"\xA4\xA2" "ab\"; t = \"\xE3\x81\x82" "ab\";"
    " for (i = 0; i < 19; i++) { s = s + s; t = t + t; }";

// A long conversion, by the direct loop or the chain of stages, with the
// stop time come as it starts: it ends the page itself; without the stop
// it converts the whole text.
TEST(StringJconvStop, ALongConversionEndsAtTheStop) {
  for (const char* format : {"Ew", "EwLu"}) {
    const string call = string(" r = s.jconv(\"") + format + "\");";
    EXPECT_EQ("", stop_inside_native_fault(string("<? ") + TWO_MIB_TEXTS +
                                               call + " ?>after",
                                           "function String.jconv(format)",
                                           native_String_jconv, false))
        << format;
    EXPECT_EQ("same", run(string(TWO_MIB_TEXTS) + call +
                          " if (r == t) { print(\"same\"); }"))
        << format;
  }
}

std::string be32(uint32_t v) {
  string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

std::string v23_tag(const string& frames) {
  return "ID3\x03" + string(2, '\0') +
         be32(static_cast<uint32_t>(frames.size())) + frames;
}

std::string v23_frame(const string& id, const string& content) {
  return id + be32(static_cast<uint32_t>(content.size())) + string(2, '\0') +
         content;
}

class Mp3Native : public testing::Test {
 protected:
  void SetUp() override {
    root = enter_fresh_temp_dir();
    mkdir("page", 0700);
    set_page_folder(CText((root + "/page").c_str()));
  }
  void TearDown() override {
    set_page_folder(CText(""));
    leave_and_remove_temp_dir();
  }
  string root;
};

TEST_F(Mp3Native, TagsAsJson) {
  string trailer = "TAG" + string("Say \"hi\"\\") + string(21, ' ') +
                   string("Band") + string(26, '\0') + string(30, '\0') +
                   "1987" + string(31, '\0');
  write_file("page/v1.mp3", string(200, 'a') + trailer);
  EXPECT_EQ(
      "{\"title\":\"Say \\\"hi\\\"\\\\\",\"album\":\"\",\"artist\":"
      "\"Band\",\"year\":\"1987\",\"comment\":\"\"}",
      run("print(JSON.mp3id3tag(\"v1.mp3\"));"));

  write_file("page/v2.mp3", v23_tag(v23_frame("TALB", "\0Disc"s) +
                                    v23_frame("TIT2", "\x03\xE3\x81\x82")) +
                                string(50, 'a'));
  EXPECT_EQ(
      "{\"title\":\"\xE3\x81\x82\",\"album\":\"Disc\",\"artist\":\"\","
      "\"year\":\"\",\"comment\":\"\"}",
      run("print(JSON.mp3id3tag(\"v2.mp3\"));"));
}

TEST_F(Mp3Native, EmptyTemplateWithoutATitledTag) {
  const string empty = MP3_EMPTY_TEMPLATE;
  EXPECT_EQ(58u, empty.size());
  write_file("page/artist_only.mp3",
             v23_tag(v23_frame("TPE1", "\0Someone"s)) + string(50, 'a'));
  write_file("page/plain.mp3", string(500, 'a'));
  // Version 2.2 frames have three-letter names: none is known.
  write_file("page/v22.mp3",
             "ID3\x02\0\0\0\0\0\x0c"
             "TT2\0\0\x06\0Title"s +
                 string(50, 'a'));
  write_file("top.mp3",
             v23_tag(v23_frame("TIT2", "\0Top"s)));  // not the page's
  for (const char* file :
       {"artist_only.mp3", "plain.mp3", "v22.mp3", "missing.mp3", "top.mp3"}) {
    EXPECT_EQ(empty, run(string("print(JSON.mp3id3tag(\"") + file + "\"));"))
        << file;
  }
}

}  // namespace
