// SSDP search: multicasts the M-SEARCH for "udap:rootservice" and gathers
// the answers that arrive within short time-outs into one list text.
#ifndef NET_SSDP_H
#define NET_SSDP_H

#include "text/text.h"

// Two passes, each one send and up to ten receives of 600 ms. *result
// becomes "" when nobody answered, else ["a","b",...] with each answer's
// quotes and backslashes escaped and duplicates left out. 0, or -1 when a
// socket call failed (*result is then of no use). Blocks the calling
// thread for the search.
int ssdp_search(CText* result);

#endif
