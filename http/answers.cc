// Answers without a page: static files (the 200, 206 or 416 header, then
// the bytes through the kernel's zero-copy path, or a 128 KiB buffer where
// that cannot serve; small files from descriptors kept open), the 404 page
// and close_socket.
#include <errno.h>
#include <stdint.h>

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

int send_file_header(const http_request* req, plat_socket client,
                     const byte_range& r, int64_t size) {
  CText header;
  const char* head =
      "Accept-Ranges: bytes\r\nServer: %s\r\nConnection: Close\r\n";
  size_t s = static_cast<size_t>(size);
  if (r.status == 200) {
    format(&header, "HTTP/1.0 200 OK\r\n");
    append_format(&header, head, SERVER_NAME);
    append_format(&header, "Content-Length: %zu\r\n", s);
  } else if (r.status == 206) {
    format(&header, "HTTP/1.0 206 Partial Content\r\n");
    append_format(&header, head, SERVER_NAME);
    append_format(&header,
                  "Content-Length: %zu\r\nContent-Range: bytes %zu-%zu/%zu\r\n",
                  static_cast<size_t>(r.count), static_cast<size_t>(r.first),
                  static_cast<size_t>(r.last), s);
  } else {
    format(&header, "HTTP/1.0 416 Requested Range Not Satisfiable\r\n");
    append_format(&header, head, SERVER_NAME);
    append_format(&header, "Content-Length: 0\r\nContent-Range: bytes */%zu\r\n",
                  s);
  }
  append_format(&header, "Content-Type: %s\r\n\r\n", req->mime_type);
  // The body follows at once; a failed send shows in the body's sends.
  return plat_send(client, header.c_str(), header.len, r.count > 0);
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
      // The kernel moves as much as the socket takes in one call.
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
    for (int done = 0; done < n;) {
      int k = plat_send(client, buffer.get() + done, n - done);
      if (k < 0) return -1;
      done += k;
    }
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
  if (send_file_header(req, client, r, file.size) >= 0 && r.status != 416)
    send_file_body(client, file.fd, r.first, r.count);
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
