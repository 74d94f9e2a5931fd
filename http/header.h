// Response headers of server pages: the default header, adding or
// replacing one line, and the UTC calendar fields of a time.
#ifndef HTTP_HEADER_H
#define HTTP_HEADER_H

#include <stdint.h>
#include <time.h>

#include "text/text.h"

// The server's name as every header line "Server: " gives it.
extern const char* const SERVER_NAME;

// *header becomes the five default lines, each ended by CR LF, the last
// the Date line of now.
void set_default_header(CText* header);
// The same for a given time, for tests and callers that have one.
void set_default_header_at(CText* header, uint32_t now);

// Adds the line, or replaces the first line that begins with its name (the
// text up to and including its first blank). A "Location: " line makes the
// status line "HTTP/1.0 302 Found". 0 when stored; 1 when refused (empty,
// no blank, empty value, name or value over 79 bytes, a CR or LF).
int add_header(CText* header, const char* line);

// The fields as HTTP dates write them: "Tue, 2 Mar 2021 09:05:07" (English
// names, the day of the month without a leading zero), without " GMT".
CText http_date_text(const struct tm& t);

// The UTC calendar fields of seconds since 1970 (tm_isdst 0).
void utc_breakdown(const uint32_t* seconds, struct tm* out);

#endif
