/*
 * Decides whether a finished run's verdict fails the whole run, and keeps the counts that become
 * the summary and that decide when no further run starts.
 */
#include "harness/run_score.h"

namespace harness {

bool fails_run(Verdict verdict, bool flaky_fails) {
  switch (verdict) {
    case Verdict::kFailed:
      return true;
    case Verdict::kFlaky:
      return flaky_fails;
    case Verdict::kOk:
    case Verdict::kIgnored:
    case Verdict::kInterrupted:
      return false;
  }
  return false;
}

RunScore::RunScore(bool flaky_fails, std::optional<std::size_t> max_fail)
    : flaky_fails_(flaky_fails), max_fail_(max_fail) {}

void RunScore::add(CaseRecord& record) {
  record.fails_run = fails_run(record.verdict, flaky_fails_);
  switch (record.verdict) {
    case Verdict::kOk:
    case Verdict::kFlaky:
    case Verdict::kFailed:
      // A flaky pass goes to failed or passed as the policy says, and is also counted as flaky
      // either way.
      ++(record.fails_run ? summary_.failed : summary_.passed);
      if (record.verdict == Verdict::kFlaky) ++summary_.flaky;
      break;
    case Verdict::kIgnored:
      ++summary_.ignored;
      break;
    case Verdict::kInterrupted:
      ++summary_.interrupted;
      break;
  }
}

// Stays false with no bound; with a bound of 1, the first failing run makes it true.
bool RunScore::failed_enough() const { return max_fail_ && summary_.failed >= *max_fail_; }

}  // namespace harness
