#include "platform/clock.h"

#include <ctime>

namespace qm {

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

}  // namespace qm
