// Columns and value lists: number texts in their stored form and the
// column-reference tests that filters, projection and ordering share.
#include "db/column.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace {

CText bytes_of(const char* p, int n) {
  CText t;
  t.append_bytes(p, n);
  return t;
}

// Splits at the first "."; false when there is none.
bool split_dot(const CText& ref, CText* left, CText* right) {
  const void* dot = memchr(ref.buf, '.', ref.len);
  if (!dot) return false;
  int at = static_cast<int>(static_cast<const char*>(dot) - ref.buf);
  *left = bytes_of(ref.buf, at);
  *right = bytes_of(ref.buf + at + 1, ref.len - at - 1);
  return true;
}

}  // namespace

namespace {

// Freed blocks of value lists, kept for the next lists. A database is
// read again at each first connect and freed at each last disconnect;
// without this each load would take fresh pages from the system, which
// costs more than filling them. Bounded; never destroyed, so that lists
// freed at exit still find it.
class CBlockCache {
 public:
  // A kept block of at least want bytes (the smallest such), its size in
  // *got; nullptr when none fits.
  void* take(size_t want, size_t* got) {
    if (want < SMALLEST) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    size_t best = blocks_.size();
    for (size_t i = 0; i < blocks_.size(); i++)
      if (blocks_[i].size >= want &&
          (best == blocks_.size() || blocks_[i].size < blocks_[best].size))
        best = i;
    if (best == blocks_.size()) return nullptr;
    void* p = blocks_[best].p;
    *got = blocks_[best].size;
    total_ -= blocks_[best].size;
    blocks_[best] = blocks_.back();
    blocks_.pop_back();
    return p;
  }
  // false when the block is not kept: the caller frees it.
  bool keep(void* p, size_t size) {
    if (size < SMALLEST || size > MOST_BYTES) return false;
    void* old = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // When full, the block kept first makes room: sizes that no list asks
      // for any more must not keep the cache full for good.
      if (blocks_.size() >= MOST_BLOCKS || total_ + size > MOST_BYTES) {
        if (blocks_.empty() || total_ - blocks_[0].size + size > MOST_BYTES)
          return false;
        old = blocks_[0].p;
        total_ -= blocks_[0].size;
        blocks_.erase(blocks_.begin());
      }
      blocks_.push_back({p, size});
      total_ += size;
    }
    free(old);
    return true;
  }

 private:
  static const size_t SMALLEST = 16384;
  static const size_t MOST_BLOCKS = 64;
  static const size_t MOST_BYTES = size_t(32) << 20;
  struct CBlock {
    void* p;
    size_t size;
  };
  std::mutex lock_;
  std::vector<CBlock> blocks_;
  size_t total_ = 0;
};

CBlockCache& block_cache() {
  static CBlockCache* cache = new CBlockCache;
  return *cache;
}

// block grown to want bytes (a new one from the cache when there is none
// yet); its size in *got. Exhaustion is reported as the containers of the
// library report it.
void* block_of(void* block, size_t want, size_t* got) {
  if (!block) {
    if (void* p = block_cache().take(want, got)) return p;
  }
  void* p = realloc(block, want);
  if (!p) throw std::bad_alloc();
  *got = want;
  return p;
}

void release_block(void* block, size_t size) {
  if (block && !block_cache().keep(block, size)) free(block);
}

bool has_nul(uint64_t w) {
  return ((w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL) != 0;
}

// The length of a value: its n bytes up to the first NUL. Words of eight
// bytes (the last one overlapping the one before) find most values free of
// NULs without a test per byte.
int32_t length_to_nul(const char* p, uint32_t n) {
  if (n >= 8) {
    uint64_t w;
    bool nul = false;
    for (uint32_t i = 0; i + 8 < n; i += 8) {
      memcpy(&w, p + i, 8);
      nul |= has_nul(w);
    }
    memcpy(&w, p + n - 8, 8);
    if (!nul && !has_nul(w)) return static_cast<int32_t>(n);
  }
  uint32_t i = 0;
  while (i < n && p[i] != '\0') i++;
  return static_cast<int32_t>(i);
}

}  // namespace

CDbValues::~CDbValues() {
  release_block(bytes_, cap_);
  release_block(start_, index_cap_ * sizeof(int64_t));
  release_block(len_, index_cap_ * sizeof(int32_t));
  release_block(num_, index_cap_ * sizeof(int32_t));
}

