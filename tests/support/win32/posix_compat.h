// Test support on Windows: the few POSIX names the tests use, over the C
// run-time library, so that the same test sources build for both
// platforms. Included first into every test source of the Windows build;
// the socket names come with <sys/socket.h> and its kin (posix_sockets.h).
#ifndef TESTS_SUPPORT_WIN32_POSIX_COMPAT_H
#define TESTS_SUPPORT_WIN32_POSIX_COMPAT_H

#include <direct.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif

// The environment and temporary folders.
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
char* mkdtemp(char* pattern);

// The signal numbers the tests name; the server fixture maps them to the
// Windows ways of ending a program.
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGPIPE
#define SIGPIPE 13
#endif

#ifdef __cplusplus
}
// mkdir with a mode, which Windows has no use for.
inline int mkdir(const char* path, int) { return _mkdir(path); }
#endif

#endif
