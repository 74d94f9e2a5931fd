// The worker of String.preg_replace: the pattern syntax checks, and matching
// bounded to the stack it may use. The expressions are the standard library's.
#include "pages/regex_worker.h"

#include <stdio.h>
#include <string.h>

#include <exception>
#include <iterator>
// Sanitized builds see the library's own matcher states as maybe unset.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a GCC warning only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#pragma GCC diagnostic pop
#include <string>

#include "platform/platform.h"
#include "script/run_checks.h"

namespace {

// Stack a match may take per byte of subject and per byte of expression,
// with room to spare over what the deepest expressions were seen to take
// (a repeated group takes more per byte than a repeated class). Sanitized
// builds have much larger frames.
#if defined(__SANITIZE_ADDRESS__)
const double STACK_PER_UNIT = 2048;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const double STACK_PER_UNIT = 2048;
#else
const double STACK_PER_UNIT = 320;
#endif
#else
const double STACK_PER_UNIT = 320;
#endif
// Kept free for the frames of compiling, replacing and the allocator.
const double STACK_RESERVE = 1 << 20;

// The decimal digits at *p, moving *p past them.
double read_count(const char** p) {
  double n = 0;
  while (**p >= '0' && **p <= '9') n = n * 10 + (*(*p)++ - '0');
  return n;
}

// How much stack matching body over a subject of subject_len bytes may need.
// Without an open-ended repetition ("*", "+", "{m,}") a match never takes
// more bytes than the expression can spell out, so its depth does not grow
// with the subject; counted repetitions multiply what they repeat.
double stack_estimate(const char* body, size_t subject_len) {
  double size = strlen(body) > 0 ? static_cast<double>(strlen(body)) : 1;
  bool open_ended = false;
  for (const char* p = body; *p; p++) {
    if (*p == '\\') {
      if (p[1]) p++;
    } else if (*p == '[') {
      p++;
      while (*p && *p != ']') {
        if (*p == '\\' && p[1]) p++;
        p++;
      }
      if (!*p) break;
    } else if (*p == '*' || *p == '+') {
      open_ended = true;
    } else if (*p == '{') {
      const char* q = p + 1;
      double low = read_count(&q), high = low;
      if (q == p + 1) continue;  // no count: a plain "{"
      if (*q == ',') {
        const char* r = ++q;
        high = read_count(&q);
        if (q == r) open_ended = true;
      }
      if (*q != '}') continue;
      size *= (high > low ? high : low) + 1;
    }
  }
  if (open_ended) size *= static_cast<double>(subject_len) + 1;
  return size * STACK_PER_UNIT;
}

// The library's matcher backtracks without limit: some expressions, such
// as (a*)*b, take time exponential in a short subject. Every step it makes
// moves, reads or compares a subject position, so positions that count
// those steps bound the work. A match past its budget, or one still running
// once the server's stop time has come, fails as a regular-expression error.
// The bytes written count towards the stop check too: a long replacement
// text writes far more than the match reads.
const int64_t MATCH_STEPS_BASE = 100000000;
const int64_t MATCH_STEPS_PER_BYTE = 64;
const int64_t STOP_CHECK_STEPS = 65536;

struct match_overrun : std::exception {};
// The result passed the longest text.
struct output_too_long : std::exception {};

struct match_budget {
  int64_t left;
  int64_t until_stop_check = STOP_CHECK_STEPS;

  void step_towards_stop_check() {
    if (--until_stop_check == 0) {
      until_stop_check = STOP_CHECK_STEPS;
      if (script_stop_due()) throw match_overrun();
    }
  }
};

class counted_position {
 public:
  using iterator_category = std::bidirectional_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  counted_position() = default;
  counted_position(const char* at, match_budget* budget)
      : at_(at), budget_(budget) {}

  reference operator*() const {
    spend();
    return *at_;
  }
  counted_position& operator++() {
    spend();
    ++at_;
    return *this;
  }
  counted_position operator++(int) {
    counted_position before = *this;
    ++*this;
    return before;
  }
  counted_position& operator--() {
    spend();
    --at_;
    return *this;
  }
  counted_position operator--(int) {
    counted_position before = *this;
    --*this;
    return before;
  }
  friend bool operator==(const counted_position& a, const counted_position& b) {
    a.spend();
    return a.at_ == b.at_;
  }
  friend bool operator!=(const counted_position& a, const counted_position& b) {
    return !(a == b);
  }

 private:
  void spend() const {
    if (!budget_) return;
    if (--budget_->left < 0) throw match_overrun();
    budget_->step_towards_stop_check();
  }

