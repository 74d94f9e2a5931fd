// The real binary refusing what lies outside its folders: targets without a
// leading "/", alias names inside longer names, wildcards, other names of
// pages, and clients that stop reading.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/server_fixture.h"
#include "tests/support/short_name.h"

namespace {

const char NOT_FOUND[] =
    "HTTP/1.0 404 Not Found\r\nServer: Varnel \r\nContent-Type: text/html\r\n"
    "Content-Length: 9\r\n\r\nNot Found";

std::string ok_answer(const std::string& body, const char* type) {
  return "HTTP/1.0 200 OK\r\nAccept-Ranges: bytes\r\nServer: Varnel \r\n"
         "Connection: Close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nContent-Type: " + type +
         "\r\n\r\n" + body;
}

// The program folder's path without its leading "/", as a hostile target
// would name it.
std::string without_slash(const std::string& path) { return path.substr(1); }

// Targets that must reach nothing, whatever the document root: they name
// files beside the program folder, the system's files, or use wildcards to
// test for names.
std::vector<std::string> hostile_targets(const CTestServer& server) {
  return {"etc/passwd",
          without_slash(server.dir()) + "/htdocs/inside.txt",
          without_slash(server.dir()) + "/outside/page.jss",
          "-private/secret.txt",
          "htdocs-private/secret.txt",
          "/m-private/s.txt",
          "/.%3F/.%3F/.%3F/etc/passwd?action=menu.jss",
          "/.%3F/.%3F/.%3F/etc/passwdX?action=menu.jss",
          "/.%3F/.%3F/.%3F/*/*/*/*/*/*/*",
          "/.%253F/.%253F/etc/passwd",
          "/*/secret.txt",
          "/%3F%3F/outside/s*",
          "/%zz/../../outside/s.txt",
          "*",
          "\\etc\\passwd"};
}

// The fixture's configuration with the root given and the extra lines.
void configure(const CTestServer& server, const std::string& root,
               const std::string& extra) {
  server.write_config("server_port " + std::to_string(server.port()) +
                      "\nflag_auto_detect false\n" + root + extra);
}

std::string alias_of_m(const CTestServer& server) {
  return "alias " + server.dir() + "/htdocs/m " + server.dir() + "/m\n";
}

void put_outside_files(const CTestServer& server) {
  server.put("htdocs/inside.txt", "inside");
  server.put("htdocs-private/secret.txt", "secret");
  server.put("outside/page.jss", "<? print('ran'); ?>");
  server.put("outside/s.txt", "outside");
  server.put("m-private/s.txt", "beside the alias");
  server.put("m/s.txt", "alias");
}

TEST(Containment, RefusesEveryTargetThatLeavesTheDocumentRoot) {
  for (bool with_alias : {false, true}) {
    CTestServer server;
    const std::string alias = with_alias ? alias_of_m(server) : "";
    configure(server, "document_root /htdocs\n", alias);
    put_outside_files(server);
    ASSERT_TRUE(server.start());
    for (const std::string& target : hostile_targets(server))
      EXPECT_EQ(NOT_FOUND, server.get(target)) << target << " " << alias;
    EXPECT_EQ(ok_answer("inside", "text/plain"), server.get("/inside.txt"));
    EXPECT_EQ(0, server.stop());
  }
}

TEST(Containment, DefaultRootServesNothingForAnyTarget) {
  CTestServer server;
  configure(server, "", "");
  put_outside_files(server);
  ASSERT_TRUE(server.start());
  for (const std::string& target : hostile_targets(server))
    EXPECT_EQ(NOT_FOUND, server.get(target)) << target;
  EXPECT_EQ(NOT_FOUND, server.get("/" + without_slash(server.dir()) +
                                  "/htdocs/inside.txt"));
  EXPECT_EQ(0, server.stop());
}

TEST(Containment, AliasNamesMatchWholeFolderNamesOnly) {
  CTestServer server;
  configure(server, "document_root /htdocs\n", alias_of_m(server));
  put_outside_files(server);
  ASSERT_TRUE(server.start());
  EXPECT_EQ(ok_answer("alias", "text/plain"), server.get("/m/s.txt"));
  EXPECT_EQ(NOT_FOUND, server.get("/m-private/s.txt"));
  EXPECT_EQ(NOT_FOUND, server.get("/mx/s.txt"));
  EXPECT_EQ(0, server.stop());
}

// The README's example: with the default root, an alias named by the
// joined path "//music" serves a folder anywhere.
TEST(Containment, TheReadmeAliasExampleServesItsFolder) {
  CTestServer server;
  server.put("mp3/song.mp3", "ID3");
  configure(server, "", "alias //music " + server.dir() + "/mp3\n");
  ASSERT_TRUE(server.start());
  EXPECT_EQ(ok_answer("ID3", "audio/mpeg"), server.get("/music/song.mp3"));
  EXPECT_EQ(NOT_FOUND, server.get("/musicx/song.mp3"));
  EXPECT_EQ(NOT_FOUND, server.get("/etc/passwd"));
  EXPECT_EQ(0, server.stop());
}

const char PAGE_SOURCE[] = "<? var password = 'in the source'; print('ran'); ?>";

enum answer_kind { GONE, RUNS, CLOSED };

// What came is the kind expected, and never the page's own text.
void expect_answer(answer_kind kind, const std::string& answer,
                   const std::string& target) {
  EXPECT_EQ(std::string::npos, answer.find("in the source")) << target;
  if (kind == GONE) {
    EXPECT_EQ(NOT_FOUND, answer) << target;
  } else if (kind == CLOSED) {
    EXPECT_EQ("", answer) << target;
  } else {
    EXPECT_EQ(0u, answer.rfind("HTTP/1.0 200 OK\r\n", 0)) << target << answer;
    const std::string body = "\r\n\r\nran";
    EXPECT_TRUE(answer.size() > body.size() &&
                answer.compare(answer.size() - body.size(), body.size(),
                               body) == 0)
        << target << answer;
  }
}

// Windows opens "p.jss." and "p.jss " as p.jss, "dir./" as "dir/", and a
// file by its short name: every such name of a page, a skin page or a
// playlist runs the page or gets the 404 page, and never sends the file.
TEST(Containment, OtherNamesOfAPageNeverSendItsText) {
  CTestServer server;
  for (const char* f : {"htdocs/p.jss", "htdocs/dir/q.jss",
                        "htdocs/longpagename.jss", "htdocs/.jss",
                        "htdocs/x.jssx", "skin/default/sp.jss"})
    server.put(f, PAGE_SOURCE);
  server.put("htdocs/x.txt", "x");
  server.put("htdocs/list.m3u", "in the source");
  ASSERT_TRUE(server.start());
  const answer_kind on_windows_gone = TEST_ON_WINDOWS ? GONE : RUNS;
  const answer_kind on_windows_runs = TEST_ON_WINDOWS ? RUNS : GONE;
  const answer_kind action_refused = TEST_ON_WINDOWS ? GONE : CLOSED;
  struct Case { std::string target; answer_kind kind; };
  std::vector<Case> cases = {
      {"/p.jss", RUNS},          {"/p.jss.", GONE},
      {"/p.jss%20", GONE},       {"/p.jss...", GONE},
      {"/p.jss.%20.", GONE},     {"/p.jss%20.", GONE},
      {"/p.jss+", GONE},         {"/p.jss%2520", GONE},
      {"/p.jss%252E", GONE},     {"/p.jss%2E", GONE},
      {"/p.jss/.", GONE},        {"/p.jss/./", GONE},
      {"/p.jss\\.", GONE},       {"/p.jss%5C.", GONE},
      {"/dir./q.jss", GONE},     {"/dir%20/q.jss", GONE},
      {"/dir/q.jss.", GONE},     {"/sp.jss.", GONE},
      {"/sp.jss%20", GONE},      {"/list.m3u", CLOSED},
      {"/list.m3u.", GONE},      {"/list.m3u%20", GONE},
      {"/./p.jss", on_windows_gone},
      {"/P.JSS", on_windows_runs},
      {"/p.Jss", on_windows_runs},
      {"/x.txt?action=sp.jss", RUNS},
      {"/x.txt?action=sp.jss.", action_refused},
      {"/x.txt?action=sp.jss%20", action_refused},
  };
  for (const char* f : {"longpagename.jss", ".jss", "x.jssx"}) {
    std::string name = short_name_of(server.dir() + "/htdocs/" + f);
    if (TEST_ON_WINDOWS) {
      ASSERT_NE("", name) << f;
      cases.push_back({"/" + name, GONE});
    }
  }
  for (const Case& c : cases) expect_answer(c.kind, server.get(c.target), c.target);
  EXPECT_EQ(0, server.stop());
}

// Three clients that ask for a large file and read nothing hold all three
// threads only until their sends stall out; then a fourth is served.
TEST(Containment, ClientsThatStopReadingLoseTheirThreads) {
  setenv("VARNEL_SEND_STALL_MS", "1000", 1);
  CTestServer server;
  server.put("htdocs/big.bin", std::string(64 << 20, 'b'));
  server.put("htdocs/a.txt", "a");
  ASSERT_TRUE(server.start());
  unsetenv("VARNEL_SEND_STALL_MS");
  std::vector<int> stalled;
  for (int i = 0; i < 3; i++) {
    int fd = server.connect_client();
    ASSERT_GE(fd, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(request.size()),
              send(fd, request.data(), request.size(), 0));
    stalled.push_back(fd);
  }
  EXPECT_EQ(ok_answer("a", "text/plain"), server.get("/a.txt"));
  for (int fd : stalled) close(fd);
  EXPECT_EQ(0, server.stop());
}

}  // namespace
