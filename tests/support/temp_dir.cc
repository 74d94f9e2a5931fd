// Test support: temporary folders and small file writes for unit tests.
#include "tests/support/temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
// Shared by the enter and leave pair: leave_and_remove_temp_dir goes back to saved_dir and removes
// temp_dir, so a second enter before a leave loses track of the first folder.
std::string saved_dir;
std::string temp_dir;
}  // namespace

std::string enter_fresh_temp_dir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/varnel_test_XXXXXX";
  // mkdtemp replaces the six trailing X's in place, which is why the pattern is passed as the
  // writable data() of a std::string; an unset or empty TMPDIR gives /tmp, and failure ends the
  // run.
  char* made = mkdtemp(pattern.data());
  if (!made) abort();
  temp_dir = made;
  saved_dir = std::filesystem::current_path().string();
  std::filesystem::current_path(temp_dir);
  return temp_dir;
}

void leave_and_remove_temp_dir() {
  std::filesystem::current_path(saved_dir);
  std::error_code ignored;
  // Runs only after the return to saved_dir, so the folder being removed is no longer the current
  // one; any error of the removal is left in ignored.
  std::filesystem::remove_all(temp_dir, ignored);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}
