// veldrask-command: the host's own command interpreter, run by the door when
// the environment names no other. It takes "/C" and one command line, knows
// the command "dir" with an optional pattern, and performs the redirections
// ">" and ">>" itself. Redirected names follow the door's own name rules, so
// "userid.lst" here is the file the door opens as USERID.LST.
//
// A redirection's output is written to a new hidden file in the target's
// folder and renamed over the target only when it is whole: a door on
// another node that has the target open keeps reading one whole version,
// never the start of one listing and the rest of another.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "common/parts.h"
#include "host/door_error.h"
#include "host/file_name.h"
#include "platform/files_linux.h"
#include "platform/posix_call.h"
#include "platform/standard_options.h"
#include "programs/veldrask-command/dir_listing.h"

namespace {

using veldrask::DirEntry;

std::string trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

std::vector<std::string> words(std::string_view text) { return veldrask::partsOf(text, " \t"); }

/// The working directory's entries that match `pattern`, sorted; nothing
/// when the folder cannot be read to its end.
std::optional<std::vector<DirEntry>> readFolder(std::string_view pattern) {
  std::vector<DirEntry> entries;
  bool whole = veldrask::forEachEntry(".", [&](std::string_view found) {
    std::string name(found);
    // Hidden names are left out, as the door cannot open them anyway. So are
    // names holding a control byte, which no DOS directory can hold: a 0x1A
    // would end the listing for the door's reader, a CR split its line.
    if (name[0] == '.') return;
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return;
    }
    if (!veldrask::matchesPattern(name, pattern)) return;
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return;
    tm local{};
    ::localtime_r(&info.st_mtime, &local);
    DirEntry entry;
    entry.name = name;
    entry.directory = S_ISDIR(info.st_mode);
    entry.size = entry.directory ? 0 : static_cast<std::uint64_t>(info.st_size);
    entry.year = local.tm_year + 1900;
    entry.month = local.tm_mon + 1;
    entry.day = local.tm_mday;
    entry.hour = local.tm_hour;
    entry.minute = local.tm_min;
    entries.push_back(std::move(entry));
  });
  if (!whole) return std::nullopt;
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

using veldrask::writeAll;

/// The new file being written, so that a signal ending the interpreter
/// (the door's caller hung up) leaves no half-written file behind.
char pendingFile[PATH_MAX + 1];

void dropPendingFile(int) {
  if (pendingFile[0] != '\0') ::unlink(pendingFile);
  ::_exit(1);
}

/// Where the redirection's file is, named the way the door names files;
/// empty if it cannot be had.
std::string redirectionPath(const std::string& name) {
  try {
    std::string fullName =
        veldrask::normaliseName(name, [](char drive) -> std::optional<std::string> {
          if (drive != veldrask::kCurrentDrive) return std::nullopt;
          return veldrask::workingDirectoryAsDos();
        });
    veldrask::ResolvedPath where = veldrask::resolveFullName(fullName);
    if (where.status != veldrask::HostStatus::Ok) return {};
    return where.path;
  } catch (const veldrask::DoorError&) {
    return {};
  }
}

/// Opens `path` with `flags` only if it is a regular file (made if
/// O_CREAT asks), never blocking on what lies there and never following a
/// link; -1 otherwise.
int openRegular(const std::string& path, int flags) {
  int fd = veldrask::retryOnInterrupt([&] {
    return ::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0664);
  });
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// The redirection being written: a hidden new file beside the target that
/// takes the target's place when finished.
struct Redirection {
  std::string target;
  int fd = -1;

  /// Makes the new file, with what the target holds already for ">>".
  bool begin(const std::string& path, bool append) {
    target = path;
    std::size_t slash = target.rfind('/');
    std::string folder = target.substr(0, slash + 1);
    std::string temporary = folder + "." + target.substr(slash + 1) + ".XXXXXX";
    if (temporary.size() > PATH_MAX) return false;
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    fd = ::mkstemp(temporary.data());
    if (fd >= 0) std::memcpy(pendingFile, temporary.c_str(), temporary.size() + 1);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) return false;
    // The target is there before the command runs, as it would be were it
    // written in place; a link in its place is not followed, and anything
    // but a regular file there (a FIFO someone planted) is refused at once.
    int made = openRegular(target, O_WRONLY | O_CREAT);
    if (made < 0) return false;
    ::close(made);
    // mkstemp makes the file for its owner alone; the target is a plain
    // file that the shared folder's group may replace, as the door's are.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0664 & ~mask);
    if (!append) return true;
    int old = openRegular(target, O_RDONLY);
    if (old < 0) return false;
    char bytes[4096];
    bool copied = true;
    for (;;) {
      ssize_t n = veldrask::retryOnInterrupt([&] { return ::read(old, bytes, sizeof bytes); });
      if (n == 0) break;
      if (n < 0 || !writeAll(fd, std::string_view(bytes, static_cast<std::size_t>(n)))) {
        copied = false;
        break;
      }
    }
    ::close(old);
    return copied;
  }

