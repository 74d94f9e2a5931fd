// The kept descriptors: a small table under one lock, shared by the accept
// threads. Each entry counts its borrowers, so one thread never closes a
// descriptor that another is still sending from; opens happen outside the
// lock.
#include "http/file_cache.h"

#include <string.h>

#include <mutex>

#include "http/request.h"

namespace {

struct cache_entry {
  char path[sizeof(http_request::send_filename)] = {};
  uint32_t hash = 0;
  plat_file_id id = {};
  int fd = -1;           // -1: a free entry
  int users = 0;         // borrowers now
  bool dropped = false;  // no longer found; closed by its last borrower
  uint64_t last_use = 0;
};

// All under cache_lock.
std::mutex cache_lock;
cache_entry entries[FILE_CACHE_SLOTS];
uint64_t use_clock = 0;

uint32_t path_hash(const char* path) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path);
       *p; p++)
    h = (h ^ *p) * 16777619u;
  return h;
}

bool same_file(const plat_file_id& a, const plat_file_id& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode &&
         a.size == b.size && a.mtime_ns == b.mtime_ns &&
         a.ctime_ns == b.ctime_ns;
}

// Takes the entry out of the table: its descriptor is handed back for
// closing after the lock, or left to its last borrower.
int drop(cache_entry* e) {
  if (e->users > 0) {
    e->dropped = true;
    return -1;
  }
  int fd = e->fd;
  e->fd = -1;
  e->dropped = false;
  return fd;
}

}  // namespace

int file_cache_open(const char* path, const plat_file_id& id, file_handle* out) {
  size_t path_len = strlen(path);
  bool keepable = id.known && id.size <= FILE_CACHE_MAX_BYTES &&
                  path_len < sizeof(cache_entry::path);
  uint32_t hash = keepable ? path_hash(path) : 0;
  int stale_fd = -1;
  if (keepable) {
    std::lock_guard<std::mutex> hold(cache_lock);
    for (int i = 0; i < FILE_CACHE_SLOTS; i++) {
      cache_entry& e = entries[i];
      if (e.fd < 0 || e.dropped || e.hash != hash || strcmp(e.path, path) != 0)
        continue;
      if (same_file(e.id, id)) {
        e.users++;
        e.last_use = ++use_clock;
        *out = {e.fd, e.id.size, i};
        return 0;
      }
      stale_fd = drop(&e);  // the path names another file now
      break;
    }
  }
  if (stale_fd >= 0) plat_close(stale_fd);

  plat_file_id opened;
  int64_t size;
  int fd = plat_open_read(path, &size, &opened);
  if (fd < 0) return -1;
  *out = {fd, size, -1};
  // Kept only when what was opened is the file the caller found there.
  if (!keepable || !same_file(opened, id)) return 0;

  int evicted_fd = -1;
  {
    std::lock_guard<std::mutex> hold(cache_lock);
    cache_entry* free_entry = nullptr;
    cache_entry* oldest = nullptr;
    for (cache_entry& e : entries) {
      if (e.fd >= 0 && !e.dropped && e.hash == hash &&
          strcmp(e.path, path) == 0)
        return 0;  // another thread kept it first; this one stays private
      if (e.fd < 0) {
        if (!free_entry) free_entry = &e;
      } else if (e.users == 0 && (!oldest || e.last_use < oldest->last_use)) {
        oldest = &e;
      }
    }
    cache_entry* e = free_entry ? free_entry : oldest;
    if (!e) return 0;  // every entry is lent out
    if (e->fd >= 0) evicted_fd = drop(e);
    memcpy(e->path, path, path_len + 1);
    e->hash = hash;
    e->id = opened;
    e->fd = fd;
    e->users = 1;
    e->dropped = false;
    e->last_use = ++use_clock;
    out->slot = static_cast<int>(e - entries);
  }
  if (evicted_fd >= 0) plat_close(evicted_fd);
  return 0;
}

void file_cache_release(const file_handle& h) {
  if (h.slot < 0) {
    plat_close(h.fd);
    return;
  }
  int fd = -1;
  {
    std::lock_guard<std::mutex> hold(cache_lock);
    cache_entry& e = entries[h.slot];
    e.users--;
    if (e.dropped && e.users == 0) fd = drop(&e);
  }
  if (fd >= 0) plat_close(fd);
}

void file_cache_close_all() {
  int fds[FILE_CACHE_SLOTS];
  int n = 0;
  {
    std::lock_guard<std::mutex> hold(cache_lock);
    for (cache_entry& e : entries) {
      if (e.fd < 0 || e.dropped) continue;
      int fd = drop(&e);
      if (fd >= 0) fds[n++] = fd;
    }
  }
  for (int i = 0; i < n; i++) plat_close(fds[i]);
}

int file_cache_count() {
  std::lock_guard<std::mutex> hold(cache_lock);
  int n = 0;
  for (const cache_entry& e : entries) n += e.fd >= 0;
  return n;
}
