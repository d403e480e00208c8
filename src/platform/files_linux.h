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
#include <vector>

#include "common/platform.h"

namespace veldrask {

/// A file handed to the door already open, with the name the door opens
/// it by.
struct HandedFile {
  std::string fullName;  // as the door names it: "C:\\BBS\\DOOR.SYS"
  int handle = -1;
};

/// The call's sysfil.loc and the drop file it leads to, as veldrask-node
/// hands them to the door in its own process: held in memory that only
/// this process holds, on no disk, so that nothing of the call is left
/// however it ends.
struct CallFiles {
  HandedFile sysfil;
  HandedFile dropFile;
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
  std::optional<std::uint64_t> freeBytes() override;
  /// The handed sysfil.loc's name, else VELDRASK_SYSFIL as a DOS name (an
  /// absolute path is on drive C:), else sysfil.loc in the working
  /// directory.
  std::string sysfilName() override;
  /// Lets go of what is left of the call's handed files.
  void callFilesRead() override;

  /// The call's files, when veldrask-node hands them over: each is opened,
  /// once and for reading, by its name alone, before any look on the disk.
  void takeCallFiles(std::optional<CallFiles> files);

  /// Reads `folder` ahead, a slice at a time, whenever the door is idle
  /// (see folder_index_linux.h).
  void readFolderAhead(std::string folder);
  /// Nanoseconds until the folder read ahead has work (0: now), or nothing.
  std::optional<std::uint64_t> folderReadDueIn();
  void readFolderSlice();

 private:
  /// The handed file named `fullName`, opened, or nothing when none is.
  std::optional<OpenOutcome> openHanded(std::string_view fullName, FileAccess access);

  /// The handed files not yet opened.
  std::vector<HandedFile> handed_;
  std::string handedSysfil_;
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
