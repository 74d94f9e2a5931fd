// Answers without a page: static files (the 200, 206 or 416 header, then
// the bytes through the kernel's zero-copy path, or a 128 KiB buffer where
// that cannot serve; small files from descriptors kept open), the 404 page
// and close_socket.
#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "http/answers.h"
#include "http/file_cache.h"
#include "http/header.h"

namespace {

const int SEND_BUFFER_BYTES = 131072;
const int64_t ZERO_COPY_CHUNK_BYTES = 1 << 30;

struct byte_range {
  int status;  // 200, 206 or 416
  int64_t first, last, count;
};

// A start of 0 with an open end is the whole file, while "bytes=0-0" asks
// for the first byte; "bytes=-500" reads as 0 to 500. A first byte at or
// past the end, or a last byte before the first, cannot be satisfied.
byte_range range_for(const http_request* req, int64_t size) {
  int64_t a = req->range_start, b = req->range_end;
  byte_range r = {200, 0, size - 1, size};
  if (b >= 1 || (a == 0 && b == 0 && req->range_end_given)) {
    r.last = b < size - 1 ? b : size - 1;
  } else if (a != 0) {
    r.last = size - 1;
  } else {
    return r;
  }
  r.first = a;
  r.count = r.last - r.first + 1;
  r.status = (a < 0 || a >= size || r.last < a) ? 416 : 206;
  return r;
}

// The header of a file answer and, when the body is small, the body too,
// built on the stack and sent with one call: one packet, and no second
// system call for a few kilobytes.
class CFileAnswer {
 public:
  // The header's fixed texts and mime_type (127 bytes at most) fit well.
  static const int HEADER_ROOM = 512;
  static const int SMALL_BODY_BYTES = 16384;

  void add(const char* s) {
    size_t n = strlen(s);
    if (n > static_cast<size_t>(HEADER_ROOM - len_)) n = HEADER_ROOM - len_;
    memcpy(bytes_ + len_, s, n);
    len_ += static_cast<int>(n);
  }
  void add_number(int64_t n) {  // n >= 0, as "%zu" writes it
    char digits[24];
    int at = sizeof digits - 1;
    digits[at] = '\0';
    do {
      digits[--at] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    add(digits + at);
  }
  // Reads up to count (at most SMALL_BODY_BYTES) bytes at offset behind
  // the header: the bytes read, or -1.
  int add_body(int fd, int64_t offset, int count) {
    int n = plat_read_at(fd, bytes_ + len_, count, offset);
    if (n > 0) len_ += n;
    return n;
  }
  // 0, or -1 when a send failed.
  int send(plat_socket client, bool more) const {
    return plat_send(client, bytes_, len_, more) == len_ ? 0 : -1;
  }

 private:
  char bytes_[HEADER_ROOM + SMALL_BODY_BYTES];
  int len_ = 0;
};

void file_header(const http_request* req, const byte_range& r, int64_t size,
                 CFileAnswer* out) {
  const char* head = "Accept-Ranges: bytes\r\nServer: ";
  const char* after_name = "\r\nConnection: Close\r\nContent-Length: ";
  if (r.status == 200) {
    out->add("HTTP/1.0 200 OK\r\n");
    out->add(head);
    out->add(SERVER_NAME);
    out->add(after_name);
    out->add_number(size);
  } else if (r.status == 206) {
    out->add("HTTP/1.0 206 Partial Content\r\n");
    out->add(head);
    out->add(SERVER_NAME);
    out->add(after_name);
    out->add_number(r.count);
    out->add("\r\nContent-Range: bytes ");
    out->add_number(r.first);
    out->add("-");
    out->add_number(r.last);
    out->add("/");
    out->add_number(size);
  } else {
    out->add("HTTP/1.0 416 Requested Range Not Satisfiable\r\n");
    out->add(head);
    out->add(SERVER_NAME);
    out->add(after_name);
    out->add("0\r\nContent-Range: bytes */");
    out->add_number(size);
  }
  out->add("\r\nContent-Type: ");
  out->add(req->mime_type);
  out->add("\r\n\r\n");
}

// Sends count bytes from offset (to the end of the file when count is 0).
// Reads only at offsets, never through the file position, since a kept
// descriptor may be sending on other threads too. 0, or -1 when a read or
// send failed.
int send_file_body(plat_socket client, int fd, int64_t offset, int64_t count) {
  int64_t sent = 0;
  bool zero_copy = true;
  std::unique_ptr<char[]> buffer;
  for (;;) {
    int64_t chunk = count - sent;
    if (count == 0 || chunk > SEND_BUFFER_BYTES) chunk = SEND_BUFFER_BYTES;
    if (count != 0 && chunk == 0) return 0;
    if (zero_copy) {
      // The kernel moves the bytes as the client takes them, in one call.
      int64_t whole = count == 0 ? ZERO_COPY_CHUNK_BYTES : count - sent;
      long n = plat_send_file(client, fd, &offset, static_cast<long>(whole));
      if (n > 0) {
        sent += n;
        continue;
      }
      if (n == 0) return 0;
      if (errno != EINVAL && errno != ENOSYS) return -1;
      zero_copy = false;
      buffer.reset(new char[SEND_BUFFER_BYTES]);
    }
    int n = plat_read_at(fd, buffer.get(), static_cast<int>(chunk), offset);
    if (n == 0) return 0;
    if (n < 0) return -1;
    offset += n;
    if (plat_send(client, buffer.get(), n) != n) return -1;
    sent += n;
  }
}

}  // namespace

int send_static_file(http_request* req, plat_socket client) {
  file_handle file;
  if (file_cache_open(req->send_filename, req->send_file_id, &file) < 0)
    return -1;
  if (file.size > INT32_MAX) {  // offsets and counts are 32-bit
    file_cache_release(file);
    return -1;
  }
  byte_range r = range_for(req, file.size);
  // Send failures end the answer early; the client sees a short body.
  CFileAnswer answer;
  file_header(req, r, file.size, &answer);
  bool has_body = r.status != 416 && r.count > 0;
  if (has_body && r.count <= CFileAnswer::SMALL_BODY_BYTES) {
    // A failed or short read (the file shrank) sends what there is.
    answer.add_body(file.fd, r.first, static_cast<int>(r.count));
    answer.send(client, false);
  } else if (answer.send(client, has_body) == 0 && r.status != 416) {
    send_file_body(client, file.fd, r.first, r.count);
  }
  // The connection first: the client has its answer before the file's
  // descriptor is given back.
  close_socket(client);
  file_cache_release(file);
  return 0;
}

int client_send_stall_ms = 30000;

int close_socket(plat_socket s) {
  plat_shutdown_both(s);
  return plat_close_socket(s);
}

int send_not_found(plat_socket client) {
  CText page;
  format(&page,
         "HTTP/1.0 404 Not Found\r\nServer: %s\r\nContent-Type: %s\r\n"
         "Content-Length: %zu\r\n\r\n%s",
         SERVER_NAME, "text/html", static_cast<size_t>(9), "Not Found");
  plat_send(client, page.c_str(), page.len);  // a failed send is ignored
  close_socket(client);
  return 0;
}
