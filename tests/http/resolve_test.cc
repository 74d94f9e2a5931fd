// Path resolution: the document root, containment, aliases, the skin
// fallback, index files and content types, over a small folder tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "http/config.h"
#include "http/fields.h"
#include "http/resolve.h"
#include "tests/support/platform_kind.h"
#include "tests/support/short_name.h"
#include "tests/support/temp_dir.h"

namespace {

class Resolve : public testing::Test {
 protected:
  void SetUp() override {
    base = enter_fresh_temp_dir();
    for (const char* d : {"root/docs", "root/both", "skin/default", "other"})
      std::filesystem::create_directories(d);
    for (const char* f :
         {"root/a.txt", "root/a+b.txt", "root/PIC.JPG", "root/readme",
          "root/list.m3u", "root/page.jss", "root/LIST.M3U", "root/Page.JSS",
          "root/both/index.htm",
          "root/both/index.jss", "root/docs/index.jss", "other/x.mp3",
          "skin/default/skin.css", "skin/default/menu.jss",
          "skin/default/page.php", "skin/default/list.m3u"})
      write_file(f, "x");
    set_default_settings();
    copy_field(global_param.document_root, (base + "/root").c_str());
    copy_field(global_param.skin_root, (base + "/skin/").c_str());
  }
  void TearDown() override { leave_and_remove_temp_dir(); }

