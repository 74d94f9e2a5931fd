// Platform layer, outbound side: connections this server opens to other
// servers, with waits that are always bounded so a silent peer never holds
// a thread.
#ifndef PLATFORM_OUTBOUND_H
#define PLATFORM_OUTBOUND_H

#include "platform/platform.h"

// What a bounded wait gives when nothing happened within its time.
const int PLAT_TIMED_OUT = -2;

// Looks the host name up (thread-safe; IPv4, the first address) and starts
// a TCP connection to port (taken as a 16-bit number) without waiting. The
// socket, or PLAT_NO_SOCKET when the name does not resolve or no socket can
// be made.
plat_socket plat_connect_start(const char* host, int port);
// Waits at most timeout_ms for the connection started on s: 0 connected
// (later calls on s block as usual), -1 refused or failed, PLAT_TIMED_OUT.
int plat_connect_wait(plat_socket s, int timeout_ms);
// Receives up to len bytes, waiting at most timeout_ms for the first: the
// bytes received, 0 when the peer closed, -1 on failure, PLAT_TIMED_OUT.
int plat_recv_within(plat_socket s, void* buf, int len, int timeout_ms);
// Sends some of the len bytes, waiting at most timeout_ms for room: the
// bytes sent (at least 1), -1 on failure, PLAT_TIMED_OUT. Never raises
// SIGPIPE.
int plat_send_within(plat_socket s, const void* buf, int len, int timeout_ms);

#endif
