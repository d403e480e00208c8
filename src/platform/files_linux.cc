#include "platform/files_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/ascii_case.h"
#include "common/dos_name.h"
#include "common/parts.h"
#include "platform/environment_linux.h"
#include "platform/folder_index_linux.h"
#include "platform/posix_call.h"

namespace veldrask {
namespace {

HostStatus statusOfErrno(int error) {
  switch (error) {
    case ENOENT: return HostStatus::FileNotFound;
    case ENOTDIR: return HostStatus::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return HostStatus::AccessDenied;
    case EWOULDBLOCK: return HostStatus::SharingConflict;
    case EMFILE:
    case ENFILE: return HostStatus::TooManyOpen;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return HostStatus::DiskFull;
    case EIO: return HostStatus::IoError;
    // A socket or a device without a driver where a file should be, or a
    // link that leads out of the working directory.
    case ENXIO:
    case EXDEV:
    case ELOOP: return HostStatus::NotAFile;
    default: return HostStatus::NoReason;
  }
}

std::string joinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

/// The kind of entry `name` is in `folder` (the entry itself, not where a
/// link leads), or nothing when there is none.
std::optional<mode_t> entryMode(const std::string& folder, std::string_view name) {
  struct stat info {};
  if (::lstat(joinPath(folder, name).c_str(), &info) != 0) return std::nullopt;
  return info.st_mode;
}

/// What a folder answers for one component of a name.
struct FoundEntry {
  enum class Kind { Missing, Found, Ambiguous, Unreadable };
  Kind kind = Kind::Missing;
  std::string name;  // the entry's own name, when found
  mode_t mode = 0;   // its kind, when found
};

FoundEntry scanFor(const std::string& folder, const std::string& component,
                   const std::string& upper, bool eightDotThree);

/// What the entries a component may mean answer for it: those that differ
/// from it only in case, else those that only fold to it.
FoundEntry answerFrom(const std::vector<std::string>& byCase,
                      const std::vector<std::string>& byFold) {
  if (!byCase.empty()) {
    // Names that differ only in case are one name to the door; the first
    // in byte order answers for them, the same one every time.
    return {FoundEntry::Kind::Found, *std::min_element(byCase.begin(), byCase.end())};
  }
  if (byFold.size() == 1) return {FoundEntry::Kind::Found, byFold.front()};
  if (byFold.empty()) return {};
  return {FoundEntry::Kind::Ambiguous, {}};
}

/// The last read of a folder for a name, kept while the door holds its
/// folder reads (one open of a file): naming a new file looks for it up to
/// four times (is it open already, open it, make it, open what was made),
/// and one read serves them while the folder is unchanged.
class ScanMemory {
 public:
  void hold(bool held) {
    held_ = held;
    taken_ = false;
  }
  std::optional<FoundEntry> answerFor(const std::string& folder, const std::string& component) {
    if (!held_ || !taken_ || folder != folder_ || component != component_) return std::nullopt;
    if (folderStateOf(folder) != state_) return std::nullopt;
    return answer_;
  }
  void remember(const std::string& folder, const std::string& component, const FoundEntry& answer) {
    if (!held_) return;
    std::optional<FolderState> now = folderStateOf(folder);
    taken_ = now.has_value() && answer.kind != FoundEntry::Kind::Unreadable;
    if (!taken_) return;
    folder_ = folder;
    component_ = component;
    state_ = *now;
    answer_ = answer;
  }

