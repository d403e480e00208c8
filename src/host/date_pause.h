#pragma once
/// The date and the pause. `dateText` gives today's local date as the 10
/// bytes "MM-DD-YYYY". `pauseSeconds` waits whole TimerTicks (18 for one
/// second) or until a key is pressed at the local keyboard during the pause;
/// bytes from the caller never end it and wait in the receive buffer.

#include <cstdint>

#include "host/text.h"

namespace veldrask {

class Host;

Text dateText(Host& host);

/// How many ticks a pause of `count` seconds lasts; 0 for a pause that only a
/// local key ends (a count of 0, below 0, or from 131,072 on).
std::uint32_t pauseTicks(std::int32_t count);

void pauseSeconds(Host& host, std::int32_t count);

}  // namespace veldrask