  /// Puts the finished file in the target's place. One that could not be
  /// written whole (a full disk) takes it empty: the listing that failed
  /// must not be shown as the one before it.
  bool finish(bool wrote) {
    bool whole = wrote && ::fsync(fd) == 0;
    if (!whole && ::ftruncate(fd, 0) != 0) {
      // Not even an empty one can stand in: then no listing at all.
      drop();
      ::unlink(target.c_str());
      return false;
    }
    ::close(fd);
    fd = -1;
    bool placed = ::rename(pendingFile, target.c_str()) == 0;
    if (!placed) ::unlink(pendingFile);
    pendingFile[0] = '\0';
    return whole && placed;
  }

  /// Drops the new file when the redirection could not be made at all.
  void drop() {
    ::close(fd);
    fd = -1;
    ::unlink(pendingFile);
    pendingFile[0] = '\0';
  }
};

/// A redirection's target is made before its command runs, so the command
/// lists it as it stands then: empty unless appended to.
void showTargetAsCreated(std::vector<DirEntry>& entries, const std::string& target,
                         bool appending) {
  std::size_t slash = target.rfind('/');
  if (appending || target.substr(0, slash + 1) != veldrask::workingDirectory().value_or("") + "/") {
    return;
  }
  std::string name = target.substr(slash + 1);
  for (DirEntry& entry : entries) {
    if (entry.name == name) entry.size = 0;
  }
}

/// Runs the one command; its redirection, once begun, is `redirection`.
int runCommandLine(int argc, char** argv, Redirection& redirection) {
  std::string line = argv[2];
  for (int i = 3; i < argc; ++i) line.append(" ").append(argv[i]);

  int output = STDOUT_FILENO;
  std::size_t arrow = line.find('>');
  std::string command = line.substr(0, arrow);
  bool appending = false;
  if (arrow != std::string::npos) {
    appending = line.compare(arrow, 2, ">>") == 0;
    std::string target = trim(std::string_view(line).substr(arrow + (appending ? 2 : 1)));
    std::string path = target.empty() ? std::string() : redirectionPath(target);
    if (path.empty() || !redirection.begin(path, appending)) {
      if (redirection.fd >= 0) redirection.drop();
      writeAll(STDERR_FILENO, "File creation error\r\n");
      return 1;
    }
    output = redirection.fd;
  }

  std::vector<std::string> parts = words(command);
  std::string name = parts.empty() ? std::string() : veldrask::upperAscii(parts[0]);
  std::string text;
  int status = 0;
  if (name == "DIR") {
    std::string pattern = parts.size() > 1 ? parts[1] : "*.*";
    std::string folder = veldrask::workingDirectoryAsDos().value_or("\\");
    std::optional<std::vector<DirEntry>> entries = readFolder(pattern);
    if (!entries) {
      // A listing with entries missing would pass for the whole folder:
      // none is shown, as for one that could not be written.
      if (output != STDOUT_FILENO) redirection.finish(false);
      return 1;
    }
    if (output != STDOUT_FILENO) showTargetAsCreated(*entries, redirection.target, appending);
    text = veldrask::formatListing(folder, *entries);
  } else if (!name.empty()) {
    text = std::string(veldrask::kBadCommand) + "\r\n";
    status = 1;
  }
  bool wrote = writeAll(output, text);
  if (output == STDOUT_FILENO) return wrote ? status : 1;
  if (!redirection.finish(wrote)) {
    writeAll(STDERR_FILENO, "File creation error\r\n");
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kUsage =
      "usage: veldrask-command /C COMMAND\n"
      "The door's command interpreter: runs one COMMAND (dir [PATTERN], with > or\n"
      ">> FILE), as the door's file list asks; see veldrask-command(1).\n";
  if (std::optional<int> answered =
          veldrask::answerStandardOption(argc, argv, "veldrask-command", kUsage)) {
    return *answered;
  }
  if (argc < 3 || std::string_view(argv[1]) != "/C") return 0;

  struct sigaction action {};
  action.sa_handler = dropPendingFile;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);

  Redirection redirection;
  try {
    return runCommandLine(argc, argv, redirection);
  } catch (const std::bad_alloc&) {
    // Out of memory midway: a redirection's target is left empty, as for a
    // listing that could not be written whole, and the run fails.
    if (redirection.fd >= 0) redirection.finish(false);
    writeAll(STDERR_FILENO, "Insufficient memory\r\n");
    return 1;
  }
}
