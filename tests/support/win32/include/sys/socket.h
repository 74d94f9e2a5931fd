// Windows test build: the socket names come from the stand-ins.
#include "tests/support/win32/posix_sockets.h"
