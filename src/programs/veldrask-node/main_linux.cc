// veldrask-node: the door's launcher for BBS hosts and logins. It reads the
// drop file a host wrote, in the shapes real hosts write it, or takes the
// caller's name from --name; makes a drop file in the door's own layout and
// a sysfil.loc naming it, held in this process's memory and on no disk; runs
// the door in the working directory with the line on the standard streams,
// by becoming it in the same process, and hands it the two files open.
//
//   veldrask-node [--dir WORKDIR] [--line stdio|raw|telnet] [--relay] [--idle-minutes N]
//                 [--store-kib N] DROPFILE
//   veldrask-node [--dir WORKDIR] [--line stdio|raw|telnet] [--relay] [--idle-minutes N]
//                 [--store-kib N] [--node N] --name "FULL NAME"
//
// With --relay the standard streams are a bridge that forwards one
// direction at a time (websocketd), and the door's line is a "bridge" line,
// which reads each side whenever it has room (serial_linux.h says why).

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/idle_minutes.h"
#include "common/store_limit.h"
#include "platform/posix_call.h"
#include "platform/standard_options.h"
#include "programs/veldrask-node/call_files_linux.h"
#include "programs/veldrask-node/drop_file.h"
#include "programs/veldrask/door_program_linux.h"

namespace {

using veldrask::retryOnInterrupt;
using veldrask::node::CallerOnNode;
using veldrask::node::DropFileFault;

constexpr std::string_view kProgram = "veldrask-node";
/// No host writes a drop file this large; a larger one is not read.
constexpr std::size_t kLargestDropFile = 64 * 1024;
constexpr std::string_view kUsage =
    "usage: veldrask-node [--dir WORKDIR] [--line stdio|raw|telnet] [--relay] [--idle-minutes N]\n"
    "                     [--store-kib N] DROPFILE\n"
    "       veldrask-node [--dir WORKDIR] [--line stdio|raw|telnet] [--relay] [--idle-minutes N]\n"
    "                     [--store-kib N] [--node N] --name \"FULL NAME\"\n";

void say(std::string_view message) {
  std::string line = std::string(kProgram) + ": " + std::string(message) + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

/// The caller's address and port where the node's server names them
/// (systemd's socket with Accept=yes, and websocketd, set REMOTE_ADDR and
/// REMOTE_PORT): a node with many callers at once tells them apart by it.
std::optional<std::string> callersAddress() {
  const char* address = std::getenv("REMOTE_ADDR");
  const char* port = std::getenv("REMOTE_PORT");
  if (address == nullptr || *address == '\0') return std::nullopt;
  std::string node =
      std::strchr(address, ':') != nullptr ? "[" + std::string(address) + "]" : address;
  if (port != nullptr && *port != '\0') node += ":" + std::string(port);
  return node;
}

struct Options {
  std::string workDir = ".";
  std::string line = "stdio";
  std::optional<std::string> node;
  std::optional<std::string> name;
  std::optional<std::string> dropFile;
  std::optional<std::string> idleMinutes;
  std::optional<std::string> storeKib;
  bool relay = false;
};

/// The options, or nothing: `why` then names the fault when it is more
/// than a wrong use of the command.
std::optional<Options> parseOptions(int argc, char** argv, std::string& why) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--relay") {
      options.relay = true;
      continue;
    }
    bool takesValue = arg == "--dir" || arg == "--line" || arg == "--node" || arg == "--name" ||
                      arg == "--idle-minutes" || arg == "--store-kib";
    if (!takesValue) {
      if (arg.starts_with("-") || options.dropFile) return std::nullopt;
      options.dropFile = std::string(arg);
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    std::string value = argv[++i];
    if (arg == "--dir") options.workDir = value;
    if (arg == "--line") options.line = value;
    if (arg == "--node") options.node = value;
    if (arg == "--name") options.name = value;
    if (arg == "--idle-minutes") options.idleMinutes = value;
    if (arg == "--store-kib") options.storeKib = value;
  }
  // A count the door would refuse is refused here.
  if (options.idleMinutes && !veldrask::idleMinutesNamed(*options.idleMinutes)) {
    why = "--idle-minutes " + *options.idleMinutes +
          ": not a number of minutes (0 to 1440; 0: no limit)";
    return std::nullopt;
  }
  if (options.storeKib && !veldrask::storeKibNamed(*options.storeKib)) {
    why = "--store-kib " + *options.storeKib + ": not a number of KiB (0 to " +
          std::to_string(veldrask::kLargestStoreKib) + "; 0: no bound)";
    return std::nullopt;
  }
  if (options.line != "stdio" && options.line != "raw" && options.line != "telnet") {
    return std::nullopt;
  }
  // A bridge forwards plain bytes; it speaks no telnet.
  if (options.relay && options.line != "stdio") return std::nullopt;
  if (options.relay) options.line = "bridge";
  if (options.name.has_value() == options.dropFile.has_value()) return std::nullopt;
  return options;
}

