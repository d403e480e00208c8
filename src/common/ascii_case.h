#pragma once
/// Letter case as DOS names, drop files and settings have it: ASCII letters
/// only. Bytes above 0x7F (code page 437 letters among them) keep their case,
/// as DOS kept them.

#include <algorithm>
#include <string>
#include <string_view>

namespace veldrask {

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }
inline char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

inline std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return lowerAscii(c); });
  return lower;
}

/// Whether two names are one name to the door: equal but for ASCII case.
inline bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

inline std::string upperAscii(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return upperAscii(c); });
  return upper;
}

}  // namespace veldrask
