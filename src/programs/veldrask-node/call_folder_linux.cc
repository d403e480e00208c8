#include "programs/veldrask-node/call_folder_linux.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace veldrask::node {

std::optional<std::string> makeCallFolder(const std::string& parent) {
  constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    // One call to the kernel's generator names the folder; a C++ random
    // device costs a start more than that.
    std::uint8_t random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return std::nullopt;
    }
    std::string folder = parent + "/vn";
    for (std::uint8_t byte : random) folder.push_back(kDigits[byte % kDigits.size()]);
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace veldrask::node
