#pragma once
/// Where the door's programs find one another: in the folder of the
/// program that is running, as the package installs them side by side.

#include <unistd.h>

#include <climits>
#include <string>
#include <string_view>
#include <vector>

namespace veldrask {

/// The path of `name` in the running program's own folder, or `name`
/// alone (looked for on PATH) when Linux cannot say where that is.
inline std::string besideThisProgram(std::string_view name) {
  std::vector<char> path(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return std::string(name);
  std::string exe(path.data(), static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1) + std::string(name);
}

}  // namespace veldrask
