#pragma once
/// Files on Linux: drive C: is the root directory, the current directory is
/// the working directory, names are found exactly, then ignoring ASCII case,
/// then, for a component that is an 8.3 name, by the door's 8.3 fold (where
/// several entries fold to one name and none has that very name, the name
/// is ambiguous and finds nothing), and
/// new files are made in lower case. A writer takes an exclusive flock when
/// it first writes and holds it until the file is closed, so a door on
/// another node meets a sharing conflict instead of writing over it. Only
/// regular files are opened: a FIFO, socket or device found where a file
/// should be is refused at once, and opening never blocks. A symbolic link is
/// followed only to a regular file inside the working directory.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "common/platform.h"

namespace veldrask {

/// The two files veldrask-node writes into a call's folder, and the door
/// removes from it once read: nothing else is ever in it.
inline constexpr const char* kCallDropFile = "door.sys";
inline constexpr const char* kCallSysfil = "sysfil.loc";

/// A call's folder as veldrask-node hands it to the door in its own
/// process: open, with the folder it was made in, so that the door removes
/// what it was handed, whatever has since been put at its path.
struct CallFolderHold {
  int parent = -1;   // the folder it was made in
  int folder = -1;   // the call's folder itself
  std::string name;  // its name in `parent`
};

class LinuxFiles : public HostFiles {
 public:
  std::optional<std::string> currentDirectory(char drive) override;
  std::optional<std::string> hostPath(std::string_view fullName) override;
  std::optional<FileIdentity> identify(std::string_view fullName) override;
  std::optional<FileIdentity> identifyHandle(int handle) override;
  OpenOutcome openFile(std::string_view fullName, FileAccess access) override;
  HostStatus lockFile(int handle) override;
  HostStatus createFile(std::string_view fullName) override;
  bool isCharacterDevice(int handle) override;
  TransferOutcome readFile(int handle, std::span<std::uint8_t> into) override;
  TransferOutcome writeFile(int handle, std::span<const std::uint8_t> bytes) override;
  HostStatus seekFile(int handle, std::uint64_t position) override;
  std::optional<std::uint64_t> fileLength(int handle) override;
  HostStatus truncateFile(int handle, std::uint64_t length) override;
  HostStatus syncFile(int handle) override;
  HostStatus unlockFile(int handle) override;
  HostStatus closeFile(int handle, Sync sync) override;
  void holdFolderReads(bool held) override;
  /// VELDRASK_SYSFIL, as a DOS name (an absolute path is on drive C:), else
  /// sysfil.loc in the working directory.
  std::string sysfilName() override;
  /// Removes the call's folder `takeCallFolder` found, once.
  void callFilesRead() override;

  /// The folder veldrask-node made for this call (VELDRASK_NODE_FOLDER),
  /// holding door.sys and sysfil.loc and nothing else: taken out of the
  /// environment, so that a command the caller runs is not told of it, and
  /// removed by this process alone (not by a child of the door), once read
  /// or at the end. `hold`, when the launcher hands one over, is that
  /// folder open: the files are then removed through it.
  void takeCallFolder(std::optional<CallFolderHold> hold);

  /// Reads `folder` ahead, a slice at a time, whenever the door is idle
  /// (see folder_index_linux.h).
  void readFolderAhead(std::string folder);
  /// Nanoseconds until the folder read ahead has work (0: now), or nothing.
  std::optional<std::uint64_t> folderReadDueIn();
  void readFolderSlice();

 private:
  std::string callFolder_;
  std::optional<CallFolderHold> callFolderHold_;
  pid_t callFolderOwner_ = 0;
  /// The files this opened, each with what it is: a descriptor's file and
  /// its kind never change while it is open, so they are asked once.
  std::map<int, FileIdentity> opened_;
};

/// Where a FullName leads on this machine.
struct ResolvedPath {
  HostStatus status = HostStatus::Ok;  // PathNotFound for a missing folder
  std::string path;                    // the Linux path, the last component as found
  bool exists = false;                 // the last component was found
  bool ambiguous = false;              // several entries fold to the last component
  bool link = false;                   // the last component is a symbolic link
};
ResolvedPath resolveFullName(std::string_view fullName);

/// Calls `each` with the name of every entry of `folder` but "." and "..";
/// false when the folder cannot be opened or its read fails midway, so
/// that a listing cut short is never taken for the whole folder.
bool forEachEntry(const std::string& folder, const std::function<void(std::string_view)>& each);

/// The working directory as a Linux path ("/home/bbs/door").
std::optional<std::string> workingDirectory();
/// The working directory as a DOS path ("\home\bbs\door").
std::optional<std::string> workingDirectoryAsDos();

}  // namespace veldrask
