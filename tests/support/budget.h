#pragma once
// How many cases a random or stress test runs. The test command runs each on a budget of cases, never for a
// length of time, so that its outcome does not depend on how busy the machine is; the long run
// (scripts/long-tests.sh) sets QM_LONG to a factor and runs that many times more. The builds with the
// sanitizers run several times slower and take a quarter of the budget; a test on a mounted file system (the
// mounted pass, QM_TEST_ROOT) names its own smaller budget there, as it runs once on each file system.
#include <cstdlib>
#include <string>

namespace qm::testing {

/// Whether this test program was built with AddressSanitizer.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

/// The long run's factor: QM_LONG, 1 when it is not set.
inline int LongFactor() {
  const char* factor = std::getenv("QM_LONG");
  return factor && std::atoi(factor) > 0 ? std::atoi(factor) : 1;
}

/// The cases to run: `cases` in the test command (`mounted_cases` on a mounted file system), a quarter of it under
/// the sanitizers, LongFactor() times more in the long run; the variable `exact`, where it is set, says it exactly.
inline int Budget(int cases, int mounted_cases, const char* exact = nullptr) {
  if (const char* given = exact ? std::getenv(exact) : nullptr; given && std::atoi(given) > 0) return std::atoi(given);
  int budget = std::getenv("QM_TEST_ROOT") ? mounted_cases : cases;
  if (kSanitized) budget = (budget + 3) / 4;
  return budget * LongFactor();
}
inline int Budget(int cases, const char* exact = nullptr) { return Budget(cases, cases, exact); }

}  // namespace qm::testing
