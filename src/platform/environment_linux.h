#pragma once
/// The door's settings from its environment.

#include <cstdlib>
#include <string>

namespace veldrask {

/// The value of `name`, or `fallback` when it is unset or empty.
inline std::string environmentValue(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

}  // namespace veldrask
