// The MP3 tag reader on tags the tests build: version 1 and 1.1 trailers,
// version 2.2, 2.3 and 2.4 tags, and tags cut short or crafted.
#include "pages/mp3_tag.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

using std::string;
using namespace std::string_literals;

string padded(const string& s, size_t n, char fill = '\0') {
  string r = s.substr(0, n);
  r.resize(n, fill);
  return r;
}

string v1_trailer(const string& title, const string& artist,
                  const string& album, const string& year,
                  const string& comment, const string& tail = "\0\x05\x0c"s) {
  return "TAG" + padded(title, 30) + padded(artist, 30) + padded(album, 30) +
         padded(year, 4) + padded(comment, 28) + padded(tail, 3);
}

string be32(uint32_t v) {
  string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}

string syncsafe(uint32_t v) {
  string s(4, '\0');
  for (int i = 0; i < 4; i++)
    s[i] = static_cast<char>((v >> (21 - 7 * i)) & 0x7F);
  return s;
}

// A version 2.x frame; sizes syncsafe for 2.4, plain for 2.3.
string frame(int version, const string& id, const string& content) {
  uint32_t n = static_cast<uint32_t>(content.size());
  return id + (version == 4 ? syncsafe(n) : be32(n)) + string(2, '\0') +
         content;
}

string tag(int version, const string& frames, int flags = 0,
           uint32_t size = 0xFFFFFFFF) {
  if (size == 0xFFFFFFFF) size = static_cast<uint32_t>(frames.size());
  return "ID3" + string(1, static_cast<char>(version)) + string(1, '\0') +
         string(1, static_cast<char>(flags)) + syncsafe(size) + frames;
}

const string AUDIO(300, '\x55');

class Mp3Tag : public testing::Test {
 protected:
  void SetUp() override {
    enter_fresh_temp_dir();
    id3_clear();
  }
  void TearDown() override { leave_and_remove_temp_dir(); }

  int v1(const string& bytes) {
    write_file("t.mp3", bytes);
    id3_clear();
    return read_id3v1("t.mp3");
  }
  int v2(const string& bytes) {
    write_file("t.mp3", bytes);
    id3_clear();
    return read_id3v2("t.mp3");
  }
};

TEST_F(Mp3Tag, Version1Trailer) {
  EXPECT_EQ(0, v1(AUDIO + v1_trailer("Song" + string(26, ' '), "Artist",
                                     "Album", "2001", "Nice")));
  EXPECT_STREQ("Song", id3_title);
  EXPECT_STREQ("Artist", id3_artist);
  EXPECT_STREQ("Album", id3_album);
  EXPECT_STREQ("2001", id3_year);
  EXPECT_STREQ("Nice", id3_comment);
  EXPECT_EQ(1, id3_found);

  // Thirty characters without a NUL; version 1.1's track stays hidden.
  string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  EXPECT_EQ(0,
            v1(v1_trailer(thirty, "", "", "", string(28, 'c'), "\0\x07\x01"s)));
  EXPECT_STREQ(thirty.c_str(), id3_title);
  EXPECT_EQ(string(28, 'c'), id3_comment);

  // Shift_JIS in a trailer arrives as UTF-8.
  EXPECT_EQ(0, v1(v1_trailer("\x82\xA0\x82\xA2", "", "", "", "")));
  EXPECT_STREQ("\xE3\x81\x82\xE3\x81\x84", id3_title);
}

TEST_F(Mp3Tag, Version1Refusals) {
  EXPECT_EQ(-1, read_id3v1("missing.mp3"));
  EXPECT_EQ(-1, v1(string(127, 'x')));  // shorter than a trailer
  EXPECT_EQ(-1, v1(AUDIO + "TAX" + string(125, ' ')));
  EXPECT_EQ(0, id3_found);
}

TEST_F(Mp3Tag, Version24Frames) {
  string frames = frame(4, "TIT2", "\0Title  "s) +
                  frame(4, "TPE1",
                        "\x01\xFF\xFE"
                        "A\0r\0t\0"s) +                    // UTF-16 LE
                  frame(4, "TALB", "\x02\x30\x42\x00 ") +  // UTF-16 BE
                  frame(4, "TYER",
                        "\x03"
                        "1999") +
                  frame(4, "XXXX", string(500, 'x')) +  // skipped
                  frame(4, "COMM",
                        "\x03"
                        "eng"
                        "short\0"s
                        "the comment") +
                  string(20, '\0');  // padding
  EXPECT_EQ(0, v2(tag(4, frames) + AUDIO));
  EXPECT_STREQ("Title", id3_title);
  EXPECT_STREQ("Art", id3_artist);
  EXPECT_STREQ("\xE3\x81\x82", id3_album);
  EXPECT_STREQ("1999", id3_year);
  EXPECT_STREQ("the comment", id3_comment);
}

