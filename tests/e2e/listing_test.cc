// The shipped skin's folder listing on the real binary: every link it
// makes leads back to its file through the server's two decodings, folders
// come first, and nothing outside the document root is listed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/server_fixture.h"

namespace {

std::string body_of(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "<no header>" + answer : answer.substr(end + 4);
}

std::string shipped(const std::string& relative_path) {
  std::ifstream in(std::string(VARNEL_SITE) + "/" + relative_path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string html_unescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& e : entities) {
    for (size_t at = 0; (at = s.find(e.first, at)) != std::string::npos; at++)
      s.replace(at, strlen(e.first), e.second);
  }
  return s;
}

struct Row {
  std::string kind, href, name, size, date;
};

// The rows of a listing's table, texts unescaped.
std::vector<Row> rows_of(const std::string& page) {
  static const std::regex row(
      "<tr class=\"([a-z]+)\"><td><a href=\"([^\"]*)\">([^<]*)</a></td>"
      "<td class=\"size\">([^<]*)</td><td class=\"date\">([^<]*)</td></tr>\n");
  std::vector<Row> rows;
  for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it) {
    const std::smatch& m = *it;
    rows.push_back({m[1], html_unescape(m[2]), html_unescape(m[3]), m[4], m[5]});
  }
  return rows;
}

