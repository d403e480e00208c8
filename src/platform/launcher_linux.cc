#include "platform/launcher_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/console_linux.h"
#include "platform/lines_linux.h"
#include "platform/posix_call.h"
#include "platform/signals_linux.h"

extern char** environ;

namespace veldrask {

LinuxLauncher::LinuxLauncher(std::string ownInterpreter, LinuxConsole& console, LinuxLines& lines,
                             DoorSignals& signals)
    : ownInterpreter_(std::move(ownInterpreter)),
      console_(console),
      lines_(lines),
      signals_(signals) {}

std::vector<std::string> LinuxLauncher::environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

namespace {

constexpr long kGraceNanos = 50'000'000;

/// The moment one grace period after now, on the monotonic clock.
timespec graceEnd() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_nsec += kGraceNanos;
  if (now.tv_nsec >= 1'000'000'000) {
    now.tv_nsec -= 1'000'000'000;
    ++now.tv_sec;
  }
  return now;
}

/// What is left of `until` from now, or nothing when it has passed.
timespec leftUntil(const timespec& until) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  long long left = (static_cast<long long>(until.tv_sec) - now.tv_sec) * 1'000'000'000LL +
                   (until.tv_nsec - now.tv_nsec);
  if (left <= 0) return {0, 0};
  return {static_cast<time_t>(left / 1'000'000'000LL), static_cast<long>(left % 1'000'000'000LL)};
}

/// How the wait for the interpreter ended the run, if it had to.
struct RunEnd {
  /// The group was asked to end; its grace runs out then.
  std::optional<timespec> graceUntil;
  /// The grace ran out, and the group was made to end.
  bool killed = false;
};

/// Ends what is left of the interpreter's process group, the programs it
/// started: asked to end, and made to once the grace is over. A run that
/// was ended already has one grace period in all, counted from when it was
/// asked.
void endGroup(pid_t group, const RunEnd& end) {
  if (end.killed) {
    ::kill(-group, SIGKILL);
    return;
  }
  if (::kill(-group, SIGTERM) != 0) return;
  timespec grace = leftUntil(end.graceUntil.value_or(graceEnd()));
  while (::nanosleep(&grace, &grace) != 0 && errno == EINTR) {
  }
  ::kill(-group, SIGKILL);
}

/// Waits for the interpreter to end, letting the door's signals in and
/// watching the caller's lines. When the host asks the door to end, a line
/// is gone or a Break reaches the door, the interpreter's whole process
/// group is asked to end at once and made to a moment later; the ending
/// stays recorded for the door's next wait. (The console's own Ctrl+C goes
/// to the interpreter, which holds the console's terminal meanwhile.)
/// Whatever the interpreter started and left behind is ended with it:
/// nothing of the run outlives it.
void awaitChild(pid_t child, const std::vector<int>& lines, DoorSignals& signals) {
  RunEnd end;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    std::vector<pollfd> fds{{pidfd, POLLIN, 0}};
    // POLLRDHUP tells a socket whose far side has closed without reading
    // what the caller still sends; a pipe or terminal says POLLHUP.
    for (int fd : lines) fds.push_back({fd, POLLRDHUP, 0});
    sigset_t letIn = signals.letIn();
    for (;;) {
      timespec grace{};
      if (end.graceUntil) grace = leftUntil(*end.graceUntil);
      int ready = ::ppoll(fds.data(), fds.size(), end.graceUntil ? &grace : nullptr, &letIn);
      if (ready > 0 && fds[0].revents != 0) break;
      if (ready == 0) {
        ::kill(-child, SIGKILL);
        end.killed = true;
        break;
      }
      if (ready < 0 && errno != EINTR) break;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        fds[i].fd = -1;
        signals.noteHangUp();
      }
      if (!end.graceUntil && signals.endingAsked()) {
        end.graceUntil = graceEnd();
        ::kill(-child, SIGTERM);
      }
    }
    ::close(pidfd);
  }
  int status = 0;
  retryOnInterrupt([&] { return ::waitpid(child, &status, 0); });
  endGroup(child, end);
}

/// Hands the console's terminal to `group`, so that its keys (Ctrl+C) are
/// the interpreter's; SIGTTOU is held off, since the door asks for the
/// terminal back from the background.
void giveTerminalTo(pid_t group) {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &ttou, &before);
  ::tcsetpgrp(STDIN_FILENO, group);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace

LaunchStatus LinuxLauncher::launch(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   std::span<SerialDevice* const> lines) {
  std::vector<std::string> argv = arguments;
  std::vector<char*> argvPointers;
  for (std::string& a : argv) argvPointers.push_back(a.data());
  argvPointers.push_back(nullptr);

  // The child reports a failed exec through a pipe that exec closes. No
  // descriptor for it is a failed start, not a want of memory.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return LaunchStatus::NotExecutable;
  pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error == ENOMEM || error == EAGAIN ? LaunchStatus::NoMemory
                                              : LaunchStatus::NotExecutable;
  }
  if (child == 0) {
    // A process group of its own, so that ending the run ends what the
    // interpreter started too.
    ::setpgid(0, 0);
    ::close(report[0]);
    ::signal(SIGPIPE, SIG_DFL);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
    ::sigprocmask(SIG_SETMASK, &signals_.programMask(), nullptr);
    if (console_.lineOnStandardStreams()) {
      // The standard streams are the caller's line: the interpreter must
      // neither read the caller's keys nor write to the caller.
      int nowhere = ::open("/dev/null", O_RDWR);
      if (nowhere >= 0) ::dup2(nowhere, STDIN_FILENO);
      ::dup2(console_.output() >= 0 ? console_.output() : nowhere, STDOUT_FILENO);
      if (console_.output() < 0) ::dup2(nowhere, STDERR_FILENO);
    }
    ::execve(program.c_str(), argvPointers.data(), environ);
    int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::setpgid(child, child);
  bool keyboard = console_.standardInputIsConsole();
  if (keyboard) giveTerminalTo(child);
  ::close(report[1]);
  std::vector<int> watched = lines_.hangUpDescriptors(lines);
  // The report is read once the child has ended, when it can no longer
  // block: a child slow to reach exec must not hold the door deaf to its
  // signals and lines.
  awaitChild(child, watched, signals_);
  int execError = 0;
  ssize_t got = retryOnInterrupt([&] { return ::read(report[0], &execError, sizeof execError); });
  ::close(report[0]);
  if (keyboard) giveTerminalTo(::getpgrp());
  if (got == static_cast<ssize_t>(sizeof execError)) {
    return execError == ENOMEM ? LaunchStatus::NoMemory : LaunchStatus::NotExecutable;
  }
  return LaunchStatus::Ran;
}

}  // namespace veldrask
