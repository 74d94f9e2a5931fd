// The shell through the real binary: one instance per lock, the shutdown
// native's orderly exit, the browser at the listening port, and the tray
// under Xvfb with a tray host, which the toolkit logs no complaint about
// (skipped where those programs are missing).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/server_fixture.h"

namespace fs = std::filesystem;

namespace {

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Polls until the file holds something, up to timeout_ms.
std::string wait_for_file(const std::string& path, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    std::string text = file_text(path);
    if (!text.empty()) return text;
    usleep(20000);
  }
  return "";
}

TEST(SingleInstance, ASecondStartEndsAtOnceAndTheFirstServesOn) {
  CTestServer first;
  first.put("htdocs/a.txt", "first");
  CTestServer second;
  second.set_env("VARNEL_INSTANCE_LOCK", first.temp_dir() + "/instance.lock");
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(second.start(false));
  EXPECT_EQ(0, second.wait_exit(5000));
  // It says why, with the lock's path; Windows writes "\r\n".
  EXPECT_EQ("Not serving: another instance holds the lock " +
                first.temp_dir() + "/instance.lock" +
                (TEST_ON_WINDOWS ? "\r\n" : "\n"),
            second.stderr_text());
  EXPECT_EQ("", first.stderr_text());
  EXPECT_NE(std::string::npos, first.get("/a.txt").find("first"));
  EXPECT_EQ(0, first.stop());
  // The name is free again after an exit.
  ASSERT_TRUE(second.start());
  EXPECT_EQ(0, second.stop());
}

// A lock that cannot be made (its folder is missing) stops the start as
// well, and says so.
TEST(SingleInstance, ALockThatCannotBeMadeIsSaid) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "a mutex's name needs no folder";
  CTestServer server;
  std::string lock = server.temp_dir() + "/missing/instance.lock";
  server.set_env("VARNEL_INSTANCE_LOCK", lock);
  ASSERT_TRUE(server.start(false));
  EXPECT_EQ(0, server.wait_exit(5000));
  EXPECT_EQ(0u, server.stderr_text().find("Not serving: the lock " + lock +
                                          " cannot be made: "))
      << server.stderr_text();
}

TEST(SingleInstance, ACrashLeavesTheNameFree) {
  CTestServer first;
  CTestServer second;
  second.set_env("VARNEL_INSTANCE_LOCK", first.temp_dir() + "/instance.lock");
  ASSERT_TRUE(first.start());
  EXPECT_EQ(128 + SIGKILL, first.stop(5000, SIGKILL));
  ASSERT_TRUE(second.start());
  EXPECT_EQ(0, second.stop());
}

TEST(ShutdownNative, TheRightPasswordAnswersThePageThenExitsInOrder) {
  CTestServer server("system_password pw\n");
  server.put("htdocs/stop.jss",
             "<? shutdown(\"pw!\"); print(\"one\"); ?>|"
             "<? shutdown(\"pw\"); print(\"two\"); ?>");
  server.put("htdocs/wrong.jss", "<? shutdown(\"PW\"); print(\"no\"); ?>");
  ASSERT_TRUE(server.start());
  std::string wrong = server.get("/wrong.jss");
  EXPECT_NE(std::string::npos, wrong.find("\r\n\r\nno")) << wrong;
  EXPECT_EQ(-1, server.wait_exit(300));  // still running
  std::string stop = server.get("/stop.jss");
  EXPECT_NE(std::string::npos, stop.find("\r\n\r\none|two")) << stop;
  EXPECT_EQ(0, server.wait_exit(10000));
}

TEST(ShutdownNative, AnEmptyPasswordStopsNothing) {
  CTestServer server;
  server.put("htdocs/stop.jss", "<? shutdown(\"\"); print(\"ok\"); ?>");
  ASSERT_TRUE(server.start());
  EXPECT_NE(std::string::npos, server.get("/stop.jss").find("ok"));
  EXPECT_EQ(-1, server.wait_exit(300));
  EXPECT_EQ(0, server.stop());
}

// A stand-in xdg-open that writes down what it was asked to open.
void put_fake_xdg_open(const CTestServer& server) {
  server.put("bin/xdg-open",
             "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/opened\"\n");
  fs::permissions(server.dir() + "/bin/xdg-open", fs::perms::owner_all);
}

// The stand-in browser is a shell script found on PATH, which the Windows
// program's ShellExecute never runs.
const char NO_SCRIPT_BROWSER[] = "the stand-in xdg-open is a POSIX script";

