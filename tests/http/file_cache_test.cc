// The kept descriptors of static files: reuse while a file is unchanged,
// fresh reads after an edit, a replacement or a deletion, the bound on
// what is kept, and descriptors still lent when others replace or close.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/file_cache.h"
#include "platform/platform.h"
#include "tests/support/platform_kind.h"
#include "tests/support/temp_dir.h"

namespace {

class FileCache : public testing::Test {
 protected:
  void SetUp() override {
    base = enter_fresh_temp_dir();
    file_cache_close_all();
  }
  void TearDown() override {
    file_cache_close_all();
    leave_and_remove_temp_dir();
  }

  // The path's identity as the resolution finds it, then the descriptor.
  file_handle open(const std::string& name) {
    std::string path = base + "/" + name;
    plat_file_id id;
    EXPECT_EQ(PLAT_FOUND_FILE, plat_find_first(path.c_str(), &id)) << name;
    file_handle h = {-1, -1, -1};
    EXPECT_EQ(0, file_cache_open(path.c_str(), id, &h)) << name;
    return h;
  }
  static std::string read_all(const file_handle& h) {
    std::string bytes(static_cast<size_t>(h.size), '\0');
    int n = plat_read_at(h.fd, &bytes[0], static_cast<int>(bytes.size()), 0);
    return n < 0 ? "(read failed)" : bytes.substr(0, static_cast<size_t>(n));
  }
  // Opens, reads and gives back.
  std::string fetch(const std::string& name) {
    file_handle h = open(name);
    std::string bytes = read_all(h);
    file_cache_release(h);
    return bytes;
  }
  std::string base;
};

TEST_F(FileCache, KeepsAnUnchangedFileOpenForTheNextRequest) {
  write_file("a.txt", "hello");
  file_handle first = open("a.txt");
  file_cache_release(first);
  file_handle second = open("a.txt");
  EXPECT_EQ("hello", read_all(second));
  EXPECT_EQ(5, second.size);
  file_cache_release(second);
  if (TEST_ON_WINDOWS) {
    // No identity there: an open handle would lock the user's file.
    EXPECT_EQ(-1, second.slot);
    EXPECT_EQ(0, file_cache_count());
    return;
  }
  EXPECT_EQ(first.fd, second.fd);
  EXPECT_GE(second.slot, 0);
  EXPECT_EQ(1, file_cache_count());
}

TEST_F(FileCache, ReadsAFileAfreshOnceItChanged) {
  struct Case { const char* change; void (*apply)(); const char* bytes; };
  const Case cases[] = {
      {"rewritten, same size", [] { write_file("a.txt", "HELLO"); }, "HELLO"},
      {"rewritten, longer", [] { write_file("a.txt", "hello again"); },
       "hello again"},
      {"replaced by a rename",
       [] {
         write_file("a.new", "renamed");
         std::filesystem::rename("a.new", "a.txt");
       },
       "renamed"},
      {"deleted and made anew",
       [] {
         std::filesystem::remove("a.txt");
         write_file("a.txt", "new one");
       },
       "new one"},
  };
  write_file("a.txt", "hello");
  EXPECT_EQ("hello", fetch("a.txt"));
  for (const Case& c : cases) {
    c.apply();
    EXPECT_EQ(c.bytes, fetch("a.txt")) << c.change;
  }
  EXPECT_LE(file_cache_count(), 1);
}

// The open that a kept descriptor stands for might now be refused.
TEST_F(FileCache, OpensAgainOnceThePermissionsChanged) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "nothing is kept open on Windows";
  write_file("a.txt", "hello");
  file_handle first = open("a.txt");
  std::filesystem::permissions("a.txt", std::filesystem::perms::owner_read);
  file_handle second = open("a.txt");
  EXPECT_NE(first.fd, second.fd);
  EXPECT_EQ("hello", read_all(second));
  file_cache_release(first);
  file_cache_release(second);
}

