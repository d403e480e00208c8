#pragma once
/// The host interpreter's directory listing, laid out like a DOS one: a
/// header naming the folder, one line per entry with its size (or <DIR>),
/// date and time, and the totals. Lines end in CR LF.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldrask {

struct DirEntry {
  std::string name;
  bool directory = false;
  std::uint64_t size = 0;
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0;
};

/// Whether `name` answers to a pattern of `*` and `?` (letters compared
/// without regard to case; "*.*" and "*" take every name).
bool matchesPattern(std::string_view name, std::string_view pattern);

/// The listing of `entries` (in the order given) of the folder `dosFolder`.
std::string formatListing(std::string_view dosFolder, const std::vector<DirEntry>& entries);

inline constexpr std::string_view kBadCommand = "Bad command or file name";

}  // namespace veldrask
