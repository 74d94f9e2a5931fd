// The file and process natives run from scripts against a fresh folder, with
// a page folder below it. The helpers' own rules are file_helpers' tests.
#include "pages/natives_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "pages/page_context.h"
#include "script/engine.h"
#include "tests/script/script_runner.h"
#include "tests/support/temp_dir.h"

namespace {


// Each signature's text gives the native its script name and parameter list; none of them needs a
// user pointer.
void with_natives(CScriptEngine& e) {
  struct Row {
    const char* signature;
    native_callback fn;
  };
  const Row rows[] = {
      {"function command(path)", native_command},
      {"function file_exists(path)", native_file_exists},
      {"function dir_exists(path)", native_dir_exists},
      {"function scandir(uri)", native_scandir},
      {"function file_stat(path)", native_file_stat},
      {"function filedate(path)", native_filedate},
      {"function loadFromFile(path)", native_loadFromFile},
      {"function loadFromCSV(path)", native_loadFromCSV},
      {"function unlink(path)", native_unlink},
      {"function touch(path)", native_touch},
      {"function rename(pathf,patht)", native_rename},
      {"function mkdir(path)", native_mkdir},
      {"function rmdir(path)", native_rmdir},
      {"function saveToFile(path,data)", native_saveToFile},
      {"function copy(pathf,patht)", native_copy},
  };
  for (const Row& r : rows) e.register_native(r.signature, r.fn, nullptr);
  e.register_native("function print(text)", test_print, &e);
}

std::string current_dir() {
  char buf[4096];
  // The empty text when getcwd fails makes the later comparisons fail instead of reading an unset
  // buffer.
  return getcwd(buf, sizeof buf) ? buf : "";
}

bool exists(const std::string& path) {
  struct stat st;
  // stat succeeds for files and folders alike, so exists() cannot tell them apart.
  return stat(path.c_str(), &st) == 0;
}

// A fresh folder as the current one, with the page folder "page" below it:
// relative paths must land in "page", never in the current folder.
class FileNatives : public testing::Test {
 protected:
  void SetUp() override {
    root = enter_fresh_temp_dir();
    mkdir("page", 0700);
    page = root + "/page";
    // The page folder is an absolute path while the current folder stays the temporary root, so a
    // file landing in the wrong one can be told apart.
    set_page_folder(CText(page.c_str()));
  }
  void TearDown() override {
    set_page_folder(CText(""));
    leave_and_remove_temp_dir();
  }

  // What the code printed, and the error text behind "|ERR|" if any.
  std::string run(const std::string& code) {
    script_run r = run_script_text(code, 1, with_natives);
    // Output printed before an error is kept, so the partial body is compared as well.
    return r.error.empty() ? r.body() : r.body() + "|ERR|" + r.error;
  }

  struct Case {
    const char* expr;
    const char* out;
  };
  // Each expression runs in a script of its own wrapped in print, so cases affect each other only
  // through the files; a failure message names the expression.
  void expect_prints(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
      EXPECT_EQ(cases[i].out, run(std::string("print(") + cases[i].expr + ");"))
          << cases[i].expr;
    }
  }

  std::string root, page;
};

TEST_F(FileNatives, FileAndFolderTestsTellFilesFromFolders) {
  write_file("page/a_file", "x");
  mkdir("page/a_dir", 0700);
  write_file("page/b.txt", "x");
  write_file("top.txt", "x");  // in the current folder, not the page's
  // An absolute path, quoted as a script literal, must be used as given and not joined to the page
  // folder.
  const std::string abs = "\"" + page + "/b.txt\"";
  const Case cases[] = {
      {"file_exists(\"a_file\")", "1"},
      {"dir_exists(\"a_file\")", "0"},
      {"file_exists(\"a_dir\")", "0"},
      {"dir_exists(\"a_dir\")", "1"},
      {"dir_exists(\"a_dir/\")", "0"},
      {"file_exists(\"missing\")", "0"},
      {"dir_exists(\"missing\")", "0"},
      {"file_exists(\"top.txt\")", "0"},
      {"file_exists(\"../top.txt\")", "1"},
      {"file_exists(\"sub\\\\..\\\\b.txt\")", "0"},  // no folder "sub"
      {"file_exists(\".\\\\b.txt\")", "1"},
      // "a_dir" sorts before "a_file": the first match decides.
      {"file_exists(\"a_*\")", "0"},
      {"dir_exists(\"a_*\")", "1"},
      {"file_exists(\"*.txt\")", "1"},
      {"file_exists(\"*.none\")", "0"},
  };
  expect_prints(cases, sizeof cases / sizeof cases[0]);
  EXPECT_EQ("1", run("print(file_exists(" + abs + "));"));
}