/// Reads a host's drop file whole, or says why it cannot.
std::optional<std::string> readDropFile(const std::string& path) {
  int fd = retryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) {
    say(path + ": " + std::strerror(errno));
    return std::nullopt;
  }
  struct stat info {};
  std::string why;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) why = "not a regular file";
  if (why.empty() && static_cast<std::size_t>(info.st_size) > kLargestDropFile) {
    why = "larger than 64 KiB";
  }
  std::string bytes;
  char chunk[4096];
  while (why.empty()) {
    ssize_t n = retryOnInterrupt([&] { return ::read(fd, chunk, sizeof chunk); });
    if (n < 0) why = std::strerror(errno);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    if (bytes.size() > kLargestDropFile) why = "larger than 64 KiB";
  }
  ::close(fd);
  if (!why.empty()) {
    say(path + ": " + why);
    return std::nullopt;
  }
  return bytes;
}

/// A host that substitutes the folder it wrote the call's drop file into
/// has the drop file in it read: `path` becomes that file. False, said on
/// standard error, when the folder holds none.
bool choosePathInFolder(std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return true;
  std::vector<std::string> entries;
  if (DIR* folder = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(folder)) entries.emplace_back(entry->d_name);
    ::closedir(folder);
  }
  std::optional<std::string> chosen = veldrask::node::dropFileAmong(entries);
  if (!chosen) {
    say(path + ": no drop file in it (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF)");
    return false;
  }
  path = path + (path.ends_with('/') ? "" : "/") + *chosen;
  return true;
}

/// Sets the door's environment for this call: the line, the idle limit and
/// what the call may store.
void setDoorsEnvironment(const Options& options) {
  ::setenv("VELDRASK_COM1", options.line.c_str(), 1);
  if (options.idleMinutes) ::setenv("VELDRASK_IDLE_MINUTES", options.idleMinutes->c_str(), 1);
  if (options.storeKib) ::setenv("VELDRASK_STORE_KIB", options.storeKib->c_str(), 1);
}

/// Holds off the host's requests to end from the launcher's first step
/// until the door, in this process, takes them over: a call they end from
/// then on ends as the door ends it, its line closed and the ending
/// logged, not by a signal's default action. (While the system is still
/// loading the program, before this step, no code of ours can hold them.)
void holdOffEndings() {
  sigset_t endings;
  sigemptyset(&endings);
  for (int number : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&endings, number);
  ::sigprocmask(SIG_BLOCK, &endings, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  holdOffEndings();
  if (std::optional<int> answered = veldrask::answerStandardOption(argc, argv, kProgram, kUsage)) {
    return *answered;
  }
  std::string why;
  std::optional<Options> options = parseOptions(argc, argv, why);
  if (!options && !why.empty()) {
    say(why);
    return 2;
  }
  if (!options) {
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, kUsage.data(), kUsage.size());
    return 2;
  }
  CallerOnNode caller;
  if (options->name) {
    caller.name = *options->name;
    caller.node = callersAddress().value_or("1");
  } else {
    if (!choosePathInFolder(*options->dropFile)) return 1;
    std::optional<std::string> bytes = readDropFile(*options->dropFile);
    if (!bytes) return 1;
    auto read = veldrask::node::readHostDropFile(*options->dropFile, *bytes);
    if (const DropFileFault* fault = std::get_if<DropFileFault>(&read)) {
      std::string where = fault->line == 0 ? "" : "line " + std::to_string(fault->line) + ": ";
      say(*options->dropFile + ": " + where + fault->what);
      return 1;
    }
    caller = std::get<CallerOnNode>(read);
  }
  if (options->node) caller.node = *options->node;
  // What the door would refuse at start-up, after the caller had been put
  // through to it, is refused here, where the host still hears of it.
  if (std::optional<std::string> fault = veldrask::node::callerFault(caller)) {
    say((options->name ? std::string("--name") : *options->dropFile) + ": " + *fault);
    return 1;
  }
  // Nodes of several accounts share one folder through its group: what the
  // door makes, the group may read and add to, whatever the host's umask
  // (022 on most) says of the group. What it says of others stays.
  mode_t hostMask = ::umask(0);
  ::umask(hostMask & ~static_cast<mode_t>(0060));
  if (::chdir(options->workDir.c_str()) != 0) {
    say(options->workDir + ": " + std::strerror(errno));
    return 1;
  }

  std::optional<veldrask::CallFiles> files =
      veldrask::node::handCallFiles(veldrask::node::doorDropFile(caller));
  if (!files) {
    say(std::string("cannot hold the door's drop file: ") + std::strerror(errno));
    return 1;
  }
  // The launcher becomes the door, in this process: one process for the
  // call and no second program to load, the host's signals reach the door
  // itself, and the door is handed the call's files open. What ps and
  // pgrep show is the door.
  setDoorsEnvironment(*options);
  ::prctl(PR_SET_NAME, "veldrask");
  return veldrask::runDoorProgram(std::move(*files));
}