void CDbValues::keep_numbers(bool on) {
  keep_num_ = on;
  if (!on) {
    release_block(num_, index_cap_ * sizeof(int32_t));
    num_ = nullptr;
    num_ready_.store(false, std::memory_order_relaxed);
  }
}

const int32_t* CDbValues::read_numbers() const {
  std::lock_guard<std::mutex> hold(num_lock_);
  if (!numbers_ready()) {
    if (!num_) {
      size_t bytes = std::max<size_t>(index_cap_, 1) * sizeof(int32_t);
      num_ = static_cast<int32_t*>(block_of(nullptr, bytes, &bytes));
    }
    int32_t* const num = num_;
    for (size_t i = 0; i < count_; i++) num[i] = db_number_value((*this)[i]);
    num_ready_.store(true, std::memory_order_release);
  }
  return num_;
}

void CDbValues::grow_bytes(size_t n) {
  size_t want = std::max(cap_ * 2, size_ + n + 1);
  if (want < 256) want = 256;
  bytes_ = static_cast<char*>(block_of(bytes_, want, &want));
  cap_ = want;
}

void CDbValues::grow_index(size_t n) {
  size_t want = std::max(index_cap_ * 2, count_ + n);
  if (want < 16) want = 16;
  if (want > SIZE_MAX / sizeof(int64_t)) throw std::bad_alloc();
  size_t start_bytes = want * sizeof(int64_t), len_bytes = want * sizeof(int32_t);
  start_ = static_cast<int64_t*>(block_of(start_, start_bytes, &start_bytes));
  len_ = static_cast<int32_t*>(block_of(len_, len_bytes, &len_bytes));
  size_t cap = std::min(start_bytes / sizeof(int64_t), len_bytes / sizeof(int32_t));
  if (num_) {
    // Kept at the index's size once read, so that stores can keep it.
    size_t num_bytes = want * sizeof(int32_t);
    num_ = static_cast<int32_t*>(block_of(num_, num_bytes, &num_bytes));
    cap = std::min(cap, num_bytes / sizeof(int32_t));
  }
  index_cap_ = cap;
}

void CDbValues::reserve(size_t n, size_t bytes_each) {
  if (n > index_cap_ - count_) grow_index(n);
  // A little over, for the byte each copy of a load adds and for the
  // bytes past the list that a load copies before it knows where the list
  // ends (no more than its values could take).
  const size_t want =
      n * (bytes_each + 1) + std::min<size_t>(n * (DB_MAX_VALUE + 2), 16384) + 256;
  if (want > cap_ - size_) grow_bytes(want);
}

void CDbValues::clear() {
  size_ = 0;
  count_ = 0;
  unused_ = 0;
}

namespace {

uint32_t stored_length(const unsigned char* u) { return u[0] | (u[1] << 8); }

// The NUL bytes among the n at p. Counted per 240 bytes in bytes, so
// that compilers count 16 or 32 bytes at once.
size_t count_zero_bytes(const unsigned char* p, size_t n) {
  size_t zeros = 0, i = 0;
  for (; n - i >= 240; i += 240) {
    uint8_t block = 0;
    for (size_t j = 0; j < 240; j++) block += p[i + j] == 0;
    zeros += block;
  }
  for (; i < n; i++) zeros += p[i] == 0;
  return zeros;
}

}  // namespace

