// The real binary serving static files: exact headers, ranges, index files,
// the skin fallback, refusals and the 404 page.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <string>

#include "tests/e2e/server_fixture.h"

namespace {

// The whole 404 answer, byte for byte. Its Content-Length of 9 counts the nine bytes of "Not
// Found", and the tests compare entire answers against it, so the header order and the space after
// "Varnel" must match exactly.
const char NOT_FOUND[] =
    "HTTP/1.0 404 Not Found\r\nServer: Varnel \r\nContent-Type: text/html\r\n"
    "Content-Length: 9\r\n\r\nNot Found";

// Builds the full 200 header the server should write, ending in the blank line; the caller appends
// the body. For example, ok_header(6, "text/plain") gives "Content-Length: 6" for "hello\n".
std::string ok_header(size_t length, const char* type) {
  return "HTTP/1.0 200 OK\r\nAccept-Ranges: bytes\r\nServer: Varnel \r\n"
         "Connection: Close\r\nContent-Length: " +
         std::to_string(length) + "\r\nContent-Type: " + type + "\r\n\r\n";
}

// Builds the expected 206 header for bytes first to last of a file of size bytes, with both ends
// inclusive, so the length is last - first + 1. For 100-199 of 1000 that gives 100 and "bytes
// 100-199/1000". last must not be below first, or the size_t subtraction wraps.
std::string partial_header(size_t first, size_t last, size_t size,
                           const char* type) {
  return "HTTP/1.0 206 Partial Content\r\nAccept-Ranges: bytes\r\n"
         "Server: Varnel \r\nConnection: Close\r\nContent-Length: " +
         std::to_string(last - first + 1) + "\r\nContent-Range: bytes " +
         std::to_string(first) + "-" + std::to_string(last) + "/" +
         std::to_string(size) + "\r\nContent-Type: " + type + "\r\n\r\n";
}

// Returns n bytes that cycle through "0123456789", so byte i is '0' + i % 10 and any range can be
// checked against a substr of the same string. With 1000 it gives the body of thousand.bin.
std::string digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += static_cast<char>('0' + i % 10);
  return s;
}

// Each test gets a freshly started server holding a.txt (6 bytes) and thousand.bin (1000 digits).
// TearDown expects exit code 0 from the stop, so a request that brings the server down also fails
// the test.
class StaticFiles : public testing::Test {
 protected:
  void SetUp() override {
    server.put("htdocs/a.txt", "hello\n");
    server.put("htdocs/thousand.bin", digits(1000));
    ASSERT_TRUE(server.start());
  }
  void TearDown() override { EXPECT_EQ(0, server.stop()); }
  CTestServer server;
};

TEST_F(StaticFiles, AnswersAFileWithTheExactHeader) {
  EXPECT_EQ(ok_header(6, "text/plain") + "hello\n", server.get("/a.txt"));
}

TEST_F(StaticFiles, AnswersRangesAsTheByteRulesSay) {
  struct Case { const char* range; std::string answer; };
  const std::string body = digits(1000);
  const char* type = "text/plain";
  // An end past the file is cut to 999, and "bytes=0-" is expected as a plain 200 with the whole
  // body. The form "-500" is expected as bytes 0 to 500, which is 501 bytes. With two ranges, only
  // the first is expected in the answer.
  const Case cases[] = {
      {"bytes=100-199", partial_header(100, 199, 1000, type) + body.substr(100, 100)},
      {"bytes=900-", partial_header(900, 999, 1000, type) + body.substr(900)},
      {"bytes=900-5000", partial_header(900, 999, 1000, type) + body.substr(900)},
      {"bytes=0-0", partial_header(0, 0, 1000, type) + body.substr(0, 1)},
      {"bytes=0-", ok_header(1000, type) + body},
      {"bytes=-500", partial_header(0, 500, 1000, type) + body.substr(0, 501)},
      {"bytes=0-99,200-299", partial_header(0, 99, 1000, type) + body.substr(0, 100)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.answer,
              server.request("GET /thousand.bin HTTP/1.0\r\nRange: " +
                             std::string(c.range) + "\r\n\r\n"))
        << c.range;
  }
}

