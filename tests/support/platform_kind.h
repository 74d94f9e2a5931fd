// Test support: the platform the tests run on, for the cases whose subject
// differs by design (path rules, name characters, permission bits).
#ifndef TESTS_SUPPORT_PLATFORM_KIND_H
#define TESTS_SUPPORT_PLATFORM_KIND_H

// Set by tests/support/CMakeLists.txt: 1 in the Windows build.
constexpr bool TEST_ON_WINDOWS = VARNEL_TEST_ON_WINDOWS;

#endif
