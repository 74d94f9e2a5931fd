// Fuzz target: random option letters and input through the converter, at
// a random capacity. The output must stay inside its buffer, a cut output
// must convert whole at the size measured, no stage may be missing, and
// the direct loop of plain text must write what the chain of stages writes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "jconv/jconv.h"
#include "jconv/jconv_internal.h"

namespace {

// Every option letter, with the characters that follow some of them.
const char OPTION_CHARS[] = "EJSWlsejwi@oBJHrLumwMBQmSN0BQ16L-";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t n_options = data[0] % 9;
  size_t capacity_choice = data[1];
  data += 2;
  size -= 2;
  if (n_options > size) n_options = size;
  char options[16] = {0};
  for (size_t i = 0; i < n_options; i++)
    options[i] = OPTION_CHARS[data[i] % (sizeof OPTION_CHARS - 1)];
  data += n_options;
  size -= n_options;
  const char* input = reinterpret_cast<const char*>(data);

  // A small capacity now and then, so that the bound is met often.
  size_t capacity = capacity_choice < 32 ? capacity_choice : size * 3 + 16;
  std::vector<char> out(capacity + 1, '\x5A');
  size_t stored = 0, needed = 0;
  int r = jconv_convert(input, size, out.data(), capacity, options, &stored,
                        &needed);
  if (r == JCONV_INTERNAL) abort();
  if (capacity > 0 && (stored >= capacity || out[stored] != '\0')) abort();
  if (out[capacity] != '\x5A') abort();
  if (r == JCONV_OK && needed != stored) abort();

  std::vector<char> whole(needed + 1);
  size_t stored_whole = 0, needed_whole = 0;
  jconv_convert(input, size, whole.data(), whole.size(), options, &stored_whole,
                &needed_whole);
  if (stored_whole != needed || needed_whole != needed) abort();
  if (memcmp(whole.data(), out.data(), stored) != 0) abort();

  std::vector<char> chain(needed + 1);
  size_t stored_chain = 0;
  jconv_direct_loop = false;
  jconv_convert(input, size, chain.data(), chain.size(), options,
                &stored_chain);
  jconv_direct_loop = true;
  if (stored_chain != needed || memcmp(chain.data(), whole.data(), needed))
    abort();

  CText text;
  text.append_bytes(input, static_cast<int>(size));
  CText converted = jconv_text(&text, options);
  if (static_cast<size_t>(converted.len) != needed ||
      memcmp(converted.buf, whole.data(), needed) != 0)
    abort();
  return 0;
}