// Bodies of a few kilobytes go out with the header in one send, longer ones
// behind it from the file; files past some hundred kilobytes are not kept
// open. Every size and range gives the same bytes.
TEST_F(StaticFiles, AnswersSmallAndLargeBodiesAlike) {
  const char* type = "text/plain";
  // 16384 and 16385 lie one byte apart on either side of a 16 KiB cut, and 300000 lies far past
  // it. Each size is checked whole and at three ranges: all of it, all but byte 0, and the last
  // 100 bytes.
  for (size_t size : {size_t{16384}, size_t{16385}, size_t{300000}}) {
    const std::string body = digits(size);
    server.put("htdocs/f.txt", body);
    EXPECT_EQ(ok_header(size, type) + body, server.get("/f.txt")) << size;
    // Unlike "bytes=0-" above, the explicit range (0, size-1) for the whole file is expected as a
    // 206 carrying the full Content-Range.
    for (std::pair<size_t, size_t> range :
         {std::make_pair(size_t{0}, size - 1), std::make_pair(size_t{1}, size - 1),
          std::make_pair(size - 100, size - 1)}) {
      std::string spec = "bytes=" + std::to_string(range.first) + "-" +
                         std::to_string(range.second);
      EXPECT_EQ(partial_header(range.first, range.second, size, type) +
                    body.substr(range.first, range.second - range.first + 1),
                server.request("GET /f.txt HTTP/1.0\r\nRange: " + spec +
                               "\r\n\r\n"))
          << size << " " << spec;
    }
  }
}

TEST_F(StaticFiles, RefusesRangesTheFileCannotSatisfy) {
  const std::string refused =
      "HTTP/1.0 416 Requested Range Not Satisfiable\r\nAccept-Ranges: bytes\r\n"
      "Server: Varnel \r\nConnection: Close\r\nContent-Length: 0\r\n"
      "Content-Range: bytes */1000\r\nContent-Type: text/plain\r\n\r\n";
  for (const char* range : {"bytes=1000-", "bytes=1000-1001", "bytes=500-100",
                            "bytes=3000000000-"}) {
    EXPECT_EQ(refused, server.request("GET /thousand.bin HTTP/1.0\r\nRange: " +
                                      std::string(range) + "\r\n\r\n"))
        << range;
  }
}

// HEAD is expected to get the same bytes as GET, body included.
TEST_F(StaticFiles, AnswersHeadWithTheBodyToo) {
  EXPECT_EQ(ok_header(6, "text/plain") + "hello\n",
            server.request("HEAD /a.txt HTTP/1.0\r\n\r\n"));
}

TEST_F(StaticFiles, AnswersMissingFilesWithTheNotFoundPage) {
  EXPECT_EQ(NOT_FOUND, server.get("/missing.txt"));
}

TEST_F(StaticFiles, AnswersAnEmptyFileWithNoBody) {
  // An empty file gives "Content-Length: 0" and nothing after the blank line.
  server.put("htdocs/empty.txt", "");
  EXPECT_EQ(ok_header(0, "text/plain"), server.get("/empty.txt"));
}

// both/ holds index.htm and index.jss, and the .htm is expected, so it comes first in the index
// order. A folder is served with or without its trailing slash, and bare/ has no index file, so it
// gets the 404.
TEST_F(StaticFiles, AnswersFoldersWithTheirFirstIndexFile) {
  server.put("htdocs/both/index.htm", "htm");
  server.put("htdocs/both/index.jss", "jss");
  server.put("htdocs/index.html", "<p>root</p>");
  server.put("htdocs/bare/file.txt", "x");
  EXPECT_EQ(ok_header(3, "text/html") + "htm", server.get("/both"));
  EXPECT_EQ(ok_header(3, "text/html") + "htm", server.get("/both/"));
  EXPECT_EQ(ok_header(11, "text/html") + "<p>root</p>", server.get("/"));
  EXPECT_EQ(NOT_FOUND, server.get("/bare/"));
  // An empty first line asks for the root.
  EXPECT_EQ(ok_header(11, "text/html") + "<p>root</p>",
            server.request("\r\n"));
}