const Row* find_row(const std::vector<Row>& rows, const std::string& name) {
  for (const Row& r : rows) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

class Listing : public testing::Test {
 protected:
  void SetUp() override {
    server.put("skin/default/menu.jss", shipped("skin/default/menu.jss"));
    server.put("skin/default/skin.css", shipped("skin/default/skin.css"));
  }
  void TearDown() override { EXPECT_EQ(0, server.stop()); }
  CTestServer server;
};

TEST_F(Listing, LinksLeadBackToEachFileThroughBothDecodings) {
  // Each name breaks a link made the plain way: "+" and "%" by the second
  // decoding, "#" and "?" in the browser's or the server's split of the
  // target, "&" and quotes in the page's markup.
  // Windows names hold no '?', '<', '>' or '"'.
  std::vector<const char*> names;
  for (const char* name : {"a+b.txt", "a%b.txt", "a%41.txt", "a&b.txt",
                           "a#b.txt", "a b.txt", "q?x.txt", "<b>\"&'.txt",
                           "日本語 ファイル.txt", "plain.txt"}) {
    if (!TEST_ON_WINDOWS || !strpbrk(name, "?<>\"")) names.push_back(name);
  }
  const std::string folder = "x+y &#%z 日本";
  for (const char* name : names) {
    server.put(std::string("htdocs/") + name, std::string("bytes of ") + name);
  }
  server.put("htdocs/" + folder + "/in+side%.txt", "inside");
  server.put("htdocs/" + folder + "/deeper/d.txt", "deep");
  ASSERT_TRUE(server.start());

  std::string top = body_of(server.get("/?"));
  EXPECT_NE(std::string::npos, top.find("<h1>Index of /</h1>"));
  std::vector<Row> rows = rows_of(top);
  ASSERT_EQ(names.size() + 1, rows.size()) << top;
  for (const char* name : names) {
    const Row* r = find_row(rows, name);
    ASSERT_NE(nullptr, r) << name;
    std::string bytes = std::string("bytes of ") + name;
    EXPECT_EQ("file", r->kind) << name;
    EXPECT_EQ(std::to_string(bytes.size()), r->size) << name;
    EXPECT_TRUE(std::regex_match(r->date, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d")))
        << r->date;
    EXPECT_EQ(bytes, body_of(server.get(r->href))) << name << " " << r->href;
  }

  // The folder's link lists it, with a way back up, and its links work too.
  const Row* sub = find_row(rows, folder + "/");
  ASSERT_NE(nullptr, sub);
  EXPECT_EQ("folder", sub->kind);
  std::string inner = body_of(server.get(sub->href));
  EXPECT_NE(std::string::npos, inner.find("<h1>Index of /x+y &amp;#%z 日本/</h1>")) << inner;
  std::vector<Row> inner_rows = rows_of(inner);
  ASSERT_EQ(3u, inner_rows.size()) << inner;
  EXPECT_EQ("parent", inner_rows[0].kind);
  EXPECT_EQ("../", inner_rows[0].name);
  EXPECT_NE(std::string::npos,
            body_of(server.get(inner_rows[0].href)).find("<h1>Index of /</h1>"));
  EXPECT_EQ("deeper/", inner_rows[1].name);
  EXPECT_EQ("in+side%.txt", inner_rows[2].name);
  EXPECT_EQ("inside", body_of(server.get(inner_rows[2].href)));
  std::vector<Row> deeper = rows_of(body_of(server.get(inner_rows[1].href)));
  ASSERT_EQ(2u, deeper.size());
  EXPECT_EQ("deep", body_of(server.get(deeper[1].href)));
  EXPECT_NE(std::string::npos,
            body_of(server.get(deeper[0].href)).find("<h1>Index of /x+y &amp;#%z 日本/</h1>"));
}

TEST_F(Listing, PutsFoldersFirstAndUsesTheSkinsStyleSheet) {
  server.put("htdocs/a.txt", "a");
  server.put("htdocs/m/x", "");
  server.put("htdocs/z.txt", "zz");
  server.put("htdocs/B/x", "");
  ASSERT_TRUE(server.start());
  std::string page = body_of(server.get("/?"));
  std::vector<Row> rows = rows_of(page);
  ASSERT_EQ(4u, rows.size()) << page;
  const char* const order[] = {"B/", "m/", "a.txt", "z.txt"};
  for (int i = 0; i < 4; i++) EXPECT_EQ(order[i], rows[i].name);
  EXPECT_EQ("-", rows[0].size);
  EXPECT_EQ("2", rows[3].size);
  EXPECT_NE(std::string::npos, page.find("<link rel=\"stylesheet\" href=\"/skin.css\">"));
  EXPECT_EQ(shipped("skin/default/skin.css"), body_of(server.get("/skin.css")));
}

// A script loop stops after 8192 passes; a folder may hold more entries.
TEST_F(Listing, ListsFoldersLargerThanOneLoopMayRun) {
  const int count = 8200;
  for (int i = 0; i < count; i++) server.put("htdocs/big/f" + std::to_string(i), "");
  server.put("htdocs/big/sub/x", "");
  ASSERT_TRUE(server.start());
  std::vector<Row> rows = rows_of(body_of(server.get("/big/?")));
  ASSERT_EQ(count + 2u, rows.size());
  EXPECT_EQ("sub/", rows[1].name);
  EXPECT_EQ("0", rows.back().size);
}

TEST_F(Listing, ListsNothingOutsideTheDocumentRoot) {
  server.put("htdocs/sub/plain.txt", "y");
  server.put("htdocsX/secret.txt", "s");
  ASSERT_TRUE(server.start());
  // The server's own form of the query lists the folder...
  EXPECT_EQ("plain.txt", rows_of(body_of(server.get("/sub/?"))).at(1).name);
  // ...and a query naming any other folder lists nothing.
  for (const std::string& target :
       {std::string("/sub/?root=/etc"), "/sub/?root=" + server.dir() + "/htdocs/..",
        "/sub/?root=" + server.dir() + "/htdocs/../..",
        "/sub/?root=" + server.dir() + "/htdocs/sub/../..",
        "/sub/?root=" + server.dir() + "/htdocs/sub%5c..%5c..",
        "/sub/?root=" + server.dir() + "/htdocsX", std::string("/sub/?root=")}) {
    std::string refused = server.get(target);
    EXPECT_NE(std::string::npos, refused.find("This folder cannot be listed."))
        << target;
    EXPECT_EQ(std::string::npos, refused.find("<tr class=")) << target;
  }
}

}  // namespace
