/*
 * Matches names against DOS wildcards and lays out a folder's entries as the text of a listing.
 * The two public functions share no state: the interpreter first filters names with
 * matchesPattern, then hands the entries it kept to formatListing, which makes one line of each
 * and adds up the totals in the same pass.
 */
#include "programs/veldrask-command/dir_listing.h"

#include <cstdio>

#include "common/ascii_case.h"
#include "common/control_bytes.h"

namespace veldrask {
namespace {

/// `*` and `?` matching, letters without regard to case. A star that fails
/// is only ever retried from the latest star, so a name is matched in time
/// proportional to its length times the pattern's, however many stars.
bool matchFrom(std::string_view name, std::string_view pattern) {
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t starAt = std::string_view::npos;
  std::size_t resumeAt = 0;
  while (n < name.size()) {
    // The star is looked for before the plain comparison, so a '*' in the pattern stays a wildcard
    // even where the name holds one too.
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
      continue;
    }
    if (p < pattern.size() &&
        (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
      ++p;
      ++n;
      continue;
    }
    if (starAt == std::string_view::npos) return false;
    p = starAt + 1;
    // The latest star swallows one character more and matching restarts behind it: for "aab"
    // against "*ab", 'b' fails on the second 'a', so the star takes the first 'a' and "ab" fits
    // the rest.
    n = ++resumeAt;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string entryLine(const DirEntry& entry) {
  char size[16];
  if (entry.directory) {
    std::snprintf(size, sizeof size, "%-10s", "<DIR>");
  } else {
    std::snprintf(size, sizeof size, "%10llu", static_cast<unsigned long long>(entry.size));
  }
  // Hours 0 and 12 both show as 12: 00:05 gives "12:05a", 13:05 gives " 1:05p".
  int hour12 = entry.hour % 12 == 0 ? 12 : entry.hour % 12;
  char when[32];
  std::snprintf(when, sizeof when, "%02d-%02d-%04d  %2d:%02d%c", entry.month, entry.day, entry.year,
                hour12, entry.minute, entry.hour < 12 ? 'a' : 'p');
  std::string line = entry.name;
  // Twelve columns hold an 8.3 name; a longer one is kept whole and pushes its columns right.
  if (line.size() < 12) line.resize(12, ' ');
  line.append(" ").append(size).append("  ").append(when);
  return line;
}

}  // namespace

bool matchesPattern(std::string_view name, std::string_view pattern) {
  // Without this, the dot in "*.*" would be matched literally and "README" left out.
  if (pattern == "*.*" || pattern == "*") return true;
  return matchFrom(name, pattern);
}

std::string formatListing(std::string_view dosFolder, const std::vector<DirEntry>& entries) {
  std::string listing;
  listing.append(" Volume in drive C has no label").append(kLineEnd);
  listing.append(" Directory of C:").append(dosFolder).append(kLineEnd);
  listing.append(kLineEnd);
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
  std::uint64_t bytes = 0;
  for (const DirEntry& entry : entries) {
    listing.append(entryLine(entry)).append(kLineEnd);
    if (entry.directory) {
      ++folders;
      continue;
    }
    ++files;
    bytes += entry.size;
  }
  char totals[96];
  std::snprintf(totals, sizeof totals, "%9llu file(s) %14llu bytes",
                static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
  listing.append(totals).append(kLineEnd);
  std::snprintf(totals, sizeof totals, "%9llu dir(s)", static_cast<unsigned long long>(folders));
  listing.append(totals).append(kLineEnd);
  return listing;
}

}  // namespace veldrask