  int resolve(const char* uri) {
    req = {};
    copy_field(req.recv_uri, uri);
    copy_field(req.raw_target, uri);
    return resolve_send_filename(&req);
  }
  std::string base;
  http_request req;
};

TEST_F(Resolve, FindsFilesFoldersAndSkinFiles) {
  struct Case { const char* uri; int rc; const char* file; const char* type; };
  const Case cases[] = {
      {"/a.txt", RESOLVE_FILE, "/root/a.txt", "text/plain"},
      {"/docs/", RESOLVE_FOLDER, "/root/docs", ""},
      {"/docs", RESOLVE_FOLDER, "/root/docs", ""},
      {"/", RESOLVE_FOLDER, "/root", ""},
      {"/PIC.JPG", RESOLVE_FILE, "/root/PIC.JPG", "image/jpeg"},
      {"/readme", RESOLVE_FILE, "/root/readme", "text/plain"},
      {"/list.m3u", RESOLVE_PLAYLIST, "/root/list.m3u", "text/plain"},
      {"/page.jss", RESOLVE_PAGE, "/root/page.jss", "text/html"},
      {"/LIST.M3U", RESOLVE_PLAYLIST, "/root/LIST.M3U", "text/plain"},
      {"/Page.JSS", RESOLVE_PAGE, "/root/Page.JSS", "text/html"},
      {"/skin.css", RESOLVE_FILE, "/skin/default/skin.css", "text/css"},
      {"/menu.jss", RESOLVE_PAGE, "/skin/default/menu.jss", "text/html"},
      {"/page.php", RESOLVE_FILE, "/skin/default/page.php", "text/html"},
      {"/missing", RESOLVE_NOT_FOUND, "/skin/default/missing", ""},
      // The second decoding makes "+" a blank, so a+b.txt is out of reach.
      {"/a+b.txt", RESOLVE_NOT_FOUND, "/skin/default/a+b.txt", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rc, resolve(c.uri)) << c.uri;
    EXPECT_EQ(base + c.file, req.send_filename) << c.uri;
    EXPECT_STREQ(c.type, req.mime_type) << c.uri;
  }
}

TEST_F(Resolve, RefusesPathsThatLeaveTheDocumentRoot) {
  for (const char* uri : {"/../root/a.txt", "/docs/..", "/docs/../a.txt",
                          "/docs\\..\\a.txt", "/C:/a.txt", "/%2e%2e/a.txt",
                          "/%3A"}) {
    EXPECT_EQ(RESOLVE_NOT_FOUND, resolve(uri)) << uri;
  }
}

TEST(PathLeavesFolder, RefusesDotDotSegmentsAndDrives) {
  struct Case { const char* path; int leaves; };
  const Case cases[] = {
      {"..", 1},         {"a/..", 1},    {"a\\..\\b", 1}, {"C:x", 1},
      {"..a/b", 0},      {"play.jss", 0},  {"", 0},
      {"p.jss::$DATA", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.leaves, path_leaves_folder(c.path)) << c.path;
}

// Windows opens a part that ends in dots or blanks under the name without
// them; elsewhere such a part is a name of its own.
TEST(PathLeavesFolder, RefusesPartsWindowsOpensUnderAShorterName) {
  const int windows = TEST_ON_WINDOWS ? 1 : 0;
  struct Case { const char* path; int leaves; };
  const Case cases[] = {
      {"p.jss.", windows},      {"p.jss ", windows},   {"p.jss...", windows},
      {"p.jss. .", windows},    {"/dir./p.jss", windows},
      {"dir \\p.jss", windows}, {"/./p.jss", windows}, {"/p.jss/.", windows},
      {"a/.../b", windows},     {"b..", windows},      {".", windows},
      {"/.hidden", 0},          {"/ lead/x", 0},       {"/a.b/c.jss", 0},
      {"/p.jss/", 0},           {"a//b", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.leaves, path_leaves_folder(c.path)) << c.path;
}

// Every name that Windows would open as the page page.jss (or the skin's
// menu.jss) is refused there; elsewhere none of them exists.
TEST_F(Resolve, NeverTakesAnotherNameOfAPageForAFile) {
  for (const char* uri :
       {"/page.jss.", "/page.jss ", "/page.jss...", "/page.jss. .",
        "/page.jss .", "/page.jss+", "/page.jss%20", "/page.jss%2e",
        "/page.jss/.", "/page.jss\\.", "/page.jss%5c.", "/docs./index.jss",
        "/docs /index.jss", "/menu.jss.", "/menu.jss ",
        "/skin.css.", "/list.m3u.", "/list.m3u "}) {
    EXPECT_EQ(RESOLVE_NOT_FOUND, resolve(uri)) << uri;
  }
  // "." is a part that ends in a dot too; harmless where it is not last.
  EXPECT_EQ(TEST_ON_WINDOWS ? RESOLVE_NOT_FOUND : RESOLVE_PAGE,
            resolve("/./page.jss"));
}

// On POSIX a name that ends in a dot or a blank is a name like others.
TEST_F(Resolve, ServesNamesEndingInDotsWhereTheyAreNamesOfTheirOwn) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "Windows names never end so";
  write_file("root/notes.", "x");
  std::filesystem::create_directories("root/dir. ");
  write_file("root/dir. /page.jss", "x");
  EXPECT_EQ(RESOLVE_FILE, resolve("/notes."));
  EXPECT_EQ(RESOLVE_PAGE, resolve("/dir. /page.jss"));
}

// Windows also finds a file by its short name, whose extension may differ:
// ".jss" is "_JSS~GM3" under Wine, and "x.jssx" ends in ".JSS". Such a
// name is not found; the name itself is found in any letter case.
TEST_F(Resolve, FindsNoFileByItsShortName) {
  if (!TEST_ON_WINDOWS) GTEST_SKIP() << "short names are Windows'";
  for (const char* f : {"root/longpagename.jss", "root/.jss", "root/x.jssx",
                        "skin/default/longskinpage.jss"})
    write_file(f, "x");
  std::filesystem::create_directories("root/longfoldername");
  for (const char* f : {"root/longpagename.jss", "root/.jss", "root/x.jssx",
                        "skin/default/longskinpage.jss",
                        "root/longfoldername"}) {
    std::string name = short_name_of(base + "/" + f);
    ASSERT_NE("", name) << f;
    EXPECT_EQ(RESOLVE_NOT_FOUND, resolve(("/" + name).c_str())) << f << " " << name;
  }
  EXPECT_EQ(RESOLVE_PAGE, resolve("/LONGPAGENAME.JSS"));
  EXPECT_EQ(RESOLVE_PAGE, resolve("/.JSS"));
  EXPECT_EQ(RESOLVE_FILE, resolve("/x.jssx"));
  EXPECT_EQ(RESOLVE_PAGE, resolve("/LongSkinPage.jss"));
  EXPECT_EQ(RESOLVE_FOLDER, resolve("/LongFolderName"));
  // A pattern still matches as it did.
  EXPECT_EQ(RESOLVE_FILE, resolve("/page.j*"));
}

TEST_F(Resolve, ReplacesAliasNamesInTheJoinedPath) {
  copy_field(global_param.alias_name[0], (base + "/root/music").c_str());
  copy_field(global_param.alias_target[0], (base + "/other").c_str());
  EXPECT_EQ(RESOLVE_FILE, resolve("/music/x.mp3"));
  EXPECT_EQ(base + "/other/x.mp3", req.send_filename);
  EXPECT_STREQ("audio/mpeg", req.mime_type);
}

TEST_F(Resolve, SearchesOnlyTheSkinUnderTheDefaultRoot) {
  copy_field(global_param.document_root, "/");
  EXPECT_EQ(RESOLVE_NOT_FOUND, resolve("/etc/passwd"));
  EXPECT_EQ(RESOLVE_NOT_FOUND, resolve("/"));
  EXPECT_EQ(RESOLVE_FILE, resolve("/skin.css"));
  // An alias still reaches its folder.
  copy_field(global_param.alias_name[0], "//music");
  copy_field(global_param.alias_target[0], (base + "/other").c_str());
  EXPECT_EQ(RESOLVE_FILE, resolve("/music/x.mp3"));
}

TEST_F(Resolve, ClosesScriptsWhenScriptsAreOff) {
  global_param.script_enable = 0;
  EXPECT_EQ(RESOLVE_NOT_FOUND, resolve("/page.jss"));
  EXPECT_EQ(RESOLVE_NOT_FOUND, resolve("/menu.jss"));
}

TEST_F(Resolve, PicksTheFirstIndexFile) {
  ASSERT_EQ(RESOLVE_FOLDER, resolve("/both"));
  EXPECT_EQ(RESOLVE_FILE, find_index_file(&req));
  EXPECT_EQ(base + "/root/both/index.htm", req.send_filename);
  EXPECT_STREQ("/bothindex.htm", req.raw_target);
  EXPECT_STREQ("text/html", req.mime_type);

  ASSERT_EQ(RESOLVE_FOLDER, resolve("/docs/"));
  EXPECT_EQ(RESOLVE_PAGE, find_index_file(&req));
  EXPECT_STREQ("/docs/index.jss", req.raw_target);

  std::filesystem::create_directories("root/empty");
  ASSERT_EQ(RESOLVE_FOLDER, resolve("/empty"));
  EXPECT_EQ(RESOLVE_FOLDER, find_index_file(&req));
}

TEST(MimeType, LooksUpTheExtensionWithoutRegardToCase) {
  struct Case { const char* path; const char* type; };
  const Case cases[] = {
      {"a.JPG", "image/jpeg"},   {"a.js", "text/javascript"},
      {"a.asf", "video/x-ms-wmx"}, {"a.tar.gz", "text/plain"},
      {"a", "text/plain"},        {"C:/a.b/readme", "text/plain"},
      {"a.m4a", "audio/x-m4a"},   {"a.0123456789abcdef", "text/plain"},
      {"a.HtMl", "text/html"},
      // Names that share a first byte with others, and none at all.
      {"a.jsx", "text/plain"},   {"a.JSS", "text/html"},
      {"a.h", "text/plain"},     {"a.", "text/plain"},
      {"a.mp", "text/plain"},
  };
  for (const Case& c : cases) {
    char extension[16], type[128];
    path_extension(c.path, extension);
    lookup_mime_type(extension, type);
    EXPECT_STREQ(c.type, type) << c.path;
  }
  char extension[16];
  path_extension("C:/a.b/readme", extension);
  EXPECT_STREQ("b/readme", extension);
}

TEST(SecondDecode, StopsWhereTwoBytesDoNotConvert) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"/a%41+b", "/aA b"}, {"/a%4", "/a"}, {"/a%G1/b", "/a"},
      {"/a% 1", "/a\x01"},  {"/%2e%2e", "/.."},
  };
  for (const Case& c : cases) {
    char path[64];
    strcpy(path, c.in);
    second_decode(path);
    EXPECT_STREQ(c.out, path) << c.in;
  }
}

}  // namespace