TEST_F(FileCache, KeepsAReplacedFileReadableForWhoeverStillReadsIt) {
  // Nothing is kept open there, and an open file cannot be renamed over.
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "nothing is kept open on Windows";
  write_file("a.txt", "old");
  file_handle old_one = open("a.txt");
  write_file("a.new", "newer");
  std::filesystem::rename("a.new", "a.txt");
  file_handle new_one = open("a.txt");
  EXPECT_EQ("newer", read_all(new_one));
  EXPECT_EQ("old", read_all(old_one));
  file_cache_release(new_one);
  file_cache_release(old_one);
  EXPECT_EQ("newer", fetch("a.txt"));
  EXPECT_EQ(1, file_cache_count());
}

TEST_F(FileCache, KeepsNoMoreThanItsSlotsNorLargeFiles) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "nothing is kept open on Windows";
  write_file("big.bin", std::string(FILE_CACHE_MAX_BYTES + 1, 'b'));
  file_handle big = open("big.bin");
  EXPECT_EQ(-1, big.slot);
  file_cache_release(big);
  EXPECT_EQ(0, file_cache_count());

  const int files = FILE_CACHE_SLOTS + 4;
  for (int i = 0; i < files; i++) {
    std::string name = "f" + std::to_string(i);
    write_file(name, name);
    EXPECT_EQ(name, fetch(name));
  }
  EXPECT_EQ(FILE_CACHE_SLOTS, file_cache_count());
  // The oldest were closed to make room; they open again.
  EXPECT_EQ("f0", fetch("f0"));
  EXPECT_EQ(FILE_CACHE_SLOTS, file_cache_count());
}

TEST_F(FileCache, ClosesEveryDescriptorAtTheStopLentOnesAtTheirRelease) {
  if (TEST_ON_WINDOWS) GTEST_SKIP() << "nothing is kept open on Windows";
  std::vector<file_handle> lent;
  for (int i = 0; i <= FILE_CACHE_SLOTS; i++) {
    std::string name = "f" + std::to_string(i);
    write_file(name, name);
    lent.push_back(open(name));
  }
  // Every entry was lent out, so the last file got a descriptor of its own.
  EXPECT_EQ(-1, lent.back().slot);
  file_cache_release(lent.back());
  lent.pop_back();
  // f0 is given back by both its borrowers before the stop.
  file_handle kept = open("f0");
  file_cache_release(kept);
  file_cache_release(lent[0]);
  lent.erase(lent.begin());

  file_cache_close_all();
  char byte;
  EXPECT_EQ(-1, plat_read_at(kept.fd, &byte, 1, 0));
  EXPECT_EQ(FILE_CACHE_SLOTS - 1, file_cache_count());
  for (const file_handle& h : lent) {
    EXPECT_EQ(1, plat_read_at(h.fd, &byte, 1, 0));  // still open for its user
    file_cache_release(h);
  }
  EXPECT_EQ(0, file_cache_count());
}

// Threads fetch more files than there are slots while one keeps replacing
// files: every read must give the bytes of the file asked for, so no
// descriptor is closed or reused under a thread that still reads it.
TEST_F(FileCache, SharesDescriptorsSafelyBetweenThreads) {
  const int files = FILE_CACHE_SLOTS + 8;
  for (int i = 0; i < files; i++) {
    std::string name = "f" + std::to_string(i);
    write_file(name, name);
  }
  std::atomic<int> wrong{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; t++) {
    readers.emplace_back([&, t] {
      for (int k = 0; k < 3000; k++) {
        std::string name = "f" + std::to_string((k * 7 + t) % files);
        std::string path = base + "/" + name;
        plat_file_id id;
        if (plat_find_first(path.c_str(), &id) != PLAT_FOUND_FILE) continue;
        file_handle h;
        if (file_cache_open(path.c_str(), id, &h) != 0) continue;  // mid-rename
        if (read_all(h) != name) wrong++;
        file_cache_release(h);
      }
    });
  }
  std::thread replacer([&] {
    for (int k = 0; !done.load(); k++) {
      std::string name = "f" + std::to_string(k % files);
      write_file(base + "/tmp", name);
      std::error_code failed;  // a rename refused under Wine is no fault here
      std::filesystem::rename(base + "/tmp", base + "/" + name, failed);
    }
  });
  for (std::thread& r : readers) r.join();
  done = true;
  replacer.join();
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
