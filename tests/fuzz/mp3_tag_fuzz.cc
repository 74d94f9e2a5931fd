// Fuzz target: any bytes as an MP3 file for both tag readers. Fields must
// stay NUL-terminated in their 128 bytes, and no size in the tag may make
// a reader read or allocate past the file.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "pages/mp3_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char path[64];
  if (!path[0])
    snprintf(path, sizeof path, "/tmp/mp3_tag_fuzz_%d.mp3", getpid());
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  std::lock_guard<std::mutex> hold(mp3_tag_lock());
  char* fields[] = {id3_title, id3_artist, id3_album, id3_year, id3_comment};
  for (int reader = 0; reader < 2; reader++) {
    id3_clear();
    int r = reader == 0 ? read_id3v1(path) : read_id3v2(path);
    if (r != 0 && r != -1) abort();
    for (char* field : fields)
      if (memchr(field, 0, ID3_FIELD_SIZE) == nullptr) abort();
  }
  return 0;
}
