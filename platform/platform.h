// Platform layer: the few system services the server needs, as plain
// functions with status results. Server logic stays out of here.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

// ---- sockets --------------------------------------------------------------

typedef int plat_socket;
// A descriptor on which every call fails: the "no client" socket.
const plat_socket PLAT_NO_SOCKET = -1;

int plat_socket_startup();  // nothing to do on this platform; 0
void plat_socket_cleanup();

// An IPv4 stream socket, or PLAT_NO_SOCKET with errno set.
plat_socket plat_tcp_socket();
// SO_REUSEADDR = 1. 0 or -1.
int plat_set_reuse_addr(plat_socket s);
// Binds to INADDR_ANY and the port (taken as a 16-bit number). 0 or -1.
int plat_bind_any(plat_socket s, int port);
int plat_listen(plat_socket s, int backlog);
// Next connection, or PLAT_NO_SOCKET (errno set) when the wait failed.
// It starts with the listening socket's receive and send time-outs.
plat_socket plat_accept(plat_socket s);
// Bytes received, 0 when the peer closed, -1 on failure or time-out.
int plat_recv(plat_socket s, void* buf, int len);
// As plat_recv, but leaves the bytes in the socket.
int plat_recv_peek(plat_socket s, void* buf, int len);
// Bounds the next blocking receives to timeout_ms (at least 1). 0 or -1.
int plat_set_recv_timeout(plat_socket s, int timeout_ms);
// Bounds the sends on the socket (at least 1 ms; set on a listening
// socket, its connections start with it): a send fails with ETIMEDOUT
// once the peer has taken none of the bytes waiting for it for timeout_ms,
// counted across calls from the last bytes it was seen to take, however
// much the system's own buffers still accept meanwhile. Taken means
// acknowledged by the peer: on Linux what the socket's queue shows; on
// Windows, which shows no such thing, bytes its send buffer (kept small
// for this) takes. A slow peer that takes a little now and then is never
// cut, and no call waits much more than a second past the moment. The
// sending side is then shut down, so every later send fails at once. The
// count is kept per thread: the sends of one connection come from one
// thread. 0 or -1.
int plat_set_send_timeout(plat_socket s, int timeout_ms);
// Sends all len bytes, waiting while the peer takes them (see
// plat_set_send_timeout): len, or -1 on failure or time-out, some bytes
// perhaps sent. Never raises SIGPIPE. more = 1 tells the system that
// further bytes follow at once, so a header and its body share packets.
int plat_send(plat_socket s, const void* buf, int len, int more = 0);
// Sends count bytes of the open file fd from *offset, advancing *offset
// past every byte sent, waiting as plat_send does. The bytes sent (fewer
// than count only at the file's end, 0 there), or -1 on failure or
// time-out (errno EINVAL or ENOSYS, with nothing sent, when the file
// cannot be sent this way).
long plat_send_file(plat_socket s, int fd, int64_t* offset, long count);
int plat_shutdown_both(plat_socket s);
// The local (own) or peer address of a connected socket as dotted text
// (16 bytes) and its port. 0 or -1.
int plat_local_address(plat_socket s, char* address, int* port);
int plat_peer_address(plat_socket s, char* address, int* port);
int plat_close_socket(plat_socket s);

// ---- threads --------------------------------------------------------------

struct plat_thread {
  unsigned long handle;
};
// Starts fn(arg) on a new thread with the given stack size. 0 or -1.
int plat_thread_start(plat_thread* t, void (*fn)(void*), void* arg,
                      size_t stack_bytes);
// Waits for the thread to end. 0 or -1.
int plat_thread_join(plat_thread* t);
// Runs fn as this thread's last work, while its thread-local values are
// whole; the same fn again adds nothing. 0, or -1 past four. On Windows
// only the threads of plat_thread_start run it: under mingw a
// thread_local's destructor runs after the thread's storage is freed.
int plat_at_thread_end(void (*fn)());
void plat_sleep_ms(int ms);
// Bytes of the calling thread's stack left below the caller's frame.
size_t plat_stack_left();
// Milliseconds of a clock that only goes forward.
int64_t plat_monotonic_ms();

// ---- files ----------------------------------------------------------------
// Every path call below turns "\" into "/" first, and fails for a path that
// begins with two separators (a network location elsewhere).

