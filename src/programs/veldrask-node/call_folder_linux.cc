#include "programs/veldrask-node/call_folder_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/posix_call.h"

namespace veldrask::node {

namespace {

constexpr std::string_view kDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kPrefix = "vn";
constexpr std::size_t kRandomLength = 6;
constexpr const char* kCallFiles[] = {kCallDropFile, kCallSysfil};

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

bool isCallFolderName(std::string_view name) {
  if (name.size() != kPrefix.size() + kRandomLength || !name.starts_with(kPrefix)) return false;
  return name.substr(kPrefix.size()).find_first_not_of(kDigits) == std::string_view::npos;
}

/// Removes the call files in `folder` and, when there were any, the folder
/// named `name` in `parent`. A call's folder holds them only once its lock
/// is taken, so one that holds them unlocked is a dead call's.
void removeCallFiles(int parent, int folder, const char* name) {
  bool held = false;
  for (const char* file : kCallFiles) held = ::unlinkat(folder, file, 0) == 0 || held;
  if (held) ::unlinkat(parent, name, AT_REMOVEDIR);
}

/// Removes what calls of this account killed outright left in `parent`:
/// their folders that no running call holds locked.
void removeAbandonedCallFolders(int parent) {
  int listing = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (entries == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  while (dirent* entry = ::readdir(entries)) {
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    if (!isCallFolderName(entry->d_name)) continue;
    int folder = ::openat(parent, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat info {};
    if (::fstat(folder, &info) == 0 && info.st_uid == ::geteuid() &&
        ::flock(folder, LOCK_EX | LOCK_NB) == 0) {
      removeCallFiles(parent, folder, entry->d_name);
    }
    ::close(folder);
  }
  ::closedir(entries);
}

std::optional<CallFolder> failed(int parent) {
  int error = errno;
  ::close(parent);
  errno = error;
  return std::nullopt;
}

}  // namespace

std::optional<CallFolder> makeCallFolder(const std::string& parent, std::string& refusal) {
  // Made through a hold on the parent itself, so that what is checked is
  // what the folder is made in.
  int held = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) {
    if (errno == ELOOP || errno == ENOTDIR) refusal = "not a folder, or a link to one";
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(held, &info) != 0) return failed(held);
  if (std::optional<std::string> why = othersMayChange(info)) {
    refusal = *why;
    errno = EPERM;
    return failed(held);
  }
  removeAbandonedCallFolders(held);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // One call to the kernel's generator names the folder; a C++ random
    // device costs a start more than that.
    std::uint8_t random[kRandomLength];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return failed(held);
    }
    std::string name(kPrefix);
    for (std::uint8_t byte : random) name.push_back(kDigits[byte % kDigits.size()]);
    if (::mkdirat(held, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return failed(held);
    }
    int folder = ::openat(held, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Locked before anything is written in it; a later call's look at it
    // holds the lock only for a moment.
    if (folder < 0 || retryOnInterrupt([&] { return ::flock(folder, LOCK_EX); }) != 0) {
      int error = errno;
      if (folder >= 0) ::close(folder);
      ::unlinkat(held, name.c_str(), AT_REMOVEDIR);
      errno = error;
      return failed(held);
    }
    return CallFolder{parent + "/" + name, held, folder, name};
  }
  return failed(held);
}

bool writeInCallFolder(const CallFolder& folder, const char* name, std::string_view bytes) {
  int fd = retryOnInterrupt([&] {
    return ::openat(folder.held, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  });
  if (fd < 0) return false;
  bool whole = writeAll(fd, bytes);
  return ::close(fd) == 0 && whole;
}

void removeCallFolder(const CallFolder& folder) {
  removeCallFiles(folder.parent, folder.held, folder.name.c_str());
}

}  // namespace veldrask::node
