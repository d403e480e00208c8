#pragma once
/// Cutting a text at separators, as the door cuts a path into its
/// components and a command line into its words.

#include <string>
#include <string_view>
#include <vector>

namespace veldrask {

/// The parts of `text` between any of the bytes of `separators`, empty
/// parts left out: "a//b/" cut at "/" is "a" and "b".
inline std::vector<std::string> partsOf(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (separators.find(c) == std::string_view::npos) {
      part.push_back(c);
      continue;
    }
    if (!part.empty()) parts.push_back(std::move(part));
    part.clear();
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace veldrask
