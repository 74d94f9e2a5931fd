// The worker of String.preg_replace: checks the "/body/flags" form of each
// pattern and applies the pairs in turn. The native reads the arguments.
#ifndef PAGES_REGEX_WORKER_H
#define PAGES_REGEX_WORKER_H

#include <stddef.h>

#include <vector>

#include "text/text.h"

// Results of preg_replace_pairs.
enum {
  PREG_APPLIED = 0,       // *result is the text after the last pair
  PREG_UNTOUCHED = -1,    // lists of unequal length, or a malformed pattern
  PREG_REGEX_ERROR = -2,  // *result is the subject unchanged
};

// Applies each pattern ("/" body "/" and any of the ignored flags i x m s)
// with its replacement, in list order, as ECMAScript expressions and
// replacement texts. An empty pattern also writes "out bound" via perror.
// A long list of pairs reads the server's stop time between pairs, as a
// long match does between steps; once it has come, the pairs left are not
// applied: PREG_REGEX_ERROR.
int preg_replace_pairs(CText* result, CText subject,
                       std::vector<CText> patterns,
                       std::vector<CText> replacements);

// The standard library matches recursively, about one frame per byte that a
// repetition takes. Matching that may need more stack than the thread has
// runs on a worker with this stack; matching that may need more than that
// fails as a regular-expression error.
const size_t REGEX_WORKER_STACK_BYTES = size_t{256} << 20;

// One expression over one text, NULs already cut: 0 with *out set, or -1
// for a malformed expression, a match past the stack bounds above, a match
// of more steps than its subject allows (backtracking without end), one
// still running at the server's stop time, a result longer than a text
// holds (marked as a text's refusal is), or no memory.
int regex_replace_bounded(const char* body, const char* subject,
                          const char* replacement, CText* out);

#endif
