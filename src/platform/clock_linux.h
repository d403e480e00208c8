#pragma once
/// The clock on Linux: CLOCK_MONOTONIC for the ticks (its coarse reading to
/// tell a tick has begun), and the local calendar date.

#include <cstdint>

#include "common/platform.h"

namespace veldrask {

class LinuxClock final : public Clock {
 public:
  std::uint64_t monotonicNanos() override;
  std::uint64_t coarseMonotonicNanos() override;
  CalendarDate localDate() override;
  /// The next coarse reading reads the clock afresh, as after every wait.
  void freshen() { coarseLooksLeft_ = 0; }

 private:
  /// The last reading of the coarse clock, and how many more looks it
  /// serves before the clock is read again.
  std::uint64_t coarseNanos_ = 0;
  int coarseLooksLeft_ = 0;
};

/// The local calendar date at `seconds` since 1970, which may lie past 2038
/// on every machine the door is built for.
CalendarDate calendarDateAt(std::int64_t seconds);

}  // namespace veldrask
