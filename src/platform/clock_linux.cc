#include "platform/clock_linux.h"

#include <time.h>

#include <ctime>

#include "platform/posix_call.h"

namespace veldrask {

std::uint64_t LinuxClock::monotonicNanos() {
  return static_cast<std::uint64_t>(clockNanos(CLOCK_MONOTONIC));
}

std::uint64_t LinuxClock::coarseMonotonicNanos() {
  // The door looks several times for each byte it handles, microseconds
  // apart, and the coarse clock is only good to a few milliseconds anyway:
  // one reading serves the next few looks. Every wait starts afresh.
  constexpr int kLooksPerReading = 8;
  if (coarseLooksLeft_ == 0) {
    coarseNanos_ = static_cast<std::uint64_t>(clockNanos(CLOCK_MONOTONIC_COARSE));
    coarseLooksLeft_ = kLooksPerReading;
  }
  --coarseLooksLeft_;
  return coarseNanos_;
}

// A 32-bit build keeps 64-bit times (see CMakeLists.txt), so that the
// dated header of every entry stays right past January 2038.
static_assert(sizeof(time_t) == 8, "the door needs 64-bit time_t");
static_assert(sizeof(off_t) == 8, "the door needs 64-bit file offsets");

CalendarDate calendarDateAt(std::int64_t seconds) {
  time_t at = seconds;
  tm local{};
  ::localtime_r(&at, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

CalendarDate LinuxClock::localDate() { return calendarDateAt(::time(nullptr)); }

}  // namespace veldrask
