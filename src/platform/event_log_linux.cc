#include "platform/event_log_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/console_linux.h"
#include "platform/environment_linux.h"
#include "platform/posix_call.h"

namespace veldrask {
namespace {

/// `line` with every byte that would act on a terminal written as text
/// ("\x1b"): the control bytes, DEL, and the C1 controls as UTF-8 spells
/// them. Names and lines in the log come from callers and hosts, and a
/// sysop reads the log on a terminal.
std::string shownAsText(std::string_view line) {
  std::string shown;
  shown.reserve(line.size());
  auto escape = [&shown](unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    shown += "\\x";
    shown.push_back(kHex[byte >> 4]);
    shown.push_back(kHex[byte & 0x0F]);
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    auto byte = static_cast<unsigned char>(line[i]);
    bool c1 = byte == 0xC2 && i + 1 < line.size() &&
              static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(line[i + 1]) <= 0x9F;
    if (c1) {
      escape(byte);
      escape(static_cast<unsigned char>(line[++i]));
    } else if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else {
      shown.push_back(static_cast<char>(byte));
    }
  }
  return shown;
}

/// Whether `folder` is the door's working directory.
bool isWorkingDirectory(const std::string& folder) {
  struct stat there {};
  struct stat here {};
  return ::stat(folder.c_str(), &there) == 0 && ::stat(".", &here) == 0 &&
         there.st_dev == here.st_dev && there.st_ino == here.st_ino;
}

/// The folder part of `path`, with its last slash: "./" for a bare name.
std::string folderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

/// Whether the file at `path` lies in the door's working directory, by its
/// name or by where its links lead, whether the file is there yet or not:
/// callers can name every file there.
bool inWorkingDirectory(std::string path) {
  // A bound on the links followed, as the kernel has one.
  for (int links = 0; links < 40; ++links) {
    if (isWorkingDirectory(folderOf(path))) return true;
    char target[4096];
    ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) return false;
    std::string next(target, static_cast<std::size_t>(length));
    path = next.starts_with('/') ? next : folderOf(path) + next;
  }
  return false;
}

}  // namespace

LinuxEventLog::LinuxEventLog(LinuxConsole& console) {
  std::string path = environmentValue("VELDRASK_LOG", "");
  if (!path.empty() && inWorkingDirectory(path)) {
    // A caller may read every file there and add to it: the log would show
    // other calls to anyone, and take lines a caller forged.
    console.writeConsole("VELDRASK_LOG=" + path +
                         ": a file of the door's working directory, which callers can read and "
                         "add to: not used\r\n");
  } else if (!path.empty()) {
    file_ = retryOnInterrupt([&] {
      return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    });
    if (file_ >= 0) {
      sink_ = Sink::File;
      return;
    }
    console.writeConsole("VELDRASK_LOG=" + path + ": cannot be written (" + std::strerror(errno) +
                         ")\r\n");
  }
  // systemd names the journal stream it connected standard error to.
  std::string stream = environmentValue("JOURNAL_STREAM", "");
  struct stat error {};
  if (!stream.empty() && ::fstat(STDERR_FILENO, &error) == 0 &&
      stream == std::to_string(error.st_dev) + ":" + std::to_string(error.st_ino)) {
    sink_ = Sink::Journal;
    return;
  }
  // A unit that logs to the journal, with a program between it and the
  // door that took the door's standard error (websocketd keeps it as its
  // own log): the system log reaches the same journal, under the same
  // unit, with each line's priority.
  if (!stream.empty()) {
    sink_ = Sink::SystemLog;
    return;
  }
  if (console.lineOnStandardStreams() && console.output() < 0) sink_ = Sink::SystemLog;
}

LinuxEventLog::~LinuxEventLog() {
  if (file_ >= 0) ::close(file_);
}

void LinuxEventLog::logEvent(EventLevel level, std::string_view event) {
  auto priority = static_cast<int>(level);
  std::string line = shownAsText(event);
  std::string entry;
  switch (sink_) {
    case Sink::None: return;
    case Sink::File: {
      char when[32] = "";
      time_t now = ::time(nullptr);
      tm local{};
      ::localtime_r(&now, &local);
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
      entry = std::string(when) + " veldrask[" + std::to_string(::getpid()) + "]: ";
      entry.append(line).push_back('\n');
      // One write a line, so that the nodes sharing one log never mix lines.
      [[maybe_unused]] ssize_t n = ::write(file_, entry.data(), entry.size());
      return;
    }
    case Sink::Journal: {
      // The journal takes the priority from a "<N>" in front of the line.
      entry = "<" + std::to_string(priority) + ">";
      entry.append(line).push_back('\n');
      [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, entry.data(), entry.size());
      return;
    }
    case Sink::SystemLog:
      ::openlog("veldrask", LOG_PID, LOG_USER);
      ::syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
      return;
  }
}

}  // namespace veldrask
