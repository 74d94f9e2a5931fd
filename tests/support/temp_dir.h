// Test support: a fresh temporary folder under TMPDIR for one test, made
// the current folder while the test runs.
#ifndef TESTS_SUPPORT_TEMP_DIR_H
#define TESTS_SUPPORT_TEMP_DIR_H

#include <string>

// Makes a fresh folder, enters it and returns its path.
std::string enter_fresh_temp_dir();
// Goes back to the folder of before and removes the temporary one.
void leave_and_remove_temp_dir();
// Writes bytes to a file of the current folder (or a path), making it anew.
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

#endif
