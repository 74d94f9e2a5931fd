// The real binary refusing what lies outside its folders: targets without a
// leading "/", alias names inside longer names, wildcards, and clients that
// stop reading.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/server_fixture.h"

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
