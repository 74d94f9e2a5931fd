// The life of the server: start-up, the listener with its three accept
// threads, and the orderly stop with the final clean-up.
#ifndef SERVER_SERVER_H
#define SERVER_SERVER_H

#include "platform/platform.h"
#include "text/text.h"

// Threads that may run pages get a fixed stack, whatever ulimit says.
const size_t PAGE_THREAD_STACK_BYTES = 16u << 20;

// The exit code of a stop whose clean-up could not write every database
// or the catalog.
const int EXIT_NOT_ALL_SAVED = 1;

// The server thread: start-up, settings, the listener, clean-up. Ends the
// process with the code -1 (255 where codes are one byte) when
// document_root does not exist. Answers server_cleanup's result.
int server_thread();
// Program folder as the current folder, the work folder emptied or made,
// the session table made.
int server_init();
// Listens on server_port with three accept threads and returns when they
// have ended (at once when the socket cannot be made, bound or listened,
// after saying on stderr that it does not serve). Once it listens, and
// only when VARNEL_SERVING_FROM names the program folder, it says so on
// stdout: "Serving http://127.0.0.1:PORT/ from FOLDER (Ctrl-C stops)".
void run_listener();
// Releases the keys, writes the catalog and the databases, frees the
// sessions. 0, or -1 when a database or the catalog could not be written
// (the standard error stream names each).
int server_cleanup();
// Starts server_thread on a thread of its own. 0 or -1.
int start_server();
// Stops accepting, lets each request in hand finish and returns when the
// server thread has cleaned up.
void stop_server();
// The process's exit code once the server has stopped: 0, or
// EXIT_NOT_ALL_SAVED when its clean-up lost something it could not write.
int server_exit_code();

#endif
