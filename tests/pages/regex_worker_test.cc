// The worker of String.preg_replace: pattern syntax, replacement rules,
// pairs in turn, and matching deep enough to exhaust a thread's stack.
#include "pages/regex_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/run_checks.h"

#include "tests/support/text_bytes.h"

namespace {


const char UNTOUCHED[] = "(untouched)";

struct Outcome {
  int rc;
  std::string result;
};

Outcome apply(const std::string& subject, std::vector<std::string> patterns,
              std::vector<std::string> replacements) {
  std::vector<CText> p, r;
  for (const std::string& s : patterns) p.push_back(text_of(s));
  for (const std::string& s : replacements) r.push_back(text_of(s));
  CText result(UNTOUCHED);
  int rc = preg_replace_pairs(&result, text_of(subject), p, r);
  return {rc, bytes(result)};
}

TEST(RegexWorker, OnePairFollowsTheSlashFormAndReplacementRules) {
  struct Case {
    std::string subject, pattern, replacement;
    int rc;
    std::string result;
  };
  const Case cases[] = {
      {"abcabc", "/b/", "X", PREG_APPLIED, "aXcaXc"},
      {"ab-ab", "/(a)(b)/", "$2$1", PREG_APPLIED, "ba-ba"},
      {"xay", "/a/", "[$&]", PREG_APPLIED, "x[a]y"},
      {"xay", "/a/", "$$", PREG_APPLIED, "x$y"},
      {"xay", "/a/", "<$`|$'>", PREG_APPLIED, "x<x|y>y"},
      {"a", "/A/i", "b", PREG_APPLIED, "a"},  // flags are ignored
      {"a", "/a/smxi", "b", PREG_APPLIED, "b"},
      {"a", "/a/g", "b", PREG_UNTOUCHED, UNTOUCHED},
      {"a", "/a/I", "b", PREG_UNTOUCHED, UNTOUCHED},
      {"a", "a", "b", PREG_UNTOUCHED, UNTOUCHED},
      {"a", "a/", "b", PREG_UNTOUCHED, UNTOUCHED},
      {"ab", "/", "-", PREG_APPLIED, "-a-b-"},
      {"ab", "//", "-", PREG_APPLIED, "-a-b-"},
      {"ab", "/(/", "-", PREG_REGEX_ERROR, "ab"},
      {"ab", "/a{2,1}/", "-", PREG_REGEX_ERROR, "ab"},
      // The body, the subject and the replacement end at their first NUL.
      {"xyz", std::string("/x\0y/", 5), "-", PREG_APPLIED, "-yz"},
      {std::string("a\0a", 3), "/q/", "b", PREG_APPLIED, "a"},
      {"a", "/a/", std::string("b\0c", 3), PREG_APPLIED, "b"},
      {"caf\xc3\xa9", "/\xc3\xa9/", "e", PREG_APPLIED, "cafe"},
  };
  for (const Case& c : cases) {
    Outcome o = apply(c.subject, {c.pattern}, {c.replacement});
    EXPECT_EQ(c.rc, o.rc) << c.pattern;
    EXPECT_EQ(c.result, o.result) << c.pattern;
  }
}

TEST(RegexWorker, PairsApplyInTurnAndAFaultStopsThem) {
  struct Case {
    std::vector<std::string> patterns, replacements;
    int rc;
    std::string result;
  };
  const Case cases[] = {
      {{"/a/", "/b/"}, {"b", "c"}, PREG_APPLIED, "c-c"},
      {{}, {}, PREG_APPLIED, "a-b"},
      {{"/a/", "/b/"}, {"b"}, PREG_UNTOUCHED, UNTOUCHED},
      // The first pair's change is lost with a later fault.
      {{"/a/", "/(/"}, {"x", "y"}, PREG_REGEX_ERROR, "a-b"},
      {{"/a/", "b"}, {"x", "y"}, PREG_UNTOUCHED, UNTOUCHED},
      {{"/(/", "b"}, {"x", "y"}, PREG_REGEX_ERROR, "a-b"},
  };
  for (const Case& c : cases) {
    Outcome o = apply("a-b", c.patterns, c.replacements);
    EXPECT_EQ(c.rc, o.rc) << c.patterns.size();
    EXPECT_EQ(c.result, o.result) << c.patterns.size();
  }
}

TEST(RegexWorker, AnEmptyPatternWritesOutBound) {
  testing::internal::CaptureStderr();
  Outcome o = apply("a", {"/a/", ""}, {"b", "c"});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(PREG_UNTOUCHED, o.rc);
  EXPECT_EQ(UNTOUCHED, o.result);
  EXPECT_EQ(0u, err.find("out bound: ")) << err;
  EXPECT_EQ('\n', err.back());
}

const size_t MIB = size_t{1} << 20;

std::string repeated(const std::string& unit, size_t at_least) {
  std::string s;
  while (s.size() < at_least) s += unit;
  return s;
}

TEST(RegexWorker, LongSubjectsReplaceWithoutDeepMatching) {
  std::string subject = repeated("line\n", MIB);
  Outcome o = apply(subject, {"/\\n/"}, {"<br>"});
  ASSERT_EQ(PREG_APPLIED, o.rc);
  EXPECT_EQ(repeated("line<br>", subject.size() / 5 * 8), o.result);
}

TEST(RegexWorker, MatchingDeeperThanTheStackFailsLikeAnError) {
  // Each repetition of the group is a few frames deeper: a megabyte of it
  // would need far more stack than any thread has.
  std::string subject = repeated("ab", MIB);
  Outcome o = apply(subject, {"/(a|b)*/"}, {"X"});
  EXPECT_EQ(PREG_REGEX_ERROR, o.rc);
  EXPECT_EQ(subject, o.result);
  o = apply(subject, {"/.*/"}, {"X"});
  EXPECT_EQ(PREG_REGEX_ERROR, o.rc);
  EXPECT_EQ(subject, o.result);
}

TEST(RegexWorker, DeepMatchesRunOnTheWorkersStack) {
  // 32 KiB of one repetition takes more than the 8 MiB of a main thread.
  std::string subject = repeated("a", 32 * 1024);
  Outcome o = apply(subject, {"/a*/"}, {"X"});
  EXPECT_EQ(PREG_APPLIED, o.rc);
  EXPECT_EQ("XX", o.result);  // the whole text, then the empty match at its end
  o = apply(subject + "b", {"/a*b/"}, {"X"});
  EXPECT_EQ(PREG_APPLIED, o.rc);
  EXPECT_EQ("X", o.result);
}

struct small_stack_job {
  Outcome outcome;
};

void run_on_small_stack(void* arg) {
  static_cast<small_stack_job*>(arg)->outcome =
      apply(repeated("a", 4096) + "b", {"/(a)*b/"}, {"[$1]"});
}

TEST(RegexWorker, MatchesThatBacktrackWithoutEndFailLikeAnError) {
  // Each added "a" doubles the ways the groups can split the text: without
  // a bound on the steps this would run for years.
  std::string subject = repeated("a", 40);
  Outcome o = apply(subject, {"/(a*)*b/"}, {"X"});
  EXPECT_EQ(PREG_REGEX_ERROR, o.rc);
  EXPECT_EQ(subject, o.result);
  // The bound grows with the subject: a megabyte that every byte matches
  // takes its steps in proportion.
  subject = repeated("ab", MIB);
  o = apply(subject, {"/[ab]b?/"}, {"-"});
  ASSERT_EQ(PREG_APPLIED, o.rc);
  EXPECT_EQ(repeated("-", MIB / 2), o.result);  // one for each "ab"
}

TEST(RegexWorker, AMatchStillRunningAtTheStopTimeFails) {
  set_script_stop_time(plat_monotonic_ms());
  Outcome long_match = apply(repeated("a", 40), {"/(a*)*b/"}, {"X"});
  Outcome short_match = apply("aXa", {"/X/"}, {"-"});
  set_script_stop_time(0);
  EXPECT_EQ(PREG_REGEX_ERROR, long_match.rc);
  // A match of a few steps ends before the stop is looked at.
  EXPECT_EQ(PREG_APPLIED, short_match.rc);
  EXPECT_EQ("a-a", short_match.result);
}

// Each match of 4 KiB stays below a check of its own steps; the pairs
// between them read the stop time after about a megabyte of subjects.
TEST(RegexWorker, ManyPairsOverAShortSubjectEndAtTheStopTime) {
  const std::string subject = repeated("ab", 4096);
  std::vector<std::string> patterns(400, "/x/"), replacements(400, "y");
  Outcome running = apply(subject, patterns, replacements);
  set_script_stop_time(plat_monotonic_ms());
  Outcome stopped = apply(subject, patterns, replacements);
  Outcome few = apply(subject, {"/a/", "/b/"}, {"b", "c"});
  set_script_stop_time(0);
  EXPECT_EQ(PREG_APPLIED, running.rc);
  EXPECT_EQ(subject, running.result);
  EXPECT_EQ(PREG_REGEX_ERROR, stopped.rc);
  EXPECT_EQ(subject, stopped.result);
  EXPECT_EQ(PREG_APPLIED, few.rc);
  EXPECT_EQ(repeated("cc", 4096), few.result);
}

// A replacement of 1 KiB for each of 2048 bytes: a result of 2 MiB, far
// more bytes than the match takes steps, and the writing counts too.
TEST(RegexWorker, AResultLongerThanItsStepsEndsAtTheStopTime) {
  const std::string subject = repeated("a", 2048);
  const std::string replacement = repeated("x", 1024);
  Outcome running = apply(subject, {"/a/"}, {replacement});
  set_script_stop_time(plat_monotonic_ms());
  Outcome stopped = apply(subject, {"/a/"}, {replacement});
  set_script_stop_time(0);
  EXPECT_EQ(PREG_APPLIED, running.rc);
  EXPECT_EQ(repeated("x", 2048 * 1024), running.result);
  EXPECT_EQ(PREG_REGEX_ERROR, stopped.rc);
  EXPECT_EQ(subject, stopped.result);
}

TEST(RegexWorker, ACallerWithLittleStackLeftStillMatches) {
  small_stack_job job;
  plat_thread t;
  ASSERT_EQ(0, plat_thread_start(&t, run_on_small_stack, &job, 256 * 1024));
  plat_thread_join(&t);
  EXPECT_EQ(PREG_APPLIED, job.outcome.rc);
  EXPECT_EQ("[a]", job.outcome.result);
}

}  // namespace
