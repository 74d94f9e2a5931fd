// Open descriptors of static files kept for their next request: on a small
// file the open, fstat and close cost more than the rest of the answer.
// A descriptor serves only while the file at its path keeps the identity
// it was opened with, so a file edited, replaced or deleted reads afresh.
#ifndef HTTP_FILE_CACHE_H
#define HTTP_FILE_CACHE_H

#include <stdint.h>

#include "platform/platform.h"

// Files kept open at most, and the largest kept: a bigger file's open is
// small beside its sending, and a deleted file kept open still holds its
// disk space until it is dropped.
const int FILE_CACHE_SLOTS = 32;
const int64_t FILE_CACHE_MAX_BYTES = 256 * 1024;

// A descriptor lent by file_cache_open; give it back with file_cache_release.
struct file_handle {
  int fd;
  int64_t size;  // of the file as opened or as id gave it
  int slot;      // -1: a descriptor of its own, closed at the release
};

// A descriptor of path for reading, from position 0 on through offsets
// only (plat_read_at, plat_send_file): it may be shared by other threads.
// id is the identity the caller just found at path; the kept descriptor
// serves when it matches, otherwise the file is opened anew and kept when
// its open identity is id. 0, or -1 when the file cannot be opened.
int file_cache_open(const char* path, const plat_file_id& id, file_handle* out);

// Gives the descriptor back: a kept one stays open for the next request,
// unless it was replaced or dropped meanwhile; one of its own is closed.
void file_cache_release(const file_handle& h);

// Closes every kept descriptor; those still lent are closed at their
// release. At the stop, so that no descriptor outlives the server.
void file_cache_close_all();

// Descriptors kept open now, lent ones included.
int file_cache_count();

#endif