// The server may keep a small file open between requests; every change
// must show in the very next answer all the same.
TEST_F(StaticFiles, AnswersAChangedFileAfreshAtOnce) {
  // Each file is read twice before any change, so a handle the server keeps would already be in
  // place. Then an in-place edit, a longer rewrite, a replacement by rename, a range on the
  // renamed file, a removal and a re-creation must each show in the very next answer.
  const std::filesystem::path htdocs =
      std::filesystem::path(server.dir()) / "htdocs";
  server.put("htdocs/index.html", "<p>one</p>");
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(ok_header(6, "text/plain") + "hello\n", server.get("/a.txt"));
    EXPECT_EQ(ok_header(10, "text/html") + "<p>one</p>", server.get("/"));
  }
  server.put("htdocs/a.txt", "HELLO\n");
  EXPECT_EQ(ok_header(6, "text/plain") + "HELLO\n", server.get("/a.txt"));
  server.put("htdocs/a.txt", "longer now\n");
  EXPECT_EQ(ok_header(11, "text/plain") + "longer now\n", server.get("/a.txt"));
  server.put("htdocs/a.new", "renamed\n");
  // The rename puts a different file under the old name, so an answer read through a handle kept
  // on the old file would show the old bytes.
  std::filesystem::rename(htdocs / "a.new", htdocs / "a.txt");
  EXPECT_EQ(ok_header(8, "text/plain") + "renamed\n", server.get("/a.txt"));
  EXPECT_EQ(partial_header(2, 4, 8, "text/plain") + "nam",
            server.request("GET /a.txt HTTP/1.0\r\nRange: bytes=2-4\r\n\r\n"));
  std::filesystem::remove(htdocs / "a.txt");
  EXPECT_EQ(NOT_FOUND, server.get("/a.txt"));
  server.put("htdocs/a.txt", "back\n");
  EXPECT_EQ(ok_header(5, "text/plain") + "back\n", server.get("/a.txt"));
  server.put("htdocs/i.new", "<p>two!</p>");
  std::filesystem::rename(htdocs / "i.new", htdocs / "index.html");
  EXPECT_EQ(ok_header(11, "text/html") + "<p>two!</p>", server.get("/"));
}

// A name missing from htdocs is looked up under skin/default. a.txt exists in both, and the htdocs
// copy is expected; the skin's folder sub is not served.
TEST_F(StaticFiles, FallsBackToTheSkinFolder) {
  server.put("skin/default/only.css", "q{}");
  server.put("skin/default/a.txt", "skin copy");
  server.put("skin/default/list.m3u", "a.mp3");
  server.put("skin/default/sub/x.txt", "x");
  EXPECT_EQ(ok_header(3, "text/css") + "q{}", server.get("/only.css"));
  EXPECT_EQ(ok_header(6, "text/plain") + "hello\n", server.get("/a.txt"));
  // A playlist of the skin folder is an ordinary file.
  EXPECT_EQ(ok_header(5, "text/plain") + "a.mp3", server.get("/list.m3u"));
  EXPECT_EQ(NOT_FOUND, server.get("/sub"));
}

// The first five targets get no bytes at all before the close. An action that climbs with ".." or
// names a drive gets the 404 instead.
TEST_F(StaticFiles, ClosesPlaylistsAndOtherScriptKindsWithoutAnAnswer) {
  server.put("htdocs/list.m3u", "a.mp3");
  server.put("htdocs/tool.exe", "MZ");
  server.put("htdocs/run.cgi", "#!");
  server.put("htdocs/page.jssx", "x");
  server.put("htdocs/music/index.html", "x");
  // The skin of this program folder has no play.jss and no menu.jss.
  for (const char* target : {"/list.m3u", "/tool.exe", "/run.cgi",
                             "/a.txt?action=play.jss", "/music/?sort=1"}) {
    EXPECT_EQ("", server.get(target)) << target;
  }
  EXPECT_EQ(NOT_FOUND, server.get("/a.txt?action=../x.jss"));
  EXPECT_EQ(NOT_FOUND, server.get("/a.txt?action=C:x.jss"));
}