 private:
  bool held_ = false;
  bool taken_ = false;
  std::string folder_;
  std::string component_;
  FolderState state_{};
  FoundEntry answer_;
};

ScanMemory lastScan;

/// The door's own folder, read ahead while the caller is idle.
FolderIndex folderIndex;

/// Past this many spellings of a name, a large folder is read instead.
constexpr std::size_t kMostSpellings = 256;

/// Every spelling of `name` that differs only in the case of its letters.
std::vector<std::string> caseSpellings(std::string_view name) {
  std::vector<std::string> spellings{std::string(name)};
  for (std::size_t i = 0; i < name.size(); ++i) {
    char lower = lowerAscii(name[i]);
    char upper = upperAscii(name[i]);
    if (lower == upper) continue;
    std::size_t known = spellings.size();
    if (known * 2 > kMostSpellings) return {};
    for (std::size_t k = 0; k < known; ++k) {
      spellings[k][i] = lower;
      spellings.push_back(spellings[k]);
      spellings.back()[i] = upper;
    }
  }
  return spellings;
}

/// What the folder answers for `component`, found by looking up each name
/// that could answer rather than by reading a large folder: the spellings
/// of the component in any case and, for an 8.3 component, those of every
/// other name that folds to it. Only a fold whose extension is cut from a
/// longer one ("NOTES.TXT" from "notes.txt1") has names beyond counting:
/// then, in a folder whose entries two spellings reach alike (one that
/// ignores case), past kMostSpellings, or on any failure but a missing
/// name, nothing, and the folder is read.
std::optional<FoundEntry> lookUpSpellings(const std::string& folder, const std::string& component,
                                          const std::string& upper, bool eightDotThree) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || info.st_size < kLargeFolderBytes) return std::nullopt;
  std::vector<std::string> byCase = caseSpellings(component);
  std::vector<std::string> byFold;
  if (eightDotThree) {
    std::size_t stop = upper.find('.');
    std::string base = upper.substr(0, stop);
    std::string extension = stop == std::string::npos ? "" : upper.substr(stop + 1);
    if (extension.size() == 3) return std::nullopt;
    // A ninth byte starts the extension: "USERNAME.TX" is also "usernametx".
    if (base.size() == 8 && !extension.empty()) {
      byFold = caseSpellings(base + extension);
      if (byFold.empty()) return std::nullopt;
    }
  }
  if (byCase.empty() || byCase.size() + byFold.size() > kMostSpellings) return std::nullopt;
  std::vector<std::pair<dev_t, ino_t>> reached;
  bool alike = false;
  auto present = [&](std::vector<std::string>& spellings) {
    std::erase_if(spellings, [&](const std::string& name) {
      struct stat entry {};
      if (::lstat(joinPath(folder, name).c_str(), &entry) != 0) {
        if (errno != ENOENT) alike = true;
        return true;
      }
      std::pair<dev_t, ino_t> which{entry.st_dev, entry.st_ino};
      if (std::find(reached.begin(), reached.end(), which) != reached.end()) alike = true;
      reached.push_back(which);
      return false;
    });
  };
  present(byCase);
  present(byFold);
  if (alike) return std::nullopt;
  return answerFrom(byCase, byFold);
}

/// The entry of `folder` that `component` names. The spellings the door can
/// know (as given, in lower case, in upper case) are looked at first, one
/// look each, so that a large folder is read only when none of them is
/// there. The folder's other entries then answer by case, then by the 8.3
/// fold, but only for a component that is an 8.3 name itself: a longer one,
/// as a sysop writes it, means that entry and no sibling that cuts alike.
/// Entries that only fold to the component leave it ambiguous when there are
/// several: none of them is picked for a name that may mean any.
FoundEntry findEntry(const std::string& folder, const std::string& component) {
  std::string upper = upperAscii(component);
  std::optional<std::string> asCut = foldComponent(component);
  bool eightDotThree = asCut && *asCut == upper;
  for (const std::string& spelling : {component, lowerAscii(component), upper}) {
    if (std::optional<mode_t> mode = entryMode(folder, spelling)) {
      return {FoundEntry::Kind::Found, spelling, *mode};
    }
  }
  // No entry at all by case or fold, as the folder read ahead says: a new
  // name, with no read of a large folder now.
  if (folderIndex.mayAnswer(folder, upper) == false) return {};
  std::optional<FoundEntry> scanned = lastScan.answerFor(folder, component);
  if (!scanned) {
    scanned = lookUpSpellings(folder, component, upper, eightDotThree);
    if (!scanned) scanned = scanFor(folder, component, upper, eightDotThree);
    lastScan.remember(folder, component, *scanned);
  }
  if (scanned->kind != FoundEntry::Kind::Found) return *scanned;
  std::optional<mode_t> mode = entryMode(folder, scanned->name);
  if (!mode) return {};
  return {FoundEntry::Kind::Found, scanned->name, *mode};
}