TEST(Browser, OpensTheRootPageAtTheConfiguredPortOnceListening) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << NO_SCRIPT_BROWSER;
  CTestServer server;
  put_fake_xdg_open(server);
  server.set_env("PATH", server.dir() + "/bin:" + getenv("PATH"));
  server.set_env("VARNEL_NO_BROWSER", "");
  // A display that does not answer: no toolkit, but a desktop session.
  server.set_env("DISPLAY", ":2147483");
  ASSERT_TRUE(server.start());
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(server.port()) + "/",
            wait_for_file(server.dir() + "/bin/opened", 5000));
  EXPECT_EQ(0, server.stop());
}

TEST(Browser, StaysClosedWithoutADisplayOrWhenTestsSaySo) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << NO_SCRIPT_BROWSER;
  for (bool display : {false, true}) {
    CTestServer server;
    put_fake_xdg_open(server);
    server.set_env("PATH", server.dir() + "/bin:" + getenv("PATH"));
    if (display) {
      server.set_env("DISPLAY", ":2147483");  // VARNEL_NO_BROWSER stays set
    } else {
      server.set_env("VARNEL_NO_BROWSER", "");
    }
    ASSERT_TRUE(server.start());
    EXPECT_EQ("", wait_for_file(server.dir() + "/bin/opened", 500)) << display;
    EXPECT_EQ(0, server.stop());
  }
}

// ---- the tray under Xvfb ----------------------------------------------------

bool have_program(const char* name) {
  std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

// Starts a program with the display, its output to /dev/null.
pid_t spawn(const std::vector<std::string>& args, const std::string& display) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string display_env = "DISPLAY=" + display;
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    for (int fd = 3; fd < 1024; fd++) close(fd);
    if (!display.empty()) putenv(display_env.data());
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

void end_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// The output of a shell command run with the display.
std::string shell_output(const std::string& display, const std::string& cmd) {
  std::string full = "DISPLAY=" + display + " " + cmd + " 2>/dev/null";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Polls a command until it prints something, up to timeout_ms.
std::string wait_output(const std::string& display, const std::string& cmd,
                        int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    std::string out = shell_output(display, cmd);
    if (!out.empty()) return out;
    usleep(100000);
  }
  return "";
}

// Starts Xvfb on a display number nobody uses into *pid and gives the
// display once it answers (xdotool asks), or "" when it did not start.
std::string start_xvfb(pid_t* pid) {
  int number = 0;
  for (int n = 90; n < 200 && !number; n++) {
    std::string n_text = std::to_string(n);
    if (!fs::exists("/tmp/.X11-unix/X" + n_text) &&
        !fs::exists("/tmp/.X" + n_text + "-lock"))
      number = n;
  }
  if (number == 0) return "";
  std::string display = ":" + std::to_string(number);
  *pid = spawn({"Xvfb", display, "-screen", "0", "640x480x24", "-nolisten",
                "tcp"},
               "");
  if (wait_output(display, "xdotool getdisplaygeometry", 5000).empty())
    return "";
  return display;
}

// Xvfb with a tray host; the screenshots go to the test's own folder.
class TrayUnderXvfb : public testing::Test {
 protected:
  void SetUp() override {
    if (TEST_ON_WINDOWS)
      GTEST_SKIP() << "Xvfb and the tray host are Linux programs; the host "
                      "side drives the Windows tray (wine_tray_test.sh)";
    for (const char* p : {"Xvfb", "trayer", "xdotool", "xwd", "convert"}) {
      if (!have_program(p))
        GTEST_SKIP() << p << " is missing (Debian: xvfb, trayer, xdotool, "
                             "x11-apps, imagemagick)";
    }
    display_ = start_xvfb(&xvfb_);
    ASSERT_NE("", display_) << "Xvfb did not start";
    trayer_ = spawn({"trayer", "--edge", "top", "--align", "right",
                     "--widthtype", "request", "--height", "32",
                     "--SetDockType", "false"},
                    display_);
    ASSERT_NE("", wait_output(display_, "xdotool search --class trayer", 5000))
        << "trayer did not start";
  }
  void TearDown() override {
    end_process(trayer_);
    end_process(xvfb_);
  }
  // Saves the whole screen as a PNG beside the test; xwd rarely fails with
  // BadMatch, so once more.
  void screenshot(const std::string& name) {
    std::string path = fs::absolute(name).string();
    std::string cmd = "xwd -root -silent | convert xwd:- " + path;
    for (int i = 0; i < 2; i++) {
      if (system(("DISPLAY=" + display_ + " sh -c '" + cmd + "'").c_str()) ==
              0 &&
          fs::exists(path))
        break;
    }
    EXPECT_TRUE(fs::exists(path)) << path;
    std::cout << "screenshot: " << path << "\n";
  }
  std::string display_;
  pid_t xvfb_ = -1;
  pid_t trayer_ = -1;
};

// The visible windows of the program: the icon, and any menu or dialog.
std::vector<std::string> visible_windows(const std::string& display) {
  std::istringstream lines(shell_output(
      display, "xdotool search --onlyvisible --classname varnel"));
  std::vector<std::string> ids;
  for (std::string id; std::getline(lines, id);) ids.push_back(id);
  return ids;
}

bool wait_window_count(const std::string& display, size_t n, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 100) {
    if (visible_windows(display).size() == n) return true;
    usleep(100000);
  }
  return false;
}