// The page runs whole whatever the size of the file that was asked for,
// with the query "url=" and that file's path.
TEST_F(StaticFiles, RunsTheSkinPageThatActionNames) {
  server.put("htdocs/music/a.mp3", "ID3");
  server.put("skin/default/play.jss",
             "<? print(_SERVER.QUERY_STRING); ?> played whole");
  server.put("skin/default/only.css", "q{}");
  // The page sees the query "url=" followed only by the asked path, whatever other parameters came
  // with it. The third target shows that the asked file may itself come from the skin.
  for (const char* target : {"/music/a.mp3?action=play.jss",
                             "/music/a.mp3?x=1&action=play.jss",
                             "/only.css?action=play.jss"}) {
    std::string answer = server.get(target);
    std::string path(target);
    // Cuts the target at '?' to get the path the page should report.
    path.resize(path.find('?'));
    EXPECT_EQ("url=" + path + " played whole",
              answer.substr(answer.find("\r\n\r\n") + 4))
        << target;
  }
}

TEST_F(StaticFiles, RefusesPathsOutsideTheDocumentRoot) {
  server.put("secret.txt", "secret");
  // Plain, percent-encoded, doubly encoded, backslash, drive-letter and "-.-" forms of a path
  // outside htdocs must all get the 404. secret.txt sits in the server folder beside htdocs.
  for (const char* target :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/%252e%252e/secret.txt",
        "/a/..%5csecret.txt", "/C:/secret.txt", "/-.-http://127.0.0.1/"}) {
    EXPECT_EQ(NOT_FOUND, server.get(target)) << target;
  }
}

TEST_F(StaticFiles, AnswersLongCookieLinesAndIgnoresOtherHeaders) {
  // A 100000-byte Cookie line, an unknown header and a lower-case header name must leave the
  // answer unchanged.
  std::string request = "GET /a.txt HTTP/1.1\r\nHost: x\r\nCookie: " +
                        std::string(100000, 'c') +
                        "\r\nX-Unknown: 1\r\nuser-agent: t\r\n\r\n";
  EXPECT_EQ(ok_header(6, "text/plain") + "hello\n", server.request(request));
}

TEST_F(StaticFiles, ClosesRequestsWithoutAMethodUnanswered) {
  // A lower-case method gets no answer. So does a request whose headers never end with the blank
  // line.
  EXPECT_EQ("", server.request("get /a.txt HTTP/1.0\r\n\r\n"));
  EXPECT_EQ("", server.request("GET /a.txt HTTP/1.0\r\nHost: x\r\n"));
}

// With the default document root "/", only the skin folder answers: the
// joined paths begin with two separators and the root itself is no folder.
TEST(DefaultDocumentRoot, ServesNothingOfTheFileSystem) {
  CTestServer server;
  // The written config gives only the port and flag_auto_detect, so the document root stays at its
  // default of "/".
  server.write_config("server_port " + std::to_string(server.port()) +
                      "\nflag_auto_detect false\n");
  server.put("skin/default/only.css", "q{}");
  ASSERT_TRUE(server.start());
  // Each target names a real system path or the root itself, and all must get the 404, while
  // only.css from the skin still answers with its 200.
  for (const char* target : {"/", "/etc/passwd", "/etc/", "/proc/self/environ",
                             "//etc/passwd", "/\\etc/passwd", "/tmp"}) {
    EXPECT_EQ(NOT_FOUND, server.get(target)) << target;
  }
  EXPECT_EQ(ok_header(3, "text/css") + "q{}", server.get("/only.css"));
  EXPECT_EQ(0, server.stop());
}

}  // namespace