/// What the folder's other entries answer for `component`: by case, then
/// by the 8.3 fold.
FoundEntry scanFor(const std::string& folder, const std::string& component,
                   const std::string& upper, bool eightDotThree) {
  std::vector<std::string> byCase;
  std::vector<std::string> byFold;
  bool whole = forEachEntry(folder, [&](std::string_view name) {
    if (equalIgnoringCase(name, component)) {
      byCase.emplace_back(name);
      return;
    }
    if (eightDotThree && foldsTo(name, upper)) byFold.emplace_back(name);
  });
  // A folder that cannot be read to its end does not say the name is
  // missing: the door would make a second file beside the caller's own.
  if (!whole) return {FoundEntry::Kind::Unreadable, {}};
  return answerFrom(byCase, byFold);
}

/// Opens the file a symbolic link at `path` leads to, only when that file,
/// reached through whatever links, is a regular file inside the working
/// directory: a caller may name only the files of that directory, and a
/// link must not widen that. The file is held (O_PATH) while where it lies
/// is checked, and then opened through that hold, so nothing can be
/// swapped between the check and the open.
int openThroughLink(const std::string& path, int flags) {
  int held = retryOnInterrupt([&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); });
  if (held < 0) return -1;
  std::string handle = "/proc/self/fd/" + std::to_string(held);
  std::vector<char> target(PATH_MAX + 1);
  ssize_t n = ::readlink(handle.c_str(), target.data(), target.size() - 1);
  std::optional<std::string> here = workingDirectory();
  std::string prefix = here && *here != "/" ? *here + "/" : "/";
  struct stat info {};
  bool inside = n > 0 && here &&
                std::string_view(target.data(), static_cast<std::size_t>(n)).starts_with(prefix);
  int fd = -1;
  if (!inside || ::fstat(held, &info) != 0 || !S_ISREG(info.st_mode)) {
    errno = EXDEV;
  } else {
    fd = retryOnInterrupt([&] { return ::open(handle.c_str(), flags); });
  }
  int error = errno;
  ::close(held);
  errno = error;
  return fd;
}

/// Puts the entries of the folder that holds `path` on the disk: a new
/// file's lines are only as safe as its name, which a power cut would
/// otherwise take with them.
HostStatus syncFolderOf(const std::string& path) {
  std::string folder = path.substr(0, std::max<std::size_t>(1, path.rfind('/')));
  int fd = retryOnInterrupt(
      [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return statusOfErrno(errno);
  // A filesystem that cannot flush a folder (EINVAL) keeps its names as it keeps them.
  HostStatus status = ::fsync(fd) == 0 || errno == EINVAL ? HostStatus::Ok : statusOfErrno(errno);
  ::close(fd);
  return status;
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

bool forEachEntry(const std::string& folder, const std::function<void(std::string_view)>& each) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return false;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno == 0;
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") each(name);
  }
}

std::optional<std::string> workingDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  return std::string(buffer.data());
}

std::optional<std::string> workingDirectoryAsDos() {
  std::optional<std::string> dos = workingDirectory();
  if (dos) std::replace(dos->begin(), dos->end(), '/', '\\');
  return dos;
}

ResolvedPath resolveFullName(std::string_view fullName) {
  ResolvedPath result;
  if (fullName.size() < 2 || fullName[0] != kCurrentDrive || fullName[1] != ':') {
    result.status = HostStatus::PathNotFound;
    return result;
  }
  std::vector<std::string> components = partsOf(fullName.substr(2), "\\/");

  std::string path = "/";
  for (std::size_t i = 0; i < components.size(); ++i) {
    bool last = i + 1 == components.size();
    FoundEntry entry = findEntry(path, components[i]);
    if (entry.kind == FoundEntry::Kind::Unreadable) {
      result.status = HostStatus::IoError;
      return result;
    }
    bool found = entry.kind == FoundEntry::Kind::Found;
    if (!last) {
      // A folder on the way; a link there is the sysop's and is followed.
      bool folder = found && (S_ISDIR(entry.mode) ||
                              (S_ISLNK(entry.mode) && isDirectory(joinPath(path, entry.name))));
      if (!folder) {
        result.status = HostStatus::PathNotFound;
        return result;
      }
      path = joinPath(path, entry.name);
      continue;
    }
    result.exists = found;
    result.link = found && S_ISLNK(entry.mode);
    result.ambiguous = entry.kind == FoundEntry::Kind::Ambiguous;
    // A file the door creates gets its name in lower case.
    std::string name = found ? entry.name : components[i];
    if (!found) name = lowerAscii(name);
    path = joinPath(path, name);
  }
  if (components.empty()) result.exists = true;
  result.path = path;
  return result;
}

