// Database file buffers: the reader refills in halves of 8192 bytes, the
// writer writes in halves, so values are copied straight into and out of them.
#include "db/file_buffer.h"

#include <errno.h>
#include <string.h>

#include "platform/platform.h"

void file_reader_start(CDbFileReader* reader, int fd) {
  reader->fd = fd;
  reader->position = 0;
  int got = plat_read(fd, reader->buffer, DB_FILE_BUFFER);
  reader->available = got > 0 ? got : 0;
}

namespace {

// Once the first half is handed out, the second moves down and the file
// refills it.
void refill(CDbFileReader* reader) {
  if (reader->position >= DB_FILE_HALF) {
    memmove(reader->buffer, reader->buffer + DB_FILE_HALF, DB_FILE_HALF);
    reader->position -= DB_FILE_HALF;
    // Only when the buffer ran full can more of the file follow.
    if (reader->fd >= 0 &&
        reader->position + reader->available == DB_FILE_HALF) {
      int got = plat_read(reader->fd, reader->buffer + DB_FILE_HALF,
                          DB_FILE_HALF);
      if (got > 0) reader->available += got;
    }
  }
}

// A write the file takes only in part goes on with the rest, so that a
// full disk fails with the system's own reason. 0, or -1 with errno set.
int write_all(int fd, const char* p, int n) {
  while (n > 0) {
    const int put = plat_write(fd, p, n);
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return -1;
    }
    p += put;
    n -= put;
  }
  return 0;
}

}  // namespace

const char* file_reader_take_slow(CDbFileReader* reader, int32_t n) {
  refill(reader);
  if (static_cast<uint32_t>(reader->available) < static_cast<uint32_t>(n)) {
    file_reader_close(reader);
    return nullptr;
  }
  const char* p = reader->buffer + reader->position;
  reader->position += n;
  reader->available -= n;
  return p;
}

int32_t file_reader_read(CDbFileReader* reader, void* destination, int32_t n) {
  const char* p = file_reader_take(reader, n);
  if (!p) return -1;
  memcpy(destination, p, n);
  refill(reader);
  return 0;
}

int32_t file_reader_at_end(CDbFileReader* reader) {
  if (reader->available > 0 || reader->fd < 0) return 0;
  // Everything read ahead was handed out, so the file's position is just
  // past the last byte taken: one more byte there means the file goes on.
  char more;
  return plat_read(reader->fd, &more, 1) == 0 ? 1 : 0;
}

void file_reader_close(CDbFileReader* reader) {
  if (reader->fd >= 0) plat_close(reader->fd);
  reader->fd = -1;
}

int32_t file_writer_write(CDbFileWriter* writer, const void* source,
                          int32_t n) {
  if (writer->failed) return -1;
  memcpy(writer->buffer + writer->fill, source, n);
  writer->fill += n;
  if (writer->fill >= DB_FILE_HALF) {
    if (write_all(writer->fd, writer->buffer, DB_FILE_HALF) != 0) {
      writer->failed = 1;
      writer->error = errno;
      return -1;
    }
    memmove(writer->buffer, writer->buffer + DB_FILE_HALF,
            writer->fill - DB_FILE_HALF);
    writer->fill -= DB_FILE_HALF;
  }
  return 0;
}

int32_t file_writer_flush(CDbFileWriter* writer) {
  if (writer->failed) return -1;
  if (writer->fill > 0 &&
      write_all(writer->fd, writer->buffer, writer->fill) != 0) {
    writer->failed = 1;
    writer->error = errno;
    return -1;
  }
  writer->fill = 0;
  return 0;
}
