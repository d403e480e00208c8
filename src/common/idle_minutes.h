#pragma once
/// The sysop's idle limit as written, in VELDRASK_IDLE_MINUTES or in
/// veldrask-node's --idle-minutes: digits, at most a day's minutes. The door
/// and its launcher take and refuse the same values.

#include <optional>
#include <string_view>

namespace veldrask {

inline constexpr unsigned kLongestIdleMinutes = 1440;

/// The minutes `text` names (0: no limit), or nothing when it names none.
inline std::optional<unsigned> idleMinutesNamed(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned minutes = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    minutes = minutes * 10 + static_cast<unsigned>(c - '0');
  }
  if (minutes > kLongestIdleMinutes) return std::nullopt;
  return minutes;
}

}  // namespace veldrask