TEST_F(FileNatives, RelativePathsLandInThePageFolder) {
  // Recorded so the test can show that writing into the page folder never changes the process's
  // current folder; "1111" is four successes in a row.
  std::string before = current_dir();
  EXPECT_EQ("1111", run("print(saveToFile(\"s.txt\", \"saved\"));"
                        "print(touch(\"t.txt\"));"
                        "print(mkdir(\"d\"));"
                        "print(copy(\"s.txt\", \"d/c.txt\"));"));
  EXPECT_EQ(before, current_dir());
  EXPECT_EQ("saved", read_file("page/s.txt"));
  EXPECT_EQ("saved", read_file("page/d/c.txt"));
  EXPECT_TRUE(exists("page/t.txt"));
  EXPECT_FALSE(exists("s.txt"));
  EXPECT_FALSE(exists("t.txt"));
  EXPECT_FALSE(exists("d"));
  EXPECT_EQ("saved", run("print(loadFromFile(\"s.txt\"));"));
}

TEST_F(FileNatives, LoadsGiveTheBytesOrTheEmptyText) {
  // A NUL, 0xFF and CR LF check that loading keeps both the length and every byte.
  write_file("page/nul.bin", std::string("a\0b\xff\r\n", 6));
  write_file("page/empty", "");
  write_file("page/t.csv", "name,1.5\r\nsay \"hi\",,x\\y\n");
  // Per the expected JSON, 1.5 becomes a number, the empty middle field of the second row is left
  // out, and quotes and backslashes are escaped.
  const Case cases[] = {
      {"loadFromFile(\"missing\")", ""},
      {"loadFromFile(\"empty\")", ""},
      {"loadFromFile(\"http://127.0.0.1:1/x\")", ""},
      {"loadFromFile(\".\")", ""},  // a folder is no file
      {"loadFromCSV(\"t.csv\")",
       "[[\"name\",1.5],[\"say \\\"hi\\\"\",\"x\\\\y\"]]"},
      {"loadFromCSV(\"missing.csv\")", ""},
  };
  expect_prints(cases, sizeof cases / sizeof cases[0]);
  EXPECT_EQ(std::string("a\0b\xff\r\n", 6),
            run("print(loadFromFile(\"nul.bin\"));"));
}

TEST_F(FileNatives, SaveToFileWritesEveryByteAndEmptiesOldFiles) {
  write_file("page/nul.bin", std::string("x\0y\0", 4));
  write_file("page/old.txt", "old contents");
  // Saving what loadFromFile returned checks that the NUL bytes survive the round trip through a
  // script value.
  EXPECT_EQ("1",
            run("print(saveToFile(\"copy.bin\", loadFromFile(\"nul.bin\")));"));
  EXPECT_EQ(std::string("x\0y\0", 4), read_file("page/copy.bin"));
  EXPECT_EQ("1", run("print(saveToFile(\"old.txt\", \"\"));"));
  EXPECT_EQ("", read_file("page/old.txt"));
  EXPECT_EQ("1", run("print(saveToFile(\"n.txt\", 42));"));
  EXPECT_EQ("42", read_file("page/n.txt"));

  struct stat st;
  ASSERT_EQ(0, stat("page/n.txt", &st));
  // Masking with 0777 drops the file-type bits, leaving only the permissions.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // At 1024 bytes the name is longer than a Linux file name may be (255), so both saving and
  // touching must fail.
  const std::string long_name(1024, 'n');
  write_file("page/ro.txt", "read only");
  chmod("page/ro.txt", 0400);
  const Case failures[] = {
      {"saveToFile(\"no/such/folder.txt\", \"x\")", "0"},
      {"saveToFile(\".\", \"x\")", "0"},
      {"saveToFile(\"ro.txt\", \"x\")", "0"},  // whoever runs the server
  };
  expect_prints(failures, sizeof failures / sizeof failures[0]);
  EXPECT_EQ("read only", read_file("page/ro.txt"));
  EXPECT_EQ("0", run("print(saveToFile(\"" + long_name + "\", \"x\"));"));
  EXPECT_EQ("0", run("print(touch(\"" + long_name + "\"));"));
}

