// The request line (method, target, query "action", decoded path) and the
// six header fields the server keeps. Socket reading is request_reader.cc.
#include <string.h>

#include "platform/platform.h"
#include "http/fields.h"
#include "http/request.h"

namespace {

struct header_field {
  const char* prefix;
  size_t prefix_len;
  char* (*field)(http_request*);
  size_t width;
};

#define FIELD(name, member)                                            \
  {name, sizeof name - 1, [](http_request* r) -> char* { return r->member; }, \
   sizeof(http_request::member)}

// Searched in this order; the first match decides.
const header_field header_fields[] = {
    FIELD("User-agent:", user_agent),
    FIELD("Range:", range_text),
    FIELD("Host:", host),
    FIELD("Cookie:", cookie),
    FIELD("Content-Length:", content_length),
    FIELD("Content-Type:", content_type),
};

#undef FIELD

// "bytes=A-B": A and B as unsigned numbers stored in 32 bits; only the
// first range of a list counts, and an open end leaves range_end 0. A
// second Range line replaces the first one whole.
void parse_range(http_request* req) {
  const char* eq = strchr(req->range_text, '=');
  CText bounds(eq ? eq + 1 : ""), start;
  split_first("-", &start, &bounds);
  req->range_start = static_cast<int32_t>(plat_strtoul(start.c_str(), nullptr, 10));
  req->range_end = 0;
  req->range_end_given = 0;
  if (bounds.len > 0) {
    char* end;
    req->range_end = static_cast<int32_t>(plat_strtoul(bounds.c_str(), &end, 10));
    // Only digits name a last byte: "0-x" is as open as "0-".
    req->range_end_given = end != bounds.c_str();
  }
}

void take_action(http_request* req, const CText& query) {
  CText rest(query), piece;
  while (rest.len > 0) {
    split_first("&", &piece, &rest);
    if (piece.len == 0) continue;
    CText decoded = piece.url_decode();
    if (plat_strnicmp(decoded.c_str(), "action=", 7) == 0)
      copy_field(req->action, strchr(decoded.c_str(), '=') + 1);
  }
}

}  // namespace

int parse_request_line(http_request* req, const CText& line) {
  const char* text = line.c_str();
  if (strstr(text, "GET"))
    req->method = METHOD_GET;
  else if (strstr(text, "HEAD"))
    req->method = METHOD_HEAD;
  else if (strstr(text, "POST"))
    req->method = METHOD_POST;
  else
    return -1;

  const char* blank = strchr(text, ' ');
  const char* start = blank ? blank + 1 : text + strlen(text);
  const char* stop = strchr(start, ' ');
  if (!stop) stop = start + strlen(start);
  // The path is the target up to its '?'.
  const char* query = static_cast<const char*>(
      memchr(start, '?', static_cast<size_t>(stop - start)));
  const bool in_query = query != nullptr;
  CText target, path;
  target.append_bytes(start, static_cast<int>(stop - start));
  path.append_bytes(start, static_cast<int>((in_query ? query : stop) - start));
  copy_field(req->raw_target, target.c_str());
  if (in_query) take_action(req, CText(strchr(target.c_str(), '?') + 1));
  copy_field(req->recv_uri, path.url_decode().c_str());

  // Absolute form: keep the path behind the host.
  if (strncmp(req->recv_uri, "http://", 7) == 0) {
    const char* path = strchr(req->recv_uri + 7, '/');
    if (path) memmove(req->recv_uri, path, strlen(path) + 1);
  }
  return 0;
}

void parse_header_line(http_request* req, const CText& line) {
  const char* text = line.c_str();
  // Every prefix starts with a letter, whose two cases differ in bit 0x20
  // alone: the first byte rules out most prefixes without a comparison.
  const char first = static_cast<char>(text[0] | 0x20);
  for (const header_field& f : header_fields) {
    if ((f.prefix[0] | 0x20) != first) continue;
    if (plat_strnicmp(text, f.prefix, f.prefix_len) != 0) continue;
    // The value after the colon, without the leading bytes ltrim drops.
    const char* value = strchr(text, ':') + 1;
    while (*value && static_cast<signed char>(*value) <= 32) value++;
    char* field = f.field(req);
    copy_field(field, f.width, value, f.width - 1);
    if (field == req->range_text) parse_range(req);
    return;
  }
}

void split_target(const char* raw_target, CText* path, CText* query) {
  const char* q = strchr(raw_target, '?');
  path->clear();
  query->clear();
  if (!q) {
    *path += raw_target;
    return;
  }
  path->append_bytes(raw_target, static_cast<int>(q - raw_target));
  *query += q + 1;
}
