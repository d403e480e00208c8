#include "platform/folder_index_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>

#include "common/ascii_case.h"
#include "common/dos_name.h"
#include "platform/posix_call.h"

namespace veldrask {
namespace {

/// Names read between two looks at the lines: well under a millisecond.
constexpr int kSliceEntries = 1024;
/// A folder's times come from a clock that moves a tick at a time, so a
/// change in the tick that set them leaves them as they were. A folder is
/// read only once its last change is this far past: any change after the
/// read began then moves its times.
constexpr std::int64_t kSettledNanos = 100'000'000;
/// Some filesystems keep times to the second (ext4 with small inodes,
/// network shares) or to two (FAT): there a change within the same second
/// or two leaves the times as they were, and a folder whose times are
/// whole seconds is read only once that long has passed.
constexpr std::int64_t kCoarseSettledNanos = 2'000'000'000;

/// When a read of the folder that `info` describes would see every later
/// change in its times.
std::int64_t settledAt(const struct stat& info) {
  bool wholeSeconds = info.st_mtim.tv_nsec == 0 && info.st_ctim.tv_nsec == 0;
  return nanosOf(info.st_mtim) + (wholeSeconds ? kCoarseSettledNanos : kSettledNanos);
}

FolderState stateFrom(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, nanosOf(info.st_mtim), nanosOf(info.st_ctim)};
}

std::uint64_t keyOf(std::string_view upper) { return std::hash<std::string_view>{}(upper); }

}  // namespace

std::optional<FolderState> folderStateOf(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return stateFrom(info);
}

FolderIndex::~FolderIndex() { close(); }

void FolderIndex::follow(std::string folder) {
  close();
  folder_ = std::move(folder);
  keys_.clear();
  stage_ = Stage::Due;
  dueAt_ = 0;
}

std::optional<std::uint64_t> FolderIndex::workDueIn() const {
  if (stage_ == Stage::Reading) return 0;
  if (stage_ != Stage::Due) return std::nullopt;
  std::int64_t now = clockNanos(CLOCK_REALTIME);
  return now >= dueAt_ ? 0 : static_cast<std::uint64_t>(dueAt_ - now);
}

void FolderIndex::begin() {
  int fd = retryOnInterrupt(
      [&] { return ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); });
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size < kLargeFolderBytes) {
    if (fd >= 0) ::close(fd);
    stage_ = Stage::Off;
    return;
  }
  std::int64_t settled = settledAt(info);
  if (clockNanos(CLOCK_REALTIME) < settled) {
    ::close(fd);
    dueAt_ = settled;
    return;
  }
  dir_ = ::fdopendir(fd);
  if (dir_ == nullptr) {
    ::close(fd);
    stage_ = Stage::Off;
    return;
  }
  state_ = stateFrom(info);
  keys_.clear();
  stage_ = Stage::Reading;
}

void FolderIndex::readSlice() {
  if (stage_ == Stage::Due) begin();
  if (stage_ != Stage::Reading) return;
  std::string upper;
  for (int i = 0; i < kSliceEntries; ++i) {
    errno = 0;
    dirent* entry = ::readdir(dir_);
    if (entry == nullptr) {
      // A read cut short says nothing of the names it did not reach.
      bool whole = errno == 0;
      close();
      if (!whole) {
        keys_.clear();
        stage_ = Stage::Off;
        return;
      }
      std::sort(keys_.begin(), keys_.end());
      keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
      keys_.shrink_to_fit();
      stage_ = Stage::Whole;
      return;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    upper = upperAscii(name);
    keys_.push_back(keyOf(upper));
    std::optional<std::string> folded = foldComponent(name);
    if (folded && *folded != upper) keys_.push_back(keyOf(*folded));
  }
}

std::optional<bool> FolderIndex::mayAnswer(const std::string& folder, std::string_view upper) {
  // A read under way is left to its slices: the name is answered now by a
  // look at its spellings or one scan comparing names, which costs the
  // waiting caller no more than the rest of the read, and builds nothing.
  if (folder != folder_ || stage_ != Stage::Whole) return std::nullopt;
  if (folderStateOf(folder_) != state_) {
    // Changed since: read again, once it has settled.
    keys_.clear();
    stage_ = Stage::Due;
    dueAt_ = 0;
    return std::nullopt;
  }
  return std::binary_search(keys_.begin(), keys_.end(), keyOf(upper));
}

void FolderIndex::close() {
  if (dir_ != nullptr) ::closedir(dir_);
  dir_ = nullptr;
}

}  // namespace veldrask