  const char* at_ = nullptr;
  match_budget* budget_ = nullptr;
};

// Where the replacing writes: the result, refused past the longest text.
class counted_output {
 public:
  using iterator_category = std::output_iterator_tag;
  using value_type = void;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = void;

  counted_output(std::string* out, match_budget* budget)
      : out_(out), budget_(budget) {}

  counted_output& operator=(char c) {
    if (out_->size() >= static_cast<size_t>(TEXT_MAX_LEN)) throw output_too_long();
    out_->push_back(c);
    budget_->step_towards_stop_check();
    return *this;
  }
  counted_output& operator*() { return *this; }
  counted_output& operator++() { return *this; }
  counted_output operator++(int) { return *this; }

 private:
  std::string* out_;
  match_budget* budget_;
};

struct regex_job {
  const char* body;
  const char* subject;
  const char* replacement;
  std::string out;
  bool done = false;
  bool too_long = false;
};

void run_regex_job(void* arg) {
  regex_job* job = static_cast<regex_job*>(arg);
  try {
    std::regex expression(job->body, std::regex::ECMAScript);
    const size_t n = strlen(job->subject);
    match_budget budget{MATCH_STEPS_BASE +
                        MATCH_STEPS_PER_BYTE * static_cast<int64_t>(n)};
    std::regex_replace(counted_output(&job->out, &budget),
                       counted_position(job->subject, &budget),
                       counted_position(job->subject + n, &budget), expression,
                       job->replacement);
    job->done = true;
  } catch (const output_too_long&) {
    job->too_long = true;
  } catch (const std::exception&) {
    // regex_error (a malformed body, or the library's own limits), a match
    // past its budget and bad_alloc alike leave the job undone.
  }
}

// The pattern's body: between the first byte and the last "/" after the
// trailing flag letters are dropped, up to its first NUL. false for a
// pattern not of that form.
bool pattern_body(const CText& pattern, std::string* body) {
  if (pattern.buf[0] != '/') return false;
  int end = pattern.len - 1;
  while (pattern.buf[end] != '/') {
    char c = pattern.buf[end];
    if (c != 'i' && c != 'x' && c != 'm' && c != 's') return false;
    end--;
  }
  body->assign(pattern.buf + 1, end > 1 ? end - 1 : 0);
  body->resize(strlen(body->c_str()));
  return true;
}

}  // namespace

int regex_replace_bounded(const char* body, const char* subject,
                          const char* replacement, CText* out) {
  regex_job job{body, subject, replacement, std::string(), false, false};
  double need = stack_estimate(body, strlen(subject));
  size_t left = plat_stack_left();
  if (left != SIZE_MAX && need + STACK_RESERVE < static_cast<double>(left)) {
    run_regex_job(&job);
  } else if (need + STACK_RESERVE <=
             static_cast<double>(REGEX_WORKER_STACK_BYTES)) {
    plat_thread worker;
    if (plat_thread_start(&worker, run_regex_job, &job,
                          REGEX_WORKER_STACK_BYTES) != 0) {
      return -1;
    }
    plat_thread_join(&worker);
  } else {
    return -1;
  }
  // The refusal is marked on the page's thread, which the worker's may
  // not be.
  if (job.too_long) mark_text_refused();
  if (!job.done) return -1;
  out->clear();
  out->append_bytes(job.out.data(), static_cast<int>(job.out.size()));
  return 0;
}

int preg_replace_pairs(CText* result, CText subject,
                       std::vector<CText> patterns,
                       std::vector<CText> replacements) {
  if (patterns.size() != replacements.size()) return PREG_UNTOUCHED;
  CText working = subject;
  std::string body;
  CStopMeter meter;
  for (size_t k = 0; k < patterns.size(); k++) {
    // Each pair's match counts its own steps: many pairs over a short
    // subject would never reach a check of them.
    if (meter.spent_to_stop(STOP_CHECK_ELEMENT_BYTES + working.len +
                            patterns[k].len + replacements[k].len)) {
      *result = subject;
      return PREG_REGEX_ERROR;
    }
    if (patterns[k].len == 0) {
      perror("out bound");
      return PREG_UNTOUCHED;
    }
    if (!pattern_body(patterns[k], &body)) return PREG_UNTOUCHED;
    CText next;
    if (regex_replace_bounded(body.c_str(), working.c_str(),
                              replacements[k].c_str(), &next) != 0) {
      *result = subject;
      return PREG_REGEX_ERROR;
    }
    working = next;
  }
  *result = working;
  return PREG_APPLIED;
}
