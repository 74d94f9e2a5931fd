// Conversion benchmark: the converter against glibc's iconv(3) on the same
// in-memory Japanese text, Shift_JIS to UTF-8, UTF-8 to EUC-JP and UTF-8 to
// ISO-2022-JP. Prints MB/s of input for both and checks the outputs match.
// Run by hand: jconv_bench [MB of Shift_JIS text, default 2.5] [rounds].
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jconv/jconv.h"
#include "jconv/jis_tables.h"

namespace {

// Seconds from the monotonic clock, which system time changes do not move; only the differences
// between two calls are used.
double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Kanji and full-width kana from the table, ASCII without "\" and "~"
// (which Shift_JIS readers may take for the yen sign and the overline),
// and line ends; no half-width katakana. Written as EUC-JP.
std::string japanese_text(size_t sjis_bytes) {
  // Every JIS row and column from 0x21 to 0x7E that jis_to_unicode accepts; rows 0x24 and 0x25 go
  // to kana, rows from 0x30 to kanji, and the rest are left out.
  std::vector<int> kanji, kana;
  for (int row = 0x21; row <= 0x7E; row++)
    for (int col = 0x21; col <= 0x7E; col++) {
      if (!jis_to_unicode(row, col)) continue;
      if (row == 0x24 || row == 0x25)
        kana.push_back(row << 8 | col);
      else if (row >= 0x30)
        kanji.push_back(row << 8 | col);
    }
  const char ascii[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:;!?"
      "()[]{}<>'\"#$%&*+-/=@^_|`";
  // A fixed seed, so every run builds the same text and the timings compare across runs.
  uint32_t state = 12345;
  auto draw = [&state](uint32_t n) {
    state = state * 214013u + 2531011u;
    return (state >> 16) % n;
  };
  std::string euc;
  size_t sjis = 0, column = 0;
  while (sjis < sjis_bytes) {
    // Kinds 0 to 3 draw kanji, 8 and 9 kana, and 4 to 7 ASCII: four, two and four in ten.
    uint32_t kind = draw(10);
    if (kind < 4 || kind > 7) {
      int j = kind < 4 ? kanji[draw(kanji.size())] : kana[draw(kana.size())];
      // EUC-JP sets the high bit of both JIS bytes, so row 0x30, column 0x21 becomes 0xB0 0xA1.
      euc += static_cast<char>((j >> 8) | 0x80);
      euc += static_cast<char>((j & 0xFF) | 0x80);
      // The count is in Shift_JIS bytes, two per kanji or kana, so the target sets the size of the
      // Shift_JIS input rather than the EUC-JP one.
      sjis += 2;
      column += 2;
    } else {
      euc += ascii[draw(sizeof ascii - 1)];
      sjis++;
      column++;
    }
    // A line ends once it reaches 72 columns; a two-byte character can take it to 73.
    if (column >= 72) {
      euc += '\n';
      sjis++;
      column = 0;
    }
  }
  return euc;
}

bool by_iconv(iconv_t cd, const std::string& in, std::vector<char>* out,
              size_t* out_len) {
  // Null arguments put cd back in its initial state, so a reused descriptor starts each round the
  // same way.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out->data();
  size_t ol = out->size();
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return false;
  // A second call with no input writes any bytes that end the output state, such as a final shift
  // sequence, and they are counted in *out_len.
  if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
    return false;
  *out_len = out->size() - ol;
  return true;
}

std::string iconv_whole(const std::string& in, const char* from,
                        const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    perror("iconv_open");
    exit(1);
  }
  // Four output bytes per input byte plus 64 spare; the whole text is converted in one call, and a
  // buffer that fills up fails that call and ends the program.
  std::vector<char> out(in.size() * 4 + 64);
  size_t n = 0;
  if (!by_iconv(cd, in, &out, &n)) {
    perror("iconv");
    exit(1);
  }
  iconv_close(cd);
  return std::string(out.data(), n);
}

struct Case {
  const char* name;
  const std::string* input;
  const char* options;
  const char* from;
  const char* to;
};

// The copy is sorted; for an even count the upper of the two middle values is taken. With 15
// rounds this is the eighth smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double mb = argc > 1 ? atof(argv[1]) : 2.5;
  int rounds = argc > 2 ? atoi(argv[2]) : 15;
  if (mb <= 0 || rounds <= 0) {
    fprintf(stderr, "usage: jconv_bench [MB] [rounds]\n");
    return 2;
  }
  // 2.5 MB asks for 2,500,000 Shift_JIS bytes; the last character and line end can add up to three
  // more.
  const std::string euc = japanese_text(static_cast<size_t>(mb * 1e6));
  const std::string sjis = iconv_whole(euc, "EUC-JP", "SHIFT_JIS");
  const std::string utf8 = iconv_whole(euc, "EUC-JP", "UTF-8");
  const Case cases[] = {
      {"Shift_JIS -> UTF-8", &sjis, "Sw", "SHIFT_JIS", "UTF-8"},
      {"UTF-8 -> EUC-JP", &utf8, "We", "UTF-8", "EUC-JP"},
      {"UTF-8 -> ISO-2022-JP", &utf8, "Wj", "UTF-8", "ISO-2022-JP"},
  };
  printf("input: %.2f MB Shift_JIS, %.2f MB UTF-8; median of %d rounds\n",
         sjis.size() / 1e6, utf8.size() / 1e6, rounds);
  printf("%-22s %10s %10s %10s %10s %8s  %s\n", "case", "jconv ms",
         "jconv MB/s", "iconv ms", "iconv MB/s", "ratio", "outputs");
  int problems = 0;
  for (const Case& c : cases) {
    std::vector<char> ours(c.input->size() * 4 + 64);
    std::vector<char> theirs(c.input->size() * 4 + 64);
    // One descriptor serves every round of a case, because by_iconv resets it before each
    // conversion.
    iconv_t cd = iconv_open(c.to, c.from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      perror("iconv_open");
      return 1;
    }
    std::vector<double> t_ours, t_theirs;
    size_t n_ours = 0, n_theirs = 0;
    int r = 0;
    // Both converters run within one round, one after the other, so changes in machine load fall
    // on both.
    for (int i = 0; i < rounds; i++) {
      double t0 = now_s();
      r = jconv_convert(c.input->data(), c.input->size(), ours.data(),
                        ours.size(), c.options, &n_ours);
      double t1 = now_s();
      bool ok = by_iconv(cd, *c.input, &theirs, &n_theirs);
      double t2 = now_s();
      if (!ok) {
        perror("iconv");
        return 1;
      }
      t_ours.push_back(t1 - t0);
      t_theirs.push_back(t2 - t1);
    }
    iconv_close(cd);
    // Only the last round's output from each converter is compared.
    bool same = r == JCONV_OK && n_ours == n_theirs &&
                memcmp(ours.data(), theirs.data(), n_ours) == 0;
    if (!same) problems++;
    double mo = median(t_ours), mt = median(t_theirs);
    double size_mb = c.input->size() / 1e6;
    printf("%-22s %10.2f %10.1f %10.2f %10.1f %8.2f  %s\n", c.name, mo * 1e3,
           size_mb / mo, mt * 1e3, size_mb / mt, mt / mo,
           same ? "identical" : "DIFFERENT");
  }
  printf("ratio: iconv's time / jconv's (above 1.00: jconv is faster)\n");
  return problems ? 1 : 0;
}
