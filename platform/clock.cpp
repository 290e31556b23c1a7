#include "platform/clock.h"

#include <ctime>
#include <fstream>
#ifdef _WIN32
#include <windows.h>
#endif

namespace qm {

int64_t SecondsOf(const LocalDateTime& t) {
  // Days since 1970-01-01 of a civil date.
  int year = t.year - (t.month <= 2);
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t of_era = year - era * 400;
  const int64_t of_year = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  const int64_t days = era * 146097 + of_cycle - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

int64_t SystemClock::UtcSeconds() { return int64_t(time(nullptr)); }

LocalDateTime SystemClock::Now() {
  const time_t now = time(nullptr);
  struct tm local {};
#ifdef _WIN32
  localtime_s(&local, &now);  // the C library's thread-safe conversion, spelled per system
#else
  localtime_r(&now, &local);
#endif
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string SystemClock::Boot() {
#ifdef _WIN32
  // When the system started, in minutes since 1970: the same for every program of one boot (a program that reads
  // it across the turn of a minute takes a boot for another, which only makes recovery more careful).
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime) / 10000 - GetTickCount64();
  return "started " + std::to_string(ticks / 60000);
#else
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
#endif
}

}  // namespace qm