TEST_F(FileNatives, TouchCreatesAndKeepsContents) {
  write_file("page/kept.txt", "contents");
  write_file("page/ro.txt", "read only");
  chmod("page/ro.txt", 0400);
  mkdir("page/d", 0700);
  const Case cases[] = {
      {"touch(\"kept.txt\")", "1"},    {"touch(\"new.txt\")", "1"},
      {"touch(\"d\")", "0"},           {"touch(\"ro.txt\")", "0"},
      {"touch(\"no/such.txt\")", "0"},
  };
  // touch returns 1 for a kept file and a new one, 0 for a folder, a read-only file and a missing
  // parent.
  expect_prints(cases, sizeof cases / sizeof cases[0]);
  EXPECT_EQ("contents", read_file("page/kept.txt"));
  EXPECT_EQ("read only", read_file("page/ro.txt"));
  EXPECT_EQ("", read_file("page/new.txt"));
  struct stat st;
  ASSERT_EQ(0, stat("page/new.txt", &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

// Several steps depend on earlier ones: the first rename works only because mkdir("new") ran
// before it, the second fails because f.txt is gone, and the copy reads h.txt from its new place.
TEST_F(FileNatives, RemovalRenamingAndFolders) {
  write_file("page/f.txt", "f");
  write_file("page/g.txt", "g");
  write_file("page/ro.txt", "r");
  chmod("page/ro.txt", 0400);
  mkdir("page/full", 0700);
  write_file("page/full/x", "x");
  mkdir("page/empty", 0700);
  // Run in order: each step sees the effect of those before it.
  const Case steps[] = {
      {"unlink(\"missing\")", "0"},
      {"unlink(\"empty\")", "0"},  // a folder is no file
      {"unlink(\"g.txt\")", "1"},
      {"unlink(\"ro.txt\")", "0"},  // read-only, whoever runs the server
      {"rmdir(\"full\")", "0"},
      {"rmdir(\"f.txt\")", "0"},
      {"rmdir(\"empty\")", "1"},
      {"rmdir(\"empty\")", "0"},
      {"mkdir(\"full\")", "0"},
      {"mkdir(\"new\")", "1"},
      {"mkdir(\"new\")", "0"},
      {"mkdir(\"no/such\")", "0"},
      {"rename(\"f.txt\", \"new/h.txt\")", "1"},
      {"rename(\"f.txt\", \"i.txt\")", "0"},
      {"copy(\"new/h.txt\", \"full/h2.txt\")", "1"},
      {"copy(\"missing\", \"full/m.txt\")", "0"},
      {"copy(\"new/h.txt\", \"no/such.txt\")", "0"},
      {"copy(\"new/h.txt\", \"ro.txt\")", "0"},
  };
  expect_prints(steps, sizeof steps / sizeof steps[0]);
  EXPECT_FALSE(exists("page/g.txt"));
  EXPECT_EQ("r", read_file("page/ro.txt"));
  EXPECT_TRUE(exists("page/full/x"));
  EXPECT_FALSE(exists("page/empty"));
  EXPECT_FALSE(exists("page/f.txt"));
  EXPECT_EQ("f", read_file("page/new/h.txt"));
  EXPECT_EQ("f", read_file("page/full/h2.txt"));
  EXPECT_FALSE(exists("page/full/m.txt"));
}

TEST_F(FileNatives, FileFactsAndDates) {
  write_file("page/f.txt", "12345");
  chmod("page/f.txt", 0600);
  // utimbuf holds the access time and then the modification time; both are set so filedate has a
  // known value.
  struct utimbuf times = {1234567890, 1234567890};
  utime("page/f.txt", &times);
  // Past 2038 the low 32 bits of the time read as a negative number.
  write_file("page/late.txt", "");
  // 0x80000005 is 2^31 + 5; read as a signed 32-bit number it is -2^31 + 5 = -2147483643, the
  // value expected below.
  struct utimbuf late = {0x80000005LL, 0x80000005LL};
  utime("page/late.txt", &late);
  const Case cases[] = {
      {"filedate(\"f.txt\")", "1234567890"},
      {"filedate(\"late.txt\")", "-2147483643"},
      {"filedate(\"missing\")", "0"},
      {"file_stat(\"missing\")", ""},
  };
  expect_prints(cases, sizeof cases / sizeof cases[0]);
  std::string stat_json = run("print(file_stat(\"f.txt\"));");
  // Only the prefix is compared, so the date text is not checked; 100600 is the octal mode of a
  // regular file with permissions 0600.
  EXPECT_EQ(0u, stat_json.find("{\"permission\":\"100600\",\"size\":5,"
                               "\"date\":\""))
      << stat_json;
}

TEST_F(FileNatives, ScandirNamesEntriesAfterTheFolderAsGiven) {
  mkdir("page/sub", 0700);
  write_file("page/sub/b", "");
  write_file("page/sub/a\"q", "");
  mkdir("page/sub/c", 0700);
  const std::string abs = page + "/sub";
  // Per the expected lists, each entry is the argument as given, a "/" and the name, so "sub/"
  // yields double slashes; entries come sorted, with quotes escaped.
  const Case cases[] = {
      {"scandir(\"sub\")", "[\"sub/a\\\"q\",\"sub/b\",\"sub/c\"]"},
      {"scandir(\"sub/\")", "[\"sub//a\\\"q\",\"sub//b\",\"sub//c\"]"},
      {"scandir(\"sub/c\")", "[]"},
      {"scandir(\"missing\")", "[]"},
      {"scandir(\"\")", "[]"},
  };
  expect_prints(cases, sizeof cases / sizeof cases[0]);
  EXPECT_EQ("[\"" + abs + "/a\\\"q\",\"" + abs + "/b\",\"" + abs + "/c\"]",
            run("print(scandir(\"" + abs + "\"));"));
}

TEST_F(FileNatives, TheEmptyPathNamesNoFileNotThePageFolder) {
  // The page folder is empty, so removing it would succeed.
  const Case cases[] = {
      {"file_stat(\"\")", ""},       {"filedate(\"\")", "0"},
      {"file_exists(\"\")", "0"},    {"dir_exists(\"\")", "0"},
      {"loadFromFile(\"\")", ""},    {"loadFromCSV(\"\")", ""},
      {"mkdir(\"\")", "0"},          {"touch(\"\")", "0"},
      {"saveToFile(\"\", \"x\")", "0"},
      {"unlink(\"\")", "0"},         {"rename(\"\", \"moved\")", "0"},
      {"copy(\"\", \"c.txt\")", "0"}, {"rmdir(\"\")", "0"},
  };
  expect_prints(cases, sizeof cases / sizeof cases[0]);
  // The page folder still existing shows that rmdir("") did not remove it, and no file was made in
  // the root or in the page folder.
  EXPECT_TRUE(exists("page"));
  EXPECT_FALSE(exists("page/c.txt"));
  EXPECT_FALSE(exists("moved"));
}

TEST_F(FileNatives, CommandRunsInThePageFolderAndReportsTheExitCode) {
  std::string before = current_dir();
  // command gives 1 only for exit code 0; "pwd > where.txt" shows that the child runs in the page
  // folder.
  const Case cases[] = {
      {"command(\"exit 0\")", "1"},
      {"command(\"exit 3\")", "0"},
      {"command(\"/no/such/program\")", "0"},
      {"command(\"pwd > where.txt\")", "1"},
      {"command(\"echo to-stdout-only\")", "1"},  // nothing reaches the page
  };
  expect_prints(cases, sizeof cases / sizeof cases[0]);
  EXPECT_EQ(page + "\n", read_file("page/where.txt"));
  EXPECT_FALSE(exists("where.txt"));
  EXPECT_EQ(before, current_dir());
}

TEST_F(FileNatives, CommandChildHoldsNoServerDescriptorsOrSignalState) {
  // The test's client socket pair is open without close-on-exec, as any
  // descriptor of the server might be.
  EXPECT_EQ("1", run("print(command(\"exec > fds.txt; ls /proc/$$/fd\"));"));
  // After exec > fds.txt the file takes descriptor 1, so listing exactly 0, 1 and 2 shows that no
  // other descriptor of the test process reached the shell.
  EXPECT_EQ("0\n1\n2\n", read_file("page/fds.txt"));

  // Ignoring SIGPIPE and blocking SIGTERM here stands for a server that does either; "00" shows
  // that the child undoes both, so each kill ends the shell.
  struct sigaction ignore = {}, old_pipe;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old_mask);
  // Each signal must end the shell: held or ignored, it would exit with 0.
  std::string got =
      run("print(command(\"kill -PIPE $$; exit 0\"));"
          "print(command(\"kill -TERM $$; exit 0\"));");
  // Restored before the EXPECT, so a failing check does not leave later tests running with this
  // signal state.
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  EXPECT_EQ("00", got);
}

}  // namespace
