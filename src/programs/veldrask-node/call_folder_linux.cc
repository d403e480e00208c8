#include "programs/veldrask-node/call_folder_linux.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace veldrask::node {

namespace {

/// Why another account could change what `folder` holds, or nothing: only
/// its owner (this account or root) may, or its sticky bit keeps each
/// entry its maker's.
std::optional<std::string> othersMayChange(const struct stat& folder) {
  if ((folder.st_mode & S_ISVTX) != 0) return std::nullopt;
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "others may write in it and it has no sticky bit";
  }
  if (folder.st_uid != ::geteuid() && folder.st_uid != 0) return "it is another account's";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> makeCallFolder(const std::string& parent, std::string& refusal) {
  constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Made through a hold on the parent itself, so that what is checked is
  // what the folder is made in.
  int held = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) {
    if (errno == ELOOP || errno == ENOTDIR) refusal = "not a folder, or a link to one";
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(held, &info) != 0) {
    ::close(held);
    return std::nullopt;
  }
  if (std::optional<std::string> why = othersMayChange(info)) {
    refusal = *why;
    ::close(held);
    errno = EPERM;
    return std::nullopt;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    // One call to the kernel's generator names the folder; a C++ random
    // device costs a start more than that.
    std::uint8_t random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return std::nullopt;
    }
    std::string name = "vn";
    for (std::uint8_t byte : random) name.push_back(kDigits[byte % kDigits.size()]);
    if (::mkdirat(held, name.c_str(), 0700) == 0) {
      ::close(held);
      return parent + "/" + name;
    }
    if (errno != EEXIST) break;
  }
  int error = errno;
  ::close(held);
  errno = error;
  return std::nullopt;
}

}  // namespace veldrask::node