std::optional<std::string> LinuxFiles::currentDirectory(char drive) {
  if (drive != kCurrentDrive) return std::nullopt;
  return workingDirectoryAsDos();
}

std::optional<std::string> LinuxFiles::hostPath(std::string_view fullName) {
  ResolvedPath where = resolveFullName(fullName);
  if (where.status != HostStatus::Ok || !where.exists) return std::nullopt;
  return where.path;
}

std::optional<FileIdentity> LinuxFiles::identify(std::string_view fullName) {
  std::optional<std::string> path = hostPath(fullName);
  struct stat info {};
  if (!path || ::stat(path->c_str(), &info) != 0) return std::nullopt;
  return identityOf(info);
}

std::optional<FileIdentity> LinuxFiles::identifyHandle(int handle) {
  if (auto opened = opened_.find(handle); opened != opened_.end()) return opened->second;
  struct stat info {};
  if (::fstat(handle, &info) != 0) return std::nullopt;
  return identityOf(info);
}

OpenOutcome LinuxFiles::openFile(std::string_view fullName, FileAccess access) {
  if (std::optional<OpenOutcome> handed = openHanded(fullName, access)) return *handed;
  ResolvedPath where = resolveFullName(fullName);
  if (where.status != HostStatus::Ok) return {where.status};
  if (!where.exists) return {HostStatus::FileNotFound};
  // O_NONBLOCK keeps a FIFO or a device where a file should be from holding
  // the door in open(); such a thing is refused below, before it is read.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (access) {
    case FileAccess::ReadOnly: flags |= O_RDONLY; break;
    case FileAccess::WriteOnly: flags |= O_WRONLY; break;
    case FileAccess::ReadWrite: flags |= O_RDWR; break;
  }
  int fd = where.link
               ? openThroughLink(where.path, flags)
               : retryOnInterrupt([&] { return ::open(where.path.c_str(), flags | O_NOFOLLOW); });
  if (fd < 0) return {statusOfErrno(errno)};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return {HostStatus::AccessDenied};
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return {S_ISDIR(info.st_mode) ? HostStatus::AccessDenied : HostStatus::NotAFile};
  }
  // Of the flags a descriptor's owner may change, it was given only
  // O_NONBLOCK, which the door's reads and writes do not want.
  ::fcntl(fd, F_SETFL, 0);
  opened_[fd] = identityOf(info);
  return {HostStatus::Ok, fd};
}

HostStatus LinuxFiles::lockFile(int handle) {
  if (retryOnInterrupt([&] { return ::flock(handle, LOCK_EX | LOCK_NB); }) == 0) {
    return HostStatus::Ok;
  }
  return errno == EWOULDBLOCK ? HostStatus::SharingConflict : statusOfErrno(errno);
}

HostStatus LinuxFiles::createFile(std::string_view fullName) {
  ResolvedPath where = resolveFullName(fullName);
  if (where.status != HostStatus::Ok) return where.status;
  // A name several entries answer to may mean any of them: no third is made.
  if (where.ambiguous) return HostStatus::FileNotFound;
  // Every node's account in the shared folder's group may add to a file
  // another made; the umask narrows that as the sysop wants.
  int fd = retryOnInterrupt([&] {
    return ::open(where.path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0664);
  });
  if (fd < 0) {
    if (errno == ENOSPC) return HostStatus::DirectoryFull;
    if (errno == EEXIST) return HostStatus::Ok;
    return statusOfErrno(errno);
  }
  ::close(fd);
  return syncFolderOf(where.path);
}

bool LinuxFiles::isCharacterDevice(int handle) {
  // What this opened is a regular file.
  if (opened_.contains(handle)) return false;
  struct stat info {};
  return ::fstat(handle, &info) == 0 && S_ISCHR(info.st_mode);
}

