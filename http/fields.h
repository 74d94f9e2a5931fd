// Fixed-width text fields of the settings and request records: a copy is
// cut to the field's width, NUL included.
#ifndef HTTP_FIELDS_H
#define HTTP_FIELDS_H

#include <stddef.h>
#include <string.h>

// The width of a path field of the settings and of the resolver's working
// paths, NUL included: the longest path the Windows calls take.
const size_t PATH_FIELD_BYTES = 260;

// Copies at most n bytes of src (up to its NUL), cut to width - 1.
inline void copy_field(char* dst, size_t width, const char* src, size_t n) {
  size_t limit = n < width - 1 ? n : width - 1, k = 0;
  while (k < limit && src[k] != '\0') k++;
  memcpy(dst, src, k);
  dst[k] = '\0';
}

template <size_t W>
void copy_field(char (&dst)[W], const char* src) {
  copy_field(dst, W, src, W - 1);
}

// Appends src behind the text already in the field, cut to the width.
template <size_t W>
void append_field(char (&dst)[W], const char* src) {
  size_t used = strlen(dst);
  copy_field(dst + used, W - used, src, W - 1 - used);
}

#endif