// The toolkit's complaints among the lines the server wrote to stderr:
// log lines such as "Gdk-CRITICAL **: ..." or "Gtk-WARNING **: ...", which
// mean the program used the toolkit in an order it does not expect.
std::string toolkit_complaints(const std::string& err) {
  std::istringstream lines(err);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("CRITICAL") != std::string::npos ||
        line.find("WARNING") != std::string::npos)
      found += line + "\n";
  }
  return found;
}

// Double-clicks the icon until `count` version dialogs are up; the id of
// one, or "". A loaded machine may stretch the clicks past the
// double-click time, which makes them two single clicks (a menu): then
// close it and click again.
std::string open_version_dialog(const std::string& display,
                                const std::string& icon, size_t count) {
  const std::string find =
      "xdotool search --onlyvisible --name 'バージョン情報 Varnel'";
  for (int attempt = 0; attempt < 3; attempt++) {
    if (attempt > 0) {
      shell_output(display, "xdotool key Escape");
      usleep(300000);
    }
    shell_output(display, "xdotool mousemove --window " + icon +
                              " 15 15 click --repeat 2 --delay 80 1");
    for (int waited = 0; waited < 3000; waited += 100) {
      std::string dialogs = shell_output(display, find);
      if (static_cast<size_t>(std::count(dialogs.begin(), dialogs.end(),
                                         '\n')) >= count)
        return dialogs.substr(0, dialogs.find('\n'));
      usleep(100000);
    }
  }
  return "";
}

TEST_F(TrayUnderXvfb, IconMenusDialogAndExit) {
  CTestServer server;
  server.set_env("DISPLAY", display_);
  // The toolkit keeps what it allocated to the end of the process.
  server.set_env("ASAN_OPTIONS", "detect_leaks=0");
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(wait_window_count(display_, 1, 5000)) << "no tray icon appeared";
  std::string icon = visible_windows(display_)[0];
  EXPECT_EQ("Varnel\n", shell_output(display_, "xdotool getwindowname " + icon));
  usleep(500000);  // the tray host has embedded the icon
  EXPECT_EQ("", toolkit_complaints(server.stderr_text())) << "at start";
  std::string at_icon = "xdotool mousemove --window " + icon + " 15 15 ";

  // One click: the left menu after the double-click time; Escape closes it.
  shell_output(display_, at_icon + "click 1");
  EXPECT_TRUE(wait_window_count(display_, 2, 3000)) << "no left menu";
  shell_output(display_, "xdotool key Escape");
  EXPECT_TRUE(wait_window_count(display_, 1, 3000));

  // Double click: the version dialog, which OK (Return) closes.
  std::string dialog = open_version_dialog(display_, icon, 1);
  ASSERT_NE("", dialog) << "no version dialog";
  usleep(300000);
  screenshot("tray_version_dialog.png");
  shell_output(display_,
               "xdotool windowfocus " + dialog + " sleep 0.2 key Return");
  EXPECT_TRUE(wait_window_count(display_, 1, 3000)) << "the dialog stayed";

  // Right click: the right menu at the release; its first item is Exit.
  shell_output(display_, at_icon + "mousedown 3 sleep 0.1 mouseup 3");
  EXPECT_TRUE(wait_window_count(display_, 2, 3000)) << "no right menu";
  usleep(300000);
  screenshot("tray_right_menu.png");
  EXPECT_EQ(-1, server.wait_exit(100));
  shell_output(display_, "xdotool key Down Return");
  EXPECT_EQ(0, server.wait_exit(10000));
  EXPECT_TRUE(visible_windows(display_).empty());
  EXPECT_EQ("", toolkit_complaints(server.stderr_text()))
      << "through the menus, the dialog and the exit";
}