TEST_F(Mp3Tag, FrameTextEndsAtItsTerminator) {
  struct Case {
    string content;
    const char* title;
  };
  const Case cases[] = {
      {"\0Title  \0junk"s, "Title"},           // blanks before the NUL trail
      {"\0Two\0Values"s, "Two"},               // a second value stays hidden
      {"\x03T\xE3\x81\x82 \0x"s, "T\xE3\x81\x82"},  // UTF-8
      {"\x01\xFF\xFE"
       "A\0 \0\0\0j\0"s,
       "A"},  // a NUL code unit in UTF-16
      {"\x02\0B\0 \0\0\0j"s, "B"},
      {"\0\0Hidden"s, ""},
  };
  for (const Case& c : cases) {
    v2(tag(4, frame(4, "TIT2", c.content)) + AUDIO);
    EXPECT_STREQ(c.title, id3_title) << c.content;
  }
}

TEST_F(Mp3Tag, Version23SizesArePlainNumbers) {
  // 300 bytes: read as a syncsafe number, the walk would lose its place.
  string long_title = "\0"s + string(299, 'T');
  string frames = frame(3, "TIT2", long_title) + frame(3, "TPE1", "\0Who"s) +
                  frame(3, "TCOP",
                        "\0"s
                        "2003") +
                  frame(3, "COMM",
                        "\x01"
                        "eng\xFF\xFE\0\0"s
                        "\xFF\xFE"
                        "h\0i\0"s);
  EXPECT_EQ(0, v2(tag(3, frames) + AUDIO));
  EXPECT_EQ(string(127, 'T'), id3_title);  // the first 128 bytes, cut to fit
  EXPECT_STREQ("Who", id3_artist);
  EXPECT_STREQ("2003", id3_year);
  EXPECT_STREQ("hi", id3_comment);
}

TEST_F(Mp3Tag, Version22FindsNoKnownFrame) {
  string frames = "TT2" + "\0\0\x06"s + "\0Title"s;
  EXPECT_EQ(-1, v2(tag(2, frames) + AUDIO));
  EXPECT_STREQ("", id3_title);
}

TEST_F(Mp3Tag, ExtendedHeaders) {
  string frames = frame(4, "TIT2", "\0Ext"s);
  EXPECT_EQ(0, v2(tag(4, syncsafe(6) + string(2, '\0') + frames, 0x40,
                      6 + frames.size())));
  EXPECT_STREQ("Ext", id3_title);
  EXPECT_EQ(0, v2(tag(4, syncsafe(10) + string(6, '\0') + frames, 0x40,
                      10 + frames.size())));
  EXPECT_STREQ("Ext", id3_title);
  EXPECT_EQ(-1, v2(tag(4, syncsafe(5) + string(2, '\0') + frames, 0x40)));
  // Version 2.3 counts it without its own size field.
  EXPECT_EQ(0, v2(tag(3, be32(6) + string(6, '\0') + frame(3, "TIT2", "\0E3"s),
                      0x40, 10 + 13)));
  EXPECT_STREQ("E3", id3_title);
}

TEST_F(Mp3Tag, CutAndCraftedTags) {
  // A file that is only the header, or no tag at all.
  EXPECT_EQ(-1, v2("ID3\x04"));
  EXPECT_EQ(-1, v2(AUDIO));
  // The first frame header is padding: nothing stored.
  EXPECT_EQ(-1, v2(tag(4, string(20, '\0')) + AUDIO));
  // A frame the file does not hold is cut short: the reading fails, with
  // the fields stored before it kept.
  string frames = frame(4, "TIT2", "\0Kept"s) + "TPE1" + syncsafe(5000) +
                  string(2, '\0') + "\0Lost"s;
  EXPECT_EQ(-1, v2(tag(4, frames)));
  EXPECT_STREQ("Kept", id3_title);
  EXPECT_STREQ("", id3_artist);
  // A huge version 2.3 size takes no room for it, and fails the same way.
  string crafted = frame(3, "TIT2", "\0Ok"s) + "TALB" + be32(0xFFFFFFF0u) +
                   string(2, '\0') + "\0x"s;
  EXPECT_EQ(-1, v2(tag(3, crafted, 0, 0x0FFFFFFF)));
  EXPECT_STREQ("Ok", id3_title);
  EXPECT_STREQ("", id3_album);
  // A known frame counts as found before its content is read.
  EXPECT_EQ(-1, v2(tag(4, "TIT2" + syncsafe(100) + string(2, '\0') + "\0ab"s, 0,
                       110)));
  EXPECT_EQ(1, id3_found);
  // A frame larger than the rest of the tag is read from the file whole.
  EXPECT_EQ(0, v2(tag(4, frame(4, "TIT2", "\0Long title"s) + AUDIO, 0, 5)));
  EXPECT_STREQ("Long title", id3_title);
  // A tag that claims more than the file holds and has no padding runs
  // into the file's end: the next frame header is cut short.
  EXPECT_EQ(-1, v2(tag(4, frame(4, "TIT2", "\0T"s), 0, 1000)));
  // The last bytes of a tag still start a frame header, read past the
  // tag's end: here from zero bytes, which end the walk.
  EXPECT_EQ(0, v2(tag(4, frame(4, "TIT2", "\0T"s) + string(20, '\0'), 0, 15)));
  EXPECT_STREQ("T", id3_title);
}

}  // namespace