// A file's identity: while its device, inode, size, modification and change
// times stay the same, a descriptor opened on its path earlier still reads the
// file that the path names. known is 0 where the system gives none; such
// a file is never kept open (on Windows an open handle would lock it).
struct plat_file_id {
  uint64_t device;
  uint64_t inode;
  int64_t size;
  int64_t mtime_ns;
  int64_t ctime_ns;  // moves with a change of permissions too
  int known;
};

// Read-only: the descriptor, or -1. Folders are not files to open, as on
// Windows. *size and *id, when given, receive the open file's size and
// identity.
int plat_open_read(const char* path, int64_t* size = nullptr,
                   plat_file_id* id = nullptr);
// Write-only, created with mode 0600 when missing, emptied when present.
int plat_open_write_trunc(const char* path);
// Write-only at the end, created with mode 0600 when missing.
int plat_open_append(const char* path);
int plat_read(int fd, void* buf, int len);
// Reads at offset without using or moving the file position, so threads
// may share the descriptor. Bytes read, 0 at the end, or -1.
int plat_read_at(int fd, void* buf, int len, int64_t offset);
int plat_write(int fd, const void* buf, int len);
// New position, or -1. whence as lseek's.
int64_t plat_seek(int fd, int64_t offset, int whence);
int plat_close(int fd);

struct plat_stat_info {
  uint32_t mode;  // file type and permission bits
  int64_t size;
  int64_t mtime;  // seconds since 1970, UTC
};
int plat_stat(const char* path, plat_stat_info* out);  // 0 or -1
int plat_mkdir(const char* path);                       // 0 or -1
int plat_rmdir(const char* path);
int plat_unlink(const char* path);
// Fails, as on Windows, when the target exists.
int plat_rename(const char* from, const char* to);
// 0 when the path exists, -1 otherwise. *id, when given, receives the
// identity of what is there.
int plat_access_exists(const char* path, plat_file_id* id = nullptr);

// Safe saves. Each answers 0, or -1 with errno set.
// Flushes the open file's bytes to the disk.
int plat_sync_file(int fd);
// Flushes the folder's entries (new names, renames) to the disk where the
// system keeps them apart from the files; elsewhere nothing is left to do.
int plat_sync_folder(const char* path);
// Renames from over to, replacing to in one step when it exists.
int plat_replace_file(const char* from, const char* to);
// Makes to a second name of the file from; to must not exist. Where the
// file system has no such names, a copy flushed to the disk is made.
int plat_link_or_copy(const char* from, const char* to);

// The file search that the file and folder tests use. A path naming the
// root folder or ending in a separator finds nothing. "*" and "?" count in
// the last part only: that one folder is read, "." and ".." never match,
// and the first match in byte order of the names decides. *id, when
// given, receives the identity of a file found by its own name (a match
// of a pattern is not the file the path names: it gets none).
// *other_name, when given, is 1 when the system found the entry under a
// name other than the last part as written, letter case aside: Windows
// also finds a name by its short 8.3 form ("LONG~2MA.JSS" for
// "longpagename.jss") and without the dots and blanks that end it. 0 for
// a pattern's match, and always on POSIX.
enum { PLAT_FOUND_NONE = 0, PLAT_FOUND_FILE = 1, PLAT_FOUND_DIR = 2 };
int plat_find_first(const char* path, plat_file_id* id = nullptr,
                    int* other_name = nullptr);

// 1 when the system opens the path part (len bytes, no separator) under a
// shorter name than written: Windows drops the dots and blanks that end a
// part, so "p.jss." and "p.jss " open "p.jss", "dir./p" opens "dir/p", and
// "." names the folder before it. 0 on POSIX, where such a part is a name
// of its own.
int plat_part_loses_ending(const char* part, size_t len);

// Folder listing over a pattern of the form "folder/*" (or any "*" and "?"
// pattern in the last segment).
struct plat_dir;
// The enumeration, or nullptr (errno set) when the folder cannot be read.
plat_dir* plat_dir_open(const char* pattern);
// The next matching name, or nullptr at the end. The pointer stays valid
// until the next call.
const char* plat_dir_next(plat_dir* d);
void plat_dir_close(plat_dir* d);

