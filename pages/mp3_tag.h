// The MP3 tag reader: title, artist, album, year and comment of an ID3
// version 1 trailer or version 2 tag, converted to UTF-8 into five shared
// fields. The JSON text is the native's, in natives_jconv.h.
#ifndef PAGES_MP3_TAG_H
#define PAGES_MP3_TAG_H

#include <stdint.h>

#include <mutex>

const int ID3_FIELD_SIZE = 128;

// Shared by every page run; used only under mp3_tag_lock(), which is taken
// before the converter's lock, never after it.
extern char id3_title[ID3_FIELD_SIZE];
extern char id3_artist[ID3_FIELD_SIZE];
extern char id3_album[ID3_FIELD_SIZE];
extern char id3_year[ID3_FIELD_SIZE];
extern char id3_comment[ID3_FIELD_SIZE];
extern uint8_t id3_found;  // 1 once a reader stored a field

std::mutex& mp3_tag_lock();

// Empties the five fields and clears id3_found.
void id3_clear();

// The 128-byte trailer: 0 when it begins with "TAG" (its fields stored),
// -1 when the file cannot be opened, is shorter or has no "TAG" there.
int read_id3v1(const char* path);

// The tag at the start of the file: 0 when one of the six known frames
// (TIT2, TPE1, TALB, TCOP, TYER, COMM) was stored, -1 otherwise. A frame
// cut short or larger than the rest of the tag ends the walk.
int read_id3v2(const char* path);

#endif