TransferOutcome LinuxFiles::readFile(int handle, std::span<std::uint8_t> into) {
  ssize_t n = retryOnInterrupt([&] { return ::read(handle, into.data(), into.size()); });
  if (n < 0) return {statusOfErrno(errno), 0};
  return {HostStatus::Ok, static_cast<std::size_t>(n)};
}

TransferOutcome LinuxFiles::writeFile(int handle, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        retryOnInterrupt([&] { return ::write(handle, bytes.data() + done, bytes.size() - done); });
    if (n < 0) return {statusOfErrno(errno), done};
    if (n == 0) return {HostStatus::DiskFull, done};
    done += static_cast<std::size_t>(n);
  }
  return {HostStatus::Ok, done};
}

HostStatus LinuxFiles::seekFile(int handle, std::uint64_t position) {
  if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return statusOfErrno(errno);
  return HostStatus::Ok;
}

std::optional<std::uint64_t> LinuxFiles::fileLength(int handle) {
  struct stat info {};
  if (::fstat(handle, &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

void LinuxFiles::holdFolderReads(bool held) { lastScan.hold(held); }

std::optional<std::uint64_t> LinuxFiles::freeBytes() {
  struct statvfs info {};
  if (retryOnInterrupt([&] { return ::statvfs(".", &info); }) != 0) return std::nullopt;
  return std::uint64_t{info.f_bavail} * info.f_frsize;
}

void LinuxFiles::readFolderAhead(std::string folder) { folderIndex.follow(std::move(folder)); }

std::optional<std::uint64_t> LinuxFiles::folderReadDueIn() { return folderIndex.workDueIn(); }

void LinuxFiles::readFolderSlice() { folderIndex.readSlice(); }

HostStatus LinuxFiles::truncateFile(int handle, std::uint64_t length) {
  if (retryOnInterrupt([&] { return ::ftruncate(handle, static_cast<off_t>(length)); }) != 0) {
    return statusOfErrno(errno);
  }
  return HostStatus::Ok;
}

HostStatus LinuxFiles::syncFile(int handle) {
  if (::fdatasync(handle) != 0 && errno != EINVAL) return statusOfErrno(errno);
  return HostStatus::Ok;
}

HostStatus LinuxFiles::unlockFile(int handle) {
  if (retryOnInterrupt([&] { return ::flock(handle, LOCK_UN); }) != 0) return statusOfErrno(errno);
  return HostStatus::Ok;
}

HostStatus LinuxFiles::closeFile(int handle, Sync sync) {
  opened_.erase(handle);
  HostStatus status = HostStatus::Ok;
  if (sync == Sync::Yes && ::fsync(handle) != 0 && errno != EINVAL) status = statusOfErrno(errno);
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (::close(handle) != 0 && errno != EINTR && status == HostStatus::Ok) {
    status = statusOfErrno(errno);
  }
  return status;
}

std::string LinuxFiles::sysfilName() {
  if (!handedSysfil_.empty()) return handedSysfil_;
  // A node's own file, as a Linux path: an absolute one is on drive C:.
  std::string path = environmentValue("VELDRASK_SYSFIL", "sysfil.loc");
  return path.front() == '/' ? "C:" + path : path;
}

void LinuxFiles::takeCallFiles(std::optional<CallFiles> files) {
  if (!files) return;
  handedSysfil_ = files->sysfil.fullName;
  handed_ = {std::move(files->sysfil), std::move(files->dropFile)};
}

std::optional<OpenOutcome> LinuxFiles::openHanded(std::string_view fullName, FileAccess access) {
  auto handed = std::find_if(handed_.begin(), handed_.end(),
                             [&](const HandedFile& file) { return file.fullName == fullName; });
  if (handed == handed_.end()) return std::nullopt;
  if (access != FileAccess::ReadOnly) return OpenOutcome{HostStatus::AccessDenied};
  int fd = handed->handle;
  handed_.erase(handed);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return OpenOutcome{HostStatus::AccessDenied};
  }
  opened_[fd] = identityOf(info);
  return OpenOutcome{HostStatus::Ok, fd};
}

void LinuxFiles::callFilesRead() {
  for (const HandedFile& file : handed_) ::close(file.handle);
  handed_.clear();
}

}  // namespace veldrask