// ---- process --------------------------------------------------------------

// Path of the program file into buf. Its length, or -1 (errno set).
int plat_program_path(char* buf, int size);
int plat_set_current_dir(const char* path);  // 0 or -1
int plat_host_name(char* buf, int size);     // 0 or -1
// Makes sure descriptors 0 to 2 are open, so no socket is ever 0.
void plat_guard_std_descriptors();
// Ignores SIGPIPE and holds SIGINT, SIGTERM and SIGHUP (the stop signals)
// for plat_wait_stop_signal.
// Call before starting any thread.
void plat_init_signals();
// Blocks until a stop signal arrives.
void plat_wait_stop_signal();
// Ends the process at once with the code, running no destructor.
[[noreturn]] void plat_exit_now(int code);

// Runs "/bin/sh -c command" in folder (the server's own current folder is
// left alone) and waits for it to end. The child gets the server's
// environment, SIGPIPE at its default and no blocked signals. The shell's
// exit code, 128 + the signal that ended it, or -1 when it could not run.
// When *give_up_at_ms (plat_monotonic_ms time; 0 for never) comes while the
// command still runs, the command and every process it started are killed
// and the result is -1, so a stop never waits on a command without end.
int plat_run_command(const char* command, const char* folder,
                     const std::atomic<int64_t>* give_up_at_ms = nullptr);

// Fills buf with bytes from the system's secure random source. 0 or -1.
int plat_random_bytes(void* buf, size_t n);

// ---- run-time library with Windows' results ---------------------------------

// 32-bit atoi, strtol and strtoul: clamp as the 32-bit functions do.
int32_t plat_atoi(const char* s);
int32_t plat_strtol(const char* s, char** end, int base);
uint32_t plat_strtoul(const char* s, char** end, int base);
// Case-blind comparison in the "C" locale.
int plat_stricmp(const char* a, const char* b);
int plat_strnicmp(const char* a, const char* b, size_t n);
// The per-thread generator: state starts at 1 on every thread.
void plat_srand(uint32_t seed);
int plat_rand();
// Seconds west of UTC of local standard time.
long plat_timezone_seconds();
// strftime writing %c, %x and %X in the "C" locale's Windows forms.
size_t plat_strftime(char* buf, size_t size, const char* fmt,
                     const struct tm* t);

// ---- datagrams and addresses -------------------------------------------------

// An IPv4 datagram socket, or PLAT_NO_SOCKET with errno set.
plat_socket plat_udp_socket();
// Sends one datagram to the dotted IPv4 address and port. Bytes sent or -1.
int plat_send_to(plat_socket s, const void* buf, int len, const char* address,
                 int port);
// Receives one datagram of at most len bytes. Its length, or -1 on failure
// or time-out; a datagram longer than len fails too, as on Windows, rather
// than arriving cut.
int plat_recv_from(plat_socket s, void* buf, int len);
// The first IPv4 address of a host name, dotted into address (16 bytes).
// 0 or -1.
int plat_host_address(const char* name, char* address);

// ---- desktop ---------------------------------------------------------------

// The single-instance lock of the given name: per user, and dropped by the
// system when the process ends, even by a crash. VARNEL_INSTANCE_LOCK, when
// set, is the path of the lock file instead, so tests can run a server
// beside another one.
struct plat_instance {
  int fd = -1;
  // Where the lock is, for the user (the file's path; the mutex's name on
  // Windows); cut to fit. Set by plat_instance_lock whatever its result.
  char path[4096] = "";
};
enum { PLAT_INSTANCE_OWNED = 0, PLAT_INSTANCE_TAKEN = 1 };
// PLAT_INSTANCE_OWNED, PLAT_INSTANCE_TAKEN when another process holds it,
// or -1 with errno set when the lock cannot be made.
int plat_instance_lock(const char* name, plat_instance* lock);
void plat_instance_unlock(plat_instance* lock);

// The port of a listening IPv4 TCP socket of this process, or -1 when
// there is none.
int plat_own_listening_port();
// Opens the URL in the desktop's browser and returns at once; only where a
// display is present and xdg-open exists, and never when VARNEL_NO_BROWSER
// is set. 0 when the browser was asked, -1 otherwise.
int plat_open_browser(const char* url);

#endif
