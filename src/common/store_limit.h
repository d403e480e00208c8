#pragma once
/// What one call may add to the folder of user files, as the sysop writes
/// it in VELDRASK_STORE_KIB or in veldrask-node's --store-kib: digits, in
/// KiB, at most a GiB's worth; 0 for no bound. Unset, a call may store
/// 1 MiB, ten thousand lines of a hundred bytes: far more than a caller
/// types, and a caller who pastes without end cannot fill the disk that
/// every other node stores on. The door and its launcher take and refuse
/// the same values.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/setting_number.h"

namespace veldrask {

inline constexpr std::uint64_t kDefaultStoreKib = 1024;
/// What the disk keeps free of callers' entries, VELDRASK_RESERVE_KIB: no
/// entry begins with less free. Unset, sixteen calls' worth of the default
/// store limit, so that the entries of a board's nodes under way can still
/// be finished in it.
inline constexpr std::uint64_t kDefaultReserveKib = 16 * kDefaultStoreKib;
inline constexpr std::uint64_t kLargestStoreKib = 1024 * 1024;

/// The KiB `text` names (0: no bound), or nothing when it names none.
inline std::optional<std::uint64_t> storeKibNamed(std::string_view text) {
  return settingNumberNamed(text, kLargestStoreKib);
}

}  // namespace veldrask
