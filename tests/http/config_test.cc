// Configuration lines over the defaults: comments, blanks, case-blind keys,
// path joining, aliases, field widths and the line assembly of the file.
#include <gtest/gtest.h>

#include <string>

#include "http/config.h"
#include "tests/support/temp_dir.h"

namespace {

// The program folder that paths without a drive are joined to, as plain concatenation: "htdocs"
// becomes "C:/apphtdocs" because no slash is added.
const CText PROGRAM_DIR("C:/app");

void apply(const char* line) { apply_config_line(CText(line), PROGRAM_DIR); }

class Config : public testing::Test {
 protected:
  // global_param is shared by every test, so each one starts again from the defaults or values
  // would carry over from the test before.
  void SetUp() override { set_default_settings(); }
};

TEST_F(Config, DefaultsNameTheRootAndTheDefaultSkin) {
  EXPECT_STREQ("/", global_param.document_root);
  EXPECT_EQ(8000, global_param.server_port);
  EXPECT_EQ(1, global_param.flag_auto_detect);
  EXPECT_STREQ("./skin/", global_param.skin_root);
  EXPECT_STREQ("default/", global_param.skin_name);
  EXPECT_STREQ("./work", global_param.work_root);
  EXPECT_EQ(1, global_param.script_enable);
  EXPECT_EQ(1, global_param.proxy_enable);
}

// Only the leading digits are read. "9090x" gives 9090, "nine" gives 0, and a number past the int
// range stops at 2147483647.
TEST_F(Config, ReadsKeysWhateverTheirCaseAndBlanks) {
  apply("Server_Port   8080   # the port");
  EXPECT_EQ(8080, global_param.server_port);
  apply("\tserver_port\t\t9090x");
  EXPECT_EQ(9090, global_param.server_port);
  apply("server_port nine");
  EXPECT_EQ(0, global_param.server_port);
  apply("server_port 99999999999");
  EXPECT_EQ(2147483647, global_param.server_port);
}

TEST_F(Config, JoinsPathsWithoutADriveToTheProgramFolder) {
  struct Case { const char* line; const char* root; };
  // The table's last case expects the two blanks inside "my  docs" to come back as one.
  const Case cases[] = {
      {"document_root /htdocs", "C:/app/htdocs"},
      {"document_root htdocs", "C:/apphtdocs"},
      {"document_root D:/site", "D:/site"},
      {"document_root /my  docs", "C:/app/my docs"},
  };
  for (const Case& c : cases) {
    apply(c.line);
    EXPECT_STREQ(c.root, global_param.document_root) << c.line;
  }
  // skin_root and work_root come back ending in "/". Unlike document_root, "./tmp" is not joined
  // to the program folder.
  apply("skin_root /skins");
  EXPECT_STREQ("C:/app/skins/", global_param.skin_root);
  apply("work_root ./tmp");
  EXPECT_STREQ("./tmp/", global_param.work_root);
}

// skin_name keeps 30 characters plus its "/", whether or not the value already ended in one.
// system_password keeps 29 characters. Both roots stop at 259 characters, and skin_root's 259th is
// still the "/".
TEST_F(Config, CutsValuesToTheirFields) {
  apply(("skin_name " + std::string(40, 'b')).c_str());
  EXPECT_EQ(std::string(30, 'b') + "/", global_param.skin_name);
  apply(("skin_name " + std::string(40, 'c') + "/").c_str());
  EXPECT_EQ(std::string(30, 'c') + "/", global_param.skin_name);
  apply(("skin_name " + std::string(30, 'd') + "/").c_str());
  EXPECT_EQ(std::string(30, 'd') + "/", global_param.skin_name);
  apply("skin_name blue");
  EXPECT_STREQ("blue/", global_param.skin_name);
  apply(("system_password " + std::string(40, 'p')).c_str());
  EXPECT_EQ(std::string(29, 'p'), global_param.system_password);
  apply(("document_root D:/" + std::string(300, 'd')).c_str());
  EXPECT_EQ(259u, strlen(global_param.document_root));
  apply(("skin_root D:/" + std::string(300, 's')).c_str());
  EXPECT_EQ(259u, strlen(global_param.skin_root));
  EXPECT_EQ('/', global_param.skin_root[258]);
}

// A line with a name but no target takes no slot. The fourth complete alias finds all three slots
// filled, and a blank inside a target is kept.
TEST_F(Config, FillsAtMostThreeAliasesInOrder) {
  apply("alias /music D:/mp3");
  apply("alias nothing_to_map");
  apply("alias /video E:/my films");
  apply("alias /c F:/c");
  apply("alias /d G:/d");
  EXPECT_STREQ("/music", global_param.alias_name[0]);
  EXPECT_STREQ("D:/mp3", global_param.alias_target[0]);
  EXPECT_STREQ("/video", global_param.alias_name[1]);
  EXPECT_STREQ("E:/my films", global_param.alias_target[1]);
  EXPECT_STREQ("/c", global_param.alias_name[2]);
  EXPECT_STREQ("F:/c", global_param.alias_target[2]);
}

// Keys and values are read without regard to case. Any value other than true or false, such as
// "no", leaves the flag as it was.
TEST_F(Config, ChangesFlagsOnlyForTrueAndFalse) {
  apply("flag_auto_detect no");
  EXPECT_EQ(1, global_param.flag_auto_detect);
  apply("flag_auto_detect FALSE");
  EXPECT_EQ(0, global_param.flag_auto_detect);
  apply("FLAG_USE_SKIN False");
  EXPECT_EQ(0, global_param.flag_use_skin);
  apply("flag_use_skin True");
  EXPECT_EQ(1, global_param.flag_use_skin);
}

// A key alone leaves its field untouched, and "#" cuts a value even in the middle of a word. A
// commented-out line and an unknown key change nothing.
TEST_F(Config, SkipsKeysWithoutValueAndCutsAtComments) {
  apply("system_password");
  EXPECT_STREQ("", global_param.system_password);
  apply("system_password ab#cd");
  EXPECT_STREQ("ab", global_param.system_password);
  apply("#server_port 1");
  apply("unknown_key 5");
  EXPECT_EQ(8000, global_param.server_port);
}

class ConfigFile : public Config {
 protected:
  // Each test works in a fresh temporary folder, so vnr.conf is written and read there and removed
  // afterwards.
  void SetUp() override {
    Config::SetUp();
    enter_fresh_temp_dir();
  }
  void TearDown() override { leave_and_remove_temp_dir(); }
  void read(const std::string& bytes) {
    write_file("vnr.conf", bytes);
    read_config_file("vnr.conf", PROGRAM_DIR);
  }
};

TEST_F(ConfigFile, IgnoresALastLineWithoutLineEnd) {
  // "\r\n" ends a line like "\n". The password line has no line end, so it is never applied.
  read("server_port 8080\r\nsystem_password secret");
  EXPECT_EQ(8080, global_param.server_port);
  EXPECT_STREQ("", global_param.system_password);
}

TEST_F(ConfigFile, SplitsLinesOverFourKibibytes) {
  // 4096 bytes form one line; the rest of it is a line of its own.
  std::string first = "system_password x" + std::string(4096 - 17, ' ');
  read(first + "server_port 7000\n");
  EXPECT_STREQ("x", global_param.system_password);
  EXPECT_EQ(7000, global_param.server_port);
}

TEST_F(ConfigFile, LeavesTheDefaultsWithoutAFile) {
  read_config_file("missing.conf", PROGRAM_DIR);
  EXPECT_STREQ("/", global_param.document_root);
}

}  // namespace
