#pragma once
/// The sysop's idle limit as written, in VELDRASK_IDLE_MINUTES or in
/// veldrask-node's --idle-minutes: digits, at most a day's minutes. The door
/// and its launcher take and refuse the same values.

#include <optional>
#include <string_view>

#include "common/setting_number.h"

namespace veldrask {

inline constexpr unsigned kLongestIdleMinutes = 1440;

/// The minutes `text` names (0: no limit), or nothing when it names none.
inline std::optional<unsigned> idleMinutesNamed(std::string_view text) {
  std::optional<std::uint64_t> minutes = settingNumberNamed(text, kLongestIdleMinutes);
  if (!minutes) return std::nullopt;
  return static_cast<unsigned>(*minutes);
}

}  // namespace veldrask
