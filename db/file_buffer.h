// Buffered reading and writing of one database file: one system call per
// 8192 bytes. The record layout is db_file.cc's.
#ifndef DB_FILE_BUFFER_H
#define DB_FILE_BUFFER_H

#include <stdint.h>

const int DB_FILE_BUFFER = 16384;
const int DB_FILE_HALF = 8192;

struct CDbFileReader {
  char buffer[DB_FILE_BUFFER];
  int32_t position = 0;   // next byte to hand out
  int32_t fd = -1;
  int32_t available = 0;  // bytes from position on not yet handed out
};

struct CDbFileWriter {
  char buffer[DB_FILE_BUFFER];
  int32_t fill = 0;  // bytes in use at the start of buffer
  int32_t fd = -1;
  int32_t failed = 0;  // 1 once the file refused bytes; later writes fail
  int32_t error = 0;   // the system's reason (errno) for that failure
};

// Takes the open file and reads the first 16384 bytes ahead.
void file_reader_start(CDbFileReader* reader, int fd);
// 0 after copying the next n (at most 8192) bytes; -1 when fewer are left,
// and the file is then closed.
int32_t file_reader_read(CDbFileReader* reader, void* destination, int32_t n);
// As file_reader_read, without the copy: the n (at most 8192) bytes stay in
// the buffer, valid until the next call. nullptr when fewer are left.
const char* file_reader_take_slow(CDbFileReader* reader, int32_t n);
inline const char* file_reader_take(CDbFileReader* reader, int32_t n) {
  // Most pieces lie in the first half, which needs no refill first.
  if (reader->position < DB_FILE_HALF && n >= 0 && reader->available >= n) {
    const char* p = reader->buffer + reader->position;
    reader->position += n;
    reader->available -= n;
    return p;
  }
  return file_reader_take_slow(reader, n);
}
// 1 when every byte of the file has been handed out, 0 when bytes are left
// or the file could not be read to its end (a failed read closed it, or
// the system refused the last read).
int32_t file_reader_at_end(CDbFileReader* reader);
// Closes the file unless a failed read has closed it already.
void file_reader_close(CDbFileReader* reader);

// 0 after taking n (at most 8192) bytes, -1 once a write to the file failed
// (its reason in error).
int32_t file_writer_write(CDbFileWriter* writer, const void* source, int32_t n);
// Writes the bytes that remain. 0, or -1 when the writer has failed.
int32_t file_writer_flush(CDbFileWriter* writer);

#endif