// The right menu's version item opens the dialog; the left menu's one item
// is Exit.
TEST_F(TrayUnderXvfb, RightMenuOpensTheDialogAndTheLeftMenuExits) {
  CTestServer server;
  server.set_env("DISPLAY", display_);
  server.set_env("ASAN_OPTIONS", "detect_leaks=0");  // the toolkit's
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(wait_window_count(display_, 1, 5000)) << "no tray icon appeared";
  std::string icon = visible_windows(display_)[0];
  std::string at_icon = "xdotool mousemove --window " + icon + " 15 15 ";
  const std::string find =
      "xdotool search --onlyvisible --name 'バージョン情報 Varnel'";

  shell_output(display_, at_icon + "mousedown 3 sleep 0.1 mouseup 3");
  ASSERT_TRUE(wait_window_count(display_, 2, 3000)) << "no right menu";
  shell_output(display_, "xdotool key Down Down Return");
  std::string dialog = wait_output(display_, find, 3000);
  ASSERT_NE("", dialog) << "the version item opened no dialog";
  dialog = dialog.substr(0, dialog.find('\n'));
  shell_output(display_,
               "xdotool windowfocus " + dialog + " sleep 0.2 key Return");
  EXPECT_TRUE(wait_window_count(display_, 1, 3000)) << "the dialog stayed";
  EXPECT_EQ(-1, server.wait_exit(100));

  shell_output(display_, at_icon + "click 1");
  ASSERT_TRUE(wait_window_count(display_, 2, 3000)) << "no left menu";
  shell_output(display_, "xdotool key Down Return");
  EXPECT_EQ(0, server.wait_exit(10000));
  EXPECT_TRUE(visible_windows(display_).empty());
  EXPECT_EQ("", toolkit_complaints(server.stderr_text()));
}

// The version dialog runs a loop of its own; the shutdown native's close
// still reaches the window there and ends the program, also with a second
// dialog opened from the icon over the first.
TEST_F(TrayUnderXvfb, ShutdownEndsTheProgramWhileVersionDialogsAreOpen) {
  CTestServer server("system_password pw\n");
  server.put("htdocs/stop.jss", "<? shutdown(\"pw\"); print(\"bye\"); ?>");
  server.set_env("DISPLAY", display_);
  server.set_env("ASAN_OPTIONS", "detect_leaks=0");  // the toolkit's
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(wait_window_count(display_, 1, 5000)) << "no tray icon appeared";
  std::string icon = visible_windows(display_)[0];
  ASSERT_NE("", open_version_dialog(display_, icon, 1));
  usleep(1000000);  // the dialog settles before the next clicks
  ASSERT_NE("", open_version_dialog(display_, icon, 2));
  std::string page = server.get("/stop.jss");
  EXPECT_NE(std::string::npos, page.find("\r\n\r\nbye")) << page;
  EXPECT_EQ(0, server.wait_exit(10000));
  EXPECT_TRUE(visible_windows(display_).empty());
  EXPECT_EQ("", toolkit_complaints(server.stderr_text()));
}

// ---- the locale under a desktop ---------------------------------------------

// The toolkit leaves the process in the "C" locale: a page writes its
// numbers with a decimal point, and reads them so, under a user's locale
// whose decimal point is a comma.
TEST(DesktopLocale, NumbersKeepTheDecimalPointUnderACommaLocale) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "the toolkit of this test is GTK's";
  for (const char* p : {"Xvfb", "xdotool", "localedef"}) {
    if (!have_program(p)) GTEST_SKIP() << p << " is missing";
  }
  CTestServer server;
  // A locale of the test's own that changes only the decimal point.
  const std::string locales = server.dir() + "/locale";
  server.put("locale/comma.src",
             "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\n"
             "grouping -1\nEND LC_NUMERIC\n");
  std::string make = "localedef -c -i " + locales + "/comma.src -f UTF-8 " +
                     locales + "/comma >/dev/null 2>&1";
  if (system(make.c_str()) < 0 || !fs::exists(locales + "/comma/LC_NUMERIC"))
    GTEST_SKIP() << "localedef made no locale";
  struct EndsAtExit {
    pid_t pid = -1;
    ~EndsAtExit() { end_process(pid); }
  } xvfb;
  std::string display = start_xvfb(&xvfb.pid);
  ASSERT_NE("", display) << "Xvfb did not start";
  server.set_env("DISPLAY", display);
  server.set_env("LOCPATH", locales);
  server.set_env("LC_ALL", "comma");
  server.set_env("ASAN_OPTIONS", "detect_leaks=0");  // the toolkit's
  server.put("htdocs/n.jss", "<? print(1.5); ?>");
  ASSERT_TRUE(server.start());
  std::string page = server.get("/n.jss");
  EXPECT_NE(std::string::npos, page.find("\r\n\r\n1.500000")) << page;
  EXPECT_EQ(0, server.stop());
}

}  // namespace
