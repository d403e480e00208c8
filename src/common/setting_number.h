#pragma once
/// A number a sysop writes in a setting of the door or an option of its
/// launcher: decimal digits only, no sign or blank, no more of them than
/// `largest` has (so no run of leading zeros), at most `largest`. The
/// door and its launcher read every such setting with this one reader, so
/// that both take and refuse the same values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veldrask {

/// The number `text` names, or nothing when it names none up to `largest`.
inline std::optional<std::uint64_t> settingNumberNamed(std::string_view text,
                                                       std::uint64_t largest) {
  std::size_t mostDigits = 1;
  for (std::uint64_t rest = largest; rest >= 10; rest /= 10) ++mostDigits;
  if (text.empty() || text.size() > mostDigits) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (number > largest) return std::nullopt;
  return number;
}

}  // namespace veldrask
