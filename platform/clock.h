#pragma once
// The local date and time in whole seconds, and the time in UTC.
#include <cstdint>
#include <string>

namespace qm {

struct LocalDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

/// Seconds since 1970-01-01 00:00 of `time` read as a UTC time (proleptic Gregorian calendar).
int64_t SecondsOf(const LocalDateTime& time);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalDateTime Now() = 0;
  /// Seconds since 1970 in UTC: unlike the local time, it never goes back at the end of summer time or with a
  /// change of time zone. A clock that knows no time zone (a test's) counts its local time as UTC.
  virtual int64_t UtcSeconds() { return SecondsOf(Now()); }
  /// A name of the system's current boot (Linux: the kernel's boot id; Windows: the time it started), so that a
  /// journal written in another boot is known to have gone through a restart, a power cut perhaps, since. Empty
  /// where it cannot be told.
  virtual std::string Boot() { return {}; }
};

/// time() converted with the C library's local time rules; the fraction of the second is dropped.
class SystemClock : public Clock {
 public:
  LocalDateTime Now() override;
  int64_t UtcSeconds() override;
  std::string Boot() override;
};

}  // namespace qm