int64_t CDbValues::append_stored(const char* p, size_t n, uint32_t want,
                                 uint32_t max_len, uint32_t* taken) {
  // The bytes go over in one copy, lengths and all, and are read there:
  // each value's NUL then takes the place of the next one's first length
  // byte (read before), and the last one's the byte after the values.
  // No more bytes than want values could take: a short list does not
  // copy, or make room for, the rest of the buffer.
  n = std::min<size_t>(n, static_cast<size_t>(want) * (2 + max_len));
  const size_t most = std::min<size_t>(want, n / 2);
  if (most > index_cap_ - count_) grow_index(most);
  if (cap_ - size_ < n + 1) grow_bytes(n);
  unsigned char* const u = reinterpret_cast<unsigned char*>(bytes_ + size_);
  memcpy(u, p, n);
  // Locals: stores through the byte pointers could otherwise touch the
  // members, as far as the compiler knows.
  int64_t* const start = start_ + count_;
  int32_t* const len = len_ + count_;
  const int64_t base = static_cast<int64_t>(size_) + 2;
  // Each value's place depends on the length before it, a chain of reads
  // that bounds the load. A run of values of one length (numbers in the
  // stored form, codes of a fixed width) is tested four at a time, with
  // reads that do not wait for each other. The length bytes of every value
  // but the first become the NUL of the value before and a byte that is
  // not 0, so that the values' bytes hold no other NUL unless a value
  // has one.
  const unsigned char mark[2] = {0, 1};
  size_t at = 0, got = 0;
  while (got < want && at + 2 <= n) {
    const uint32_t stored = stored_length(u + at);
    if (stored > max_len) return -1;
    const size_t step = 2 + static_cast<size_t>(stored);
    if (step > n - at) break;
    if (got > 0) memcpy(u + at, mark, 2);
    start[got] = base + static_cast<int64_t>(at);
    len[got] = static_cast<int32_t>(stored);
    got++;
    at += step;
    while (want - got >= 4 && n - at >= 4 * step &&
           stored_length(u + at) == stored &&
           stored_length(u + at + step) == stored &&
           stored_length(u + at + 2 * step) == stored &&
           stored_length(u + at + 3 * step) == stored) {
      memcpy(u + at, mark, 2);
      memcpy(u + at + step, mark, 2);
      memcpy(u + at + 2 * step, mark, 2);
      memcpy(u + at + 3 * step, mark, 2);
      const int64_t s = base + static_cast<int64_t>(at);
      start[got] = s;
      start[got + 1] = s + static_cast<int64_t>(step);
      start[got + 2] = s + static_cast<int64_t>(2 * step);
      start[got + 3] = s + static_cast<int64_t>(3 * step);
      len[got] = len[got + 1] = len[got + 2] = len[got + 3] =
          static_cast<int32_t>(stored);
      got += 4;
      at += 4 * step;
    }
  }
  u[at] = '\0';
  // One NUL after each value but the last lies between the first value's
  // bytes and the end; any more, and values are cut at their first NUL.
  if (got > 0 && count_zero_bytes(u + 2, at - 2) != got - 1) {
    char* const bytes = bytes_;
    for (size_t k = 0; k < got; k++) {
      len[k] = length_to_nul(bytes + start[k], static_cast<uint32_t>(len[k]));
      bytes[start[k] + len[k]] = '\0';
    }
  }
  if (num_ && numbers_ready()) {
    int32_t* const num = num_ + count_;
    for (size_t k = 0; k < got; k++)
      num[k] = db_number_value(CDbValue(bytes_ + start[k], len[k]));
  }
  size_ += at + 1;
  count_ += got;
  *taken += static_cast<uint32_t>(got);
  return static_cast<int64_t>(at);
}

void CDbValues::set(size_t i, const char* p, int32_t n) {
  const size_t old = static_cast<size_t>(len_[i]);
  if (static_cast<size_t>(n) <= old) {
    // memmove: the new bytes may be a part of the old value.
    memmove(bytes_ + start_[i], p, n);
    bytes_[start_[i] + n] = '\0';
    len_[i] = n;
    if (numbers_ready()) num_[i] = db_number_value((*this)[i]);
    unused_ += old - n;
    return;
  }
  // The bytes may lie in this block, which growing can move.
  const std::vector<char> copy(p, p + n);
  if (cap_ - size_ < static_cast<size_t>(n) + 1) grow_bytes(n);
  memcpy(bytes_ + size_, copy.data(), n);
  bytes_[size_ + n] = '\0';
  start_[i] = static_cast<int64_t>(size_);
  len_[i] = n;
  if (numbers_ready()) num_[i] = db_number_value((*this)[i]);
  size_ += static_cast<size_t>(n) + 1;
  unused_ += old + 1;
  collect_if_wasteful();
}

void CDbValues::remove(const std::vector<uint8_t>& drop) {
  size_t keep = 0;
  for (size_t r = 0; r < count_; r++) {
    if (drop[r]) {
      unused_ += static_cast<size_t>(len_[r]) + 1;
      continue;
    }
    start_[keep] = start_[r];
    len_[keep] = len_[r];
    if (numbers_ready()) num_[keep] = num_[r];
    keep++;
  }
  count_ = keep;
  if (keep == 0) {
    clear();
    return;
  }
  collect_if_wasteful();
}

