#pragma once
/// The names of a large folder, read ahead a slice at a time while the
/// caller is idle, so that naming a file no entry answers for (a new
/// caller's first Add) costs the door no read of the folder then.

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldrask {

/// A folder this large (its size as stat gives it: about 500 names on ext4,
/// 800 on tmpfs) costs more to read at a look than to look up every
/// spelling of a name, or to keep its names.
inline constexpr off_t kLargeFolderBytes = 16 * 1024;

/// What tells that a folder is unchanged: its inode, size, modification
/// and change times.
struct FolderState {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t modified;
  std::int64_t changed;
  bool operator==(const FolderState&) const = default;
};

std::optional<FolderState> folderStateOf(const std::string& folder);

class FolderIndex {
 public:
  FolderIndex() = default;
  FolderIndex(const FolderIndex&) = delete;
  FolderIndex& operator=(const FolderIndex&) = delete;
  ~FolderIndex();

  /// From now on reads `folder` ahead, and again whenever a look finds it
  /// changed; a folder too small to be worth it is left alone.
  void follow(std::string folder);
  /// Nanoseconds until there is reading to do (0: now), or nothing.
  std::optional<std::uint64_t> workDueIn() const;
  /// Reads the next slice of the folder's names.
  void readSlice();
  /// Whether an entry of `folder` may answer for `upper`, a component in
  /// upper case, by its case or by its 8.3 fold. False only when the whole
  /// folder has been read and has not changed since; nothing when the
  /// index cannot tell, as while a read is under way.
  std::optional<bool> mayAnswer(const std::string& folder, std::string_view upper);

 private:
  enum class Stage { Off, Due, Reading, Whole };

  void begin();
  void close();

  Stage stage_ = Stage::Off;
  std::string folder_;
  FolderState state_{};
  std::int64_t dueAt_ = 0;  // CLOCK_REALTIME nanoseconds
  DIR* dir_ = nullptr;
  /// Hashes of every entry's name in upper case and of its fold; sorted
  /// once the read is whole.
  std::vector<std::uint64_t> keys_;
};

}  // namespace veldrask
