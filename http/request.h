// One parsed request, and the reading of its request line and header lines
// from the client connection.
#ifndef HTTP_REQUEST_H
#define HTTP_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"
#include "text/text.h"

enum { METHOD_NONE = 0, METHOD_GET = 1, METHOD_HEAD = 2, METHOD_POST = 3 };

// Text fields hold at most their width - 1 bytes; longer values are cut.
struct http_request {
  char range_text[256];
  char content_length[32];
  char content_type[128];
  char cookie[2048];
  char recv_uri[1024];  // the target's path, decoded, without the query
  char user_agent[256];
  char host[256];
  int32_t range_start;
  int32_t range_end;  // 0 when the range is open or absent
  int32_t range_end_given;  // 1 when the Range value names a last byte
  char mime_type[128];
  char send_filename[1024];
  char action[128];      // the query parameter "action", decoded
  char raw_target[1024];  // the target as received, query included
  int32_t method;
  // The identity of the file the resolution found at send_filename.
  plat_file_id send_file_id;
  // Bytes of the body that came with the header; the page runner takes them
  // before it reads the socket. Left out when the record is zeroed.
  int32_t body_head_len;
  char body_head[8192];
};

// How much of the record the dispatch zeroes before parsing.
const size_t HTTP_REQUEST_ZEROED_BYTES = offsetof(http_request, body_head);

// The whole request header must arrive within this time of the accept.
const int HEADER_DEADLINE_MS = 10000;
// Bytes of one header line that are kept; the rest of the line is read
// and dropped. Every field is narrower.
const int HEADER_LINE_MAX = 8192;

// Reads the request line and header lines up to the empty line; the bytes
// received behind it go to body_head. 0, or -1 when the request line names
// no method, the connection failed or closed first, or the deadline passed.
// The socket's receive time-out is HEADER_DEADLINE_MS when it comes (the
// listening socket hands it on).
int parse_request(http_request* req, plat_socket client);

// The target's path (before its first "?") and query (after it; empty
// when there is none).
void split_target(const char* raw_target, CText* path, CText* query);

// The request line and one header line, as parse_request applies them.
// parse_request_line returns -1 when the line names no method.
int parse_request_line(http_request* req, const CText& line);
void parse_header_line(http_request* req, const CText& line);

#endif
