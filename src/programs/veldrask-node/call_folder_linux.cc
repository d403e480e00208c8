#include "programs/veldrask-node/call_folder_linux.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <string_view>

namespace veldrask::node {

std::optional<std::string> makeCallFolder(const std::string& parent) {
  constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string folder = parent + "/vn";
    for (int i = 0; i < 6; ++i) folder.push_back(kDigits[random() % kDigits.size()]);
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace veldrask::node
