#pragma once
// Small helpers shared by the tests: a temporary working directory, file
// contents, the door's two configuration files, and catching a DoorError.

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace veldrask::test {

/// A fresh folder under /tmp that is the working directory while it lives
/// (unless `enter` is false, as for tests that run doors from several
/// threads). Its name is eight bytes long, so the door reaches it by its
/// own name.
class TempDir {
 public:
  /// A new folder under `under`, made the working directory when `enter`.
  explicit TempDir(bool enter = true, const std::string& under = "/tmp");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// The folder as the door names it: "C:\tmp\vdAbc123".
  std::string dosPath() const;
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
  std::string previous_;
};

void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
std::vector<std::string> folderEntries(const std::string& path);
/// Sets a folder's times an hour back, as of a folder nobody has changed
/// lately; false when that fails.
bool ageFolder(const std::string& path);

/// A filesystem that keeps its times to the whole second, as old ext4,
/// USB sticks and network shares do: ext4 with 128-byte inodes on a loop
/// file, mounted at `at` (made if missing) while this lives. Where the
/// machine cannot mount one (an account that is not root, no loop device)
/// `mounted` is false and the reason is in `why`.
class WholeSecondMount {
 public:
  explicit WholeSecondMount(const std::string& at);
  ~WholeSecondMount();
  WholeSecondMount(const WholeSecondMount&) = delete;
  WholeSecondMount& operator=(const WholeSecondMount&) = delete;

  bool mounted = false;
  std::string why;

 private:
  std::string at_;
  std::string image_;
};

/// Waits (a second at most) until the real clock is `from` to `to`
/// nanoseconds into a second, then sets the times of `folder` to that whole
/// second, as a change then would on a filesystem of whole-second times;
/// false when that fails.
bool changedEarlyInASecond(const std::string& folder, long from, long to);

/// `sysfil.loc` naming `folder`, and a `door.sys` there whose lines 1, 2
/// and 10 are given (the others are filler), lines ending in CR LF.
void writeDropFiles(const TempDir& dir, std::string_view portLine = "COM1:",
                    std::string_view speedLine = "2400",
                    std::string_view nameLine = "GUEST USER");

/// A DOOR.SYS as BBS hosts write it: the port, the speed, seven more lines
/// (node 3 on line 4), the caller's name and a line after, each ended by
/// `end`.
std::string hostDoorSys(std::string_view end, std::string_view port = "COM1:",
                        std::string_view speed = "38400", std::string_view name = "JOHN SMITH");

/// `lines`, each ended by CR LF.
std::string crlfLines(std::initializer_list<std::string_view> lines);

/// The DoorError that `action` raises, or 0.
int errorOf(const std::function<void()>& action);

/// Where the built executables are.
std::string executablePath(std::string_view name);

/// Another node adding to `path`: a process of its own holds the file's
/// writer's lock from when this is made until it is let go or destroyed.
class OtherNodeHoldsTheFile {
 public:
  explicit OtherNodeHoldsTheFile(const std::string& path);
  ~OtherNodeHoldsTheFile() { letGo(); }
  OtherNodeHoldsTheFile(const OtherNodeHoldsTheFile&) = delete;
  OtherNodeHoldsTheFile& operator=(const OtherNodeHoldsTheFile&) = delete;
  /// Its entry ends: the lock is free once this returns.
  void letGo();

 private:
  pid_t node_ = -1;
  int release_ = -1;
};

}  // namespace veldrask::test