void CDbValues::collect_if_wasteful() {
  if (unused_ < 4096 || unused_ < size_ / 2) return;
  size_t live = 0;
  for (size_t r = 0; r < count_; r++) live += static_cast<size_t>(len_[r]) + 1;
  char* packed = static_cast<char*>(malloc(live));
  if (!packed) return;  // the waste stays; nothing is lost
  size_t at = 0;
  for (size_t r = 0; r < count_; r++) {
    memcpy(packed + at, bytes_ + start_[r], len_[r] + 1);
    start_[r] = static_cast<int64_t>(at);
    at += static_cast<size_t>(len_[r]) + 1;
  }
  free(bytes_);
  bytes_ = packed;
  size_ = at;
  cap_ = at;
  unused_ = 0;
}

int32_t db_number_value_general(CDbValue value) {
  // Eleven characters hold the numbers from 10^9 up.
  const char* p = value.buf;
  if (value.len == 11 && (p[0] == '+' || p[0] == '-')) {
    int64_t n = 0;
    int i = 1;
    for (; i < 11; i++) {
      const unsigned d = static_cast<unsigned char>(p[i]) - '0';
      if (d > 9) break;
      n = n * 10 + d;
    }
    if (i == 11) {
      if (p[0] == '-') n = -n;
      if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int32_t>(n);
    }
  }
  return plat_atoi(value.c_str());
}

bool same_text(const CText& a, const CText& b) {
  return a.len == b.len && memcmp(a.buf, b.buf, a.len) == 0;
}

void column_init(CDbColumn* column, const CText& table, const CText& reference,
                 int32_t is_number) {
  CText left, right;
  if (split_dot(reference, &left, &right)) {
    column->table_name = left;
    column->column_name = right;
  } else {
    column->table_name = table;
    column->column_name = reference;
  }
  column->is_number = is_number;
}

void column_data_init(CDbColumnData* list, int32_t is_number) {
  list->values.clear();
  list->values.keep_numbers(is_number != 0);
  list->is_number = is_number;
  list->changed = 0;
}

int number_text_into(const char* value, char* out) {
  return snprintf(out, 12, "%+010d", plat_atoi(value));
}

CText number_text(const char* value) {
  char buf[12];
  number_text_into(value, buf);
  return CText(buf);
}

void column_data_set(CDbColumnData* list, const CText& value, int32_t index) {
  char number[12];
  const char* p = value.buf;
  int32_t n = value.len;
  if (list->is_number) {
    n = number_text_into(value.c_str(), number);
    p = number;
  }
  if (index < 0)
    list->values.push_back(p, n);
  else
    list->values.set(static_cast<size_t>(index), p, n);
  list->changed = 1;
}

CText column_data_get(const CDbColumnData* list, int32_t index) {
  const CDbValue v = list->values[index];
  CText out;
  if (!list->is_number) {
    out.append_bytes(v.buf, v.len);
    return out;
  }
  char buf[16];
  snprintf(buf, sizeof buf, "%d", plat_atoi(v.buf));
  return CText(buf);
}

int32_t column_matches(const CDbColumn& column, const CText& reference,
                       const CDbAliasMap& column_aliases,
                       const CDbAliasMap& table_aliases) {
  const CText* ref = &reference;
  auto alias = column_aliases.find(reference);
  if (alias != column_aliases.end()) ref = &alias->second;
  CText table, name;
  if (split_dot(*ref, &table, &name)) {
    auto t = table_aliases.find(table);
    if (t != table_aliases.end()) table = t->second;
    return same_text(table, column.table_name) &&
           same_text(name, column.column_name);
  }
  return same_text(*ref, column.column_name);
}

int32_t column_display_name(const CDbColumn& column,
                            const CDbAliasMap& column_aliases,
                            const CDbAliasMap& table_aliases, CText* out) {
  for (const auto& entry : column_aliases) {
    if (column_matches(column, entry.second, column_aliases, table_aliases)) {
      *out = entry.first;
      return 1;
    }
  }
  return 0;
}
