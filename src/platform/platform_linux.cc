#include "platform/platform_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/idle_minutes.h"
#include "platform/beside_program_linux.h"
#include "platform/posix_call.h"
#include "platform/serial_linux.h"

extern char** environ;

namespace veldrask {
namespace {

constexpr std::string_view kOwnInterpreterName = "veldrask-command";
/// How soon a wait looks at the modem lines again while they hold back what
/// is queued for the caller: one serial tick.
constexpr std::uint64_t kHeldLookNanos = 55'000'000;

volatile std::sig_atomic_t interruptSignalled = 0;
volatile std::sig_atomic_t terminateSignalled = 0;
volatile std::sig_atomic_t hangUpSignalled = 0;

void onSignal(int number) {
  if (number == SIGINT) {
    interruptSignalled = 1;
    return;
  }
  if (number == SIGHUP) {
    hangUpSignalled = 1;
    return;
  }
  terminateSignalled = 1;
}

/// Takes the door's signals that are still pending. ppoll lets them in only
/// when it has to wait: a line that is always ready (a caller who floods
/// and reads) would keep them pending, and the door deaf to the host, for
/// as long as the flood lasts.
void takePendingSignals(int signals) {
  signalfd_siginfo info{};
  while (retryOnInterrupt([&] { return ::read(signals, &info, sizeof info); }) ==
         static_cast<ssize_t>(sizeof info)) {
    onSignal(static_cast<int>(info.ssi_signo));
  }
}

sigset_t doorSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

sigset_t originalMask;

/// The mask inside the door's waits: its own signals let in.
sigset_t signalsLetIn() {
  sigset_t letIn = originalMask;
  sigdelset(&letIn, SIGINT);
  sigdelset(&letIn, SIGTERM);
  sigdelset(&letIn, SIGHUP);
  return letIn;
}

std::string environmentValue(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

constexpr std::string_view kStdioLine = "stdio";
constexpr std::string_view kTelnetLine = "telnet";

std::string portDevice(int port) {
  return port == 1 ? environmentValue("VELDRASK_COM1", "/dev/ttyS0")
                   : environmentValue("VELDRASK_COM2", "/dev/ttyS1");
}

bool onStandardStreams(const std::string& device) {
  return device == kStdioLine || device == kTelnetLine;
}

/// Whether two descriptors lead to the same file, terminal or socket.
bool sameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

std::string interpreterBesideExecutable() { return besideThisProgram(kOwnInterpreterName); }

LinuxPlatform::LinuxPlatform(std::string ownInterpreter)
    : ownInterpreter_(std::move(ownInterpreter)) {
  // The launcher's folder is this door's alone: a command the caller runs
  // from the door is not told of it.
  nodeFolder_ = environmentValue("VELDRASK_NODE_FOLDER", "");
  nodeFolderOwner_ = ::getpid();
  ::unsetenv("VELDRASK_NODE_FOLDER");
  // Callers name the files of the working directory: while a caller reads
  // the menu, its names are read ahead.
  if (std::optional<std::string> here = workingDirectory()) files_.readFolderAhead(*here);
  // With the caller on the standard streams there is no local console:
  // nothing meant for the operator may reach the caller.
  lineOnStandardStreams_ = onStandardStreams(portDevice(1)) || onStandardStreams(portDevice(2));
  // A terminal counts as the door's console only while the door is in its
  // foreground: in the background, taking the keyboard would stop the door.
  stdinIsTerminal_ = !lineOnStandardStreams_ && ::isatty(STDIN_FILENO) == 1 &&
                     ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  stdoutIsTerminal_ = !lineOnStandardStreams_ && ::isatty(STDOUT_FILENO) == 1;
  if (lineOnStandardStreams_) {
    // The operator's messages go to standard error, unless that is the
    // caller's line too (a BBS that hands a door one terminal for all
    // three): then they go nowhere rather than to the caller.
    bool errorsOnLine =
        sameFile(STDERR_FILENO, STDIN_FILENO) || sameFile(STDERR_FILENO, STDOUT_FILENO);
    consoleOutput_ = errorsOnLine ? -1 : STDERR_FILENO;
  }
  // The door's signals are let in only inside the wait, where their
  // handlers' flags are looked at.
  sigset_t blocked = doorSignals();
  ::sigprocmask(SIG_BLOCK, &blocked, &originalMask);
  // A launcher that held them off until the door could take them (so that
  // a request to end in the call's first moment is not lost) has them
  // blocked already; what the door starts gets them as a program expects.
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&originalMask, number);
  // Readable while one of them waits blocked, so that every wait sees it.
  pendingSignals_ = ::signalfd(-1, &blocked, SFD_NONBLOCK | SFD_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(number, &action, nullptr);
  // A console that went away must not end the door before it has closed
  // the caller's line.
  ::signal(SIGPIPE, SIG_IGN);
  chooseLogSink();
  std::string idle = environmentValue("VELDRASK_IDLE_MINUTES", "0");
  std::optional<unsigned> minutes = idleMinutesNamed(idle);
  if (!minutes) {
    badSetting_ = true;
    reportSetting("VELDRASK_IDLE_MINUTES=" + idle +
                  ": not a number of minutes (0 to 1440; 0 or unset: no limit)");
  } else if (*minutes > 0) {
    idleLimit_ = std::uint64_t{*minutes} * 60'000'000'000ULL;
  }
}

void LinuxPlatform::chooseLogSink() {
  std::string path = environmentValue("VELDRASK_LOG", "");
  if (!path.empty()) {
    logFile_ = retryOnInterrupt([&] {
      return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    });
    if (logFile_ >= 0) {
      logSink_ = LogSink::File;
      return;
    }
    writeConsole("VELDRASK_LOG=" + path + ": cannot be written (" + std::strerror(errno) + ")\r\n");
  }
  // systemd names the journal stream it connected standard error to.
  std::string stream = environmentValue("JOURNAL_STREAM", "");
  struct stat error {};
  if (!stream.empty() && ::fstat(STDERR_FILENO, &error) == 0 &&
      stream == std::to_string(error.st_dev) + ":" + std::to_string(error.st_ino)) {
    logSink_ = LogSink::Journal;
    return;
  }
  // A unit that logs to the journal, with a program between it and the
  // door that took the door's standard error (websocketd keeps it as its
  // own log): the system log reaches the same journal, under the same
  // unit, with each line's priority.
  if (!stream.empty()) {
    logSink_ = LogSink::SystemLog;
    return;
  }
  if (lineOnStandardStreams_ && consoleOutput_ < 0) logSink_ = LogSink::SystemLog;
}

void LinuxPlatform::reportSetting(const std::string& fault) {
  writeConsole(fault + "\r\n");
  logEvent(EventLevel::Error, fault);
}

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

}  // namespace

void LinuxPlatform::logEvent(EventLevel level, std::string_view event) {
  auto priority = static_cast<int>(level);
  std::string line = shownAsText(event);
  std::string entry;
  switch (logSink_) {
    case LogSink::None: return;
    case LogSink::File: {
      char when[32] = "";
      time_t now = ::time(nullptr);
      tm local{};
      ::localtime_r(&now, &local);
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
      entry = std::string(when) + " veldrask[" + std::to_string(::getpid()) + "]: ";
      entry.append(line).push_back('\n');
      // One write a line, so that the nodes sharing one log never mix lines.
      [[maybe_unused]] ssize_t n = ::write(logFile_, entry.data(), entry.size());
      return;
    }
    case LogSink::Journal: {
      // The journal takes the priority from a "<N>" in front of the line.
      entry = "<" + std::to_string(priority) + ">";
      entry.append(line).push_back('\n');
      [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, entry.data(), entry.size());
      return;
    }
    case LogSink::SystemLog:
      ::openlog("veldrask", LOG_PID, LOG_USER);
      ::syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
      return;
  }
}

LinuxPlatform::~LinuxPlatform() {
  // A door that ended before it read its files leaves none of them either.
  callFilesRead();
  releaseLocalKeyboard();
  closePrinter();
  if (logFile_ >= 0) ::close(logFile_);
  if (pendingSignals_ >= 0) ::close(pendingSignals_);
}

std::unique_ptr<SerialDevice> LinuxPlatform::openSerial(int port) {
  std::string device = portDevice(port);
  // A line whose terminal is named in a way the door does not know is no
  // line it can speak to: better no call than a caller shown wrong bytes.
  std::string charset = environmentValue("VELDRASK_CHARSET", "");
  std::string clear = environmentValue("VELDRASK_CLEAR", "");
  std::optional<LineStyle> style = lineStyleNamed(charset, clear);
  if (!style) {
    // The operator is told which setting, and what it may be.
    if (!lineStyleNamed(charset, "")) {
      reportSetting("VELDRASK_CHARSET=" + charset +
                    ": not a character set the door knows (cp437, utf-8)");
    } else {
      reportSetting("VELDRASK_CLEAR=" + clear +
                    ": not a way to clear the screen the door knows (ff, ansi)");
    }
    return nullptr;
  }
  if (badSetting_) return nullptr;
  if (device == kStdioLine) {
    return LinuxSerialDevice::openStandardStreams(LinuxSerialDevice::Kind::Stdio, *style);
  }
  if (device == kTelnetLine) {
    return LinuxSerialDevice::openStandardStreams(LinuxSerialDevice::Kind::Telnet, *style);
  }
  return LinuxSerialDevice::open(device, *style);
}

void LinuxPlatform::callFilesRead() {
  if (nodeFolder_.empty() || ::getpid() != nodeFolderOwner_) return;
  // Only the two files the launcher wrote are removed, and the folder only
  // when that leaves it empty.
  ::unlink((nodeFolder_ + "/door.sys").c_str());
  ::unlink((nodeFolder_ + "/sysfil.loc").c_str());
  ::rmdir(nodeFolder_.c_str());
  nodeFolder_.clear();
}

std::string LinuxPlatform::sysfilName() {
  // A node's own file, as a Linux path: an absolute one is on drive C:.
  std::string path = environmentValue("VELDRASK_SYSFIL", "sysfil.loc");
  return path.front() == '/' ? "C:" + path : path;
}

std::uint64_t LinuxPlatform::monotonicNanos() {
  return static_cast<std::uint64_t>(clockNanos(CLOCK_MONOTONIC));
}

std::uint64_t LinuxPlatform::coarseMonotonicNanos() {
  // The door looks several times for each byte it handles, microseconds
  // apart, and the coarse clock is only good to a few milliseconds anyway:
  // one reading serves the next few looks. Every wait starts afresh.
  constexpr int kLooksPerReading = 8;
  if (coarseLooksLeft_ == 0) {
    coarseNanos_ = static_cast<std::uint64_t>(clockNanos(CLOCK_MONOTONIC_COARSE));
    coarseLooksLeft_ = kLooksPerReading;
  }
  --coarseLooksLeft_;
  return coarseNanos_;
}

// A 32-bit build keeps 64-bit times (see CMakeLists.txt), so that the
// dated header of every entry stays right past January 2038.
static_assert(sizeof(time_t) == 8, "the door needs 64-bit time_t");
static_assert(sizeof(off_t) == 8, "the door needs 64-bit file offsets");

CalendarDate calendarDateAt(std::int64_t seconds) {
  time_t at = seconds;
  tm local{};
  ::localtime_r(&at, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

CalendarDate LinuxPlatform::localDate() { return calendarDateAt(::time(nullptr)); }

int LinuxPlatform::readFolderWhileIdle(std::vector<pollfd>& fds,
                                       std::optional<std::uint64_t>& wakeAt,
                                       const sigset_t& letIn) {
  for (;;) {
    std::optional<std::uint64_t> due = files_.folderReadDueIn();
    if (!due) return 0;
    std::uint64_t now = monotonicNanos();
    if (*due > 0) {
      wakeAt = std::min(wakeAt.value_or(UINT64_MAX), now + *due);
      return 0;
    }
    if (wakeAt && now >= *wakeAt) return 0;
    // A look that finds a line, a key or a signal ready ends the reading.
    timespec none{};
    int ready = ::ppoll(fds.data(), fds.size(), &none, &letIn);
    if (ready != 0) return ready;
    files_.readFolderSlice();
  }
}

WaitEvents LinuxPlatform::wait(std::span<PortLink* const> links,
                               std::optional<std::uint64_t> untilNanos) {
  coarseLooksLeft_ = 0;
  WaitEvents events;
  // What the door has just queued (a key's echo) goes to the line at once:
  // a line that takes it needs no look first, and the door, which may be
  // waiting for that room, is back at once. Every other wait looks at the
  // lines, the keyboard and the signals, so a steady flow of output never
  // keeps a key or a signal waiting.
  if (lookedLastWait_) {
    bool sent = false;
    for (PortLink* link : links) {
      auto* device = static_cast<LinuxSerialDevice*>(link->device);
      sent |= link->holdOutput ? device->holdBack(*link) : device->sendAtOnce(*link);
    }
    if (sent) {
      lookedLastWait_ = false;
      return events;
    }
  }
  lookedLastWait_ = true;
  // Two entries a line (its input and its output), then the keyboard.
  std::vector<pollfd> fds(2 * links.size());
  std::uint64_t now = monotonicNanos();
  std::optional<std::uint64_t> wakeAt = untilNanos;
  for (std::size_t i = 0; i < links.size(); ++i) {
    auto* device = static_cast<LinuxSerialDevice*>(links[i]->device);
    // A modem line coming back wakes nothing, so held output is looked at
    // again a tick later; with nothing held the wait costs no CPU.
    if (device->pollRequest(*links[i], fds[2 * i], fds[2 * i + 1])) {
      wakeAt = std::min(wakeAt.value_or(UINT64_MAX), now + kHeldLookNanos);
    }
    if (device->readyNow(*links[i])) wakeAt = now;
  }
  std::size_t signalEntry = fds.size();
  fds.push_back({pendingSignals_, POLLIN, 0});
  bool watchKeyboard = keyboardTaken_ && !keyboardGone_;
  if (watchKeyboard) fds.push_back({STDIN_FILENO, POLLIN, 0});

  sigset_t letIn = signalsLetIn();
  int ready = readFolderWhileIdle(fds, wakeAt, letIn);
  if (ready == 0) {
    timespec timeout{};
    timespec* timeoutPointer = nullptr;
    if (wakeAt) {
      now = monotonicNanos();
      std::uint64_t left = *wakeAt > now ? *wakeAt - now : 0;
      timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000ULL);
      timeout.tv_nsec = static_cast<long>(left % 1'000'000'000ULL);
      timeoutPointer = &timeout;
    }
    ready = ::ppoll(fds.data(), fds.size(), timeoutPointer, &letIn);
  }
  if (ready < 0 && errno != EINTR) {
    events.failed = true;
    return events;
  }
  for (std::size_t i = 0; i < links.size(); ++i) {
    auto* device = static_cast<LinuxSerialDevice*>(links[i]->device);
    short in = ready > 0 ? fds[2 * i].revents : 0;
    short out = ready > 0 ? fds[2 * i + 1].revents : 0;
    if (in == 0 && out == 0 && !device->readyNow(*links[i])) continue;
    device->serve(*links[i], in, out);
  }
  if (ready > 0 && fds[signalEntry].revents != 0) takePendingSignals(pendingSignals_);
  if (ready > 0 && watchKeyboard && fds.back().revents != 0) {
    char keys[64];
    ssize_t n = retryOnInterrupt([&] { return ::read(STDIN_FILENO, keys, sizeof keys); });
    if (n > 0) {
      events.localKeys.assign(keys, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      // The console is gone, as when its terminal closes: nobody is left
      // to press a key, so the door ends as when the host asks it to.
      keyboardGone_ = true;
      events.terminate = true;
      events.cause = EndCause::ConsoleGone;
    }
  }
  if (interruptSignalled != 0) {
    interruptSignalled = 0;
    events.interrupt = true;
  }
  if (hangUpSignalled != 0) {
    hangUpSignalled = 0;
    events.terminate = true;
    events.cause = EndCause::HungUp;
  }
  if (terminateSignalled != 0) {
    terminateSignalled = 0;
    events.terminate = true;
    events.cause = EndCause::HostAsked;
  }
  return events;
}

void LinuxPlatform::writeConsole(std::string_view bytes) {
  // An operator's console that cannot be written is not the caller's loss.
  if (consoleOutput_ >= 0) writeAll(consoleOutput_, bytes);
}

void LinuxPlatform::takeLocalKeyboard() {
  keyboardTaken_ = stdinIsTerminal_;
  if (!stdinIsTerminal_) return;
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return;
  savedKeyboard_ = saved;
  termios door = saved;
  door.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  door.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL);
  door.c_cc[VMIN] = 1;
  door.c_cc[VTIME] = 0;
  retryOnInterrupt([&] { return ::tcsetattr(STDIN_FILENO, TCSANOW, &door); });
}

void LinuxPlatform::releaseLocalKeyboard() {
  keyboardTaken_ = false;
  if (!savedKeyboard_) return;
  retryOnInterrupt([&] { return ::tcsetattr(STDIN_FILENO, TCSANOW, &*savedKeyboard_); });
  savedKeyboard_.reset();
}

void LinuxPlatform::discardLocalTypeAhead() {
  if (stdinIsTerminal_) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

bool LinuxPlatform::openPrinter() {
  std::string path = environmentValue("VELDRASK_LPT1", "/dev/lp0");
  printer_ = retryOnInterrupt(
      [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  return printer_ >= 0;
}

void LinuxPlatform::writePrinter(std::string_view bytes) {
  if (printer_ < 0) return;
  // A printer that is busy or out of paper loses the echo, not the door.
  retryOnInterrupt([&] { return ::write(printer_, bytes.data(), bytes.size()); });
}

void LinuxPlatform::closePrinter() {
  if (printer_ >= 0) ::close(printer_);
  printer_ = -1;
}

std::vector<std::string> LinuxPlatform::environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

namespace {

constexpr long kGraceNanos = 50'000'000;

/// Ends what is left of the interpreter's process group, the programs it
/// started: asked to end at once, and made to a moment later.
void endGroup(pid_t group) {
  if (::kill(-group, SIGTERM) != 0) return;
  timespec grace{0, kGraceNanos};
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
void awaitChild(pid_t child, const std::vector<int>& lines) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd >= 0) {
    std::vector<pollfd> fds{{pidfd, POLLIN, 0}};
    // POLLRDHUP tells a socket whose far side has closed without reading
    // what the caller still sends; a pipe or terminal says POLLHUP.
    for (int fd : lines) fds.push_back({fd, POLLRDHUP, 0});
    sigset_t letIn = signalsLetIn();
    bool asked = false;
    for (;;) {
      timespec grace{0, kGraceNanos};
      int ready = ::ppoll(fds.data(), fds.size(), asked ? &grace : nullptr, &letIn);
      if (ready > 0 && fds[0].revents != 0) break;
      if (ready == 0) {
        ::kill(-child, SIGKILL);
        break;
      }
      if (ready < 0 && errno != EINTR) break;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
        fds[i].fd = -1;
        hangUpSignalled = 1;
      }
      bool ending = terminateSignalled != 0 || hangUpSignalled != 0 || interruptSignalled != 0;
      if (!asked && ending) {
        asked = true;
        ::kill(-child, SIGTERM);
      }
    }
    ::close(pidfd);
  }
  int status = 0;
  retryOnInterrupt([&] { return ::waitpid(child, &status, 0); });
  endGroup(child);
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

LaunchStatus LinuxPlatform::launch(const std::string& program,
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
    ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    if (lineOnStandardStreams_) {
      // The standard streams are the caller's line: the interpreter must
      // neither read the caller's keys nor write to the caller.
      int nowhere = ::open("/dev/null", O_RDWR);
      if (nowhere >= 0) ::dup2(nowhere, STDIN_FILENO);
      ::dup2(consoleOutput_ >= 0 ? consoleOutput_ : nowhere, STDOUT_FILENO);
      if (consoleOutput_ < 0) ::dup2(nowhere, STDERR_FILENO);
    }
    ::execve(program.c_str(), argvPointers.data(), environ);
    int error = errno;
    [[maybe_unused]] ssize_t ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::setpgid(child, child);
  if (stdinIsTerminal_) giveTerminalTo(child);
  ::close(report[1]);
  std::vector<int> watched;
  for (SerialDevice* line : lines) {
    int fd = static_cast<LinuxSerialDevice*>(line)->hangUpDescriptor();
    if (fd >= 0) watched.push_back(fd);
  }
  // The report is read once the child has ended, when it can no longer
  // block: a child slow to reach exec must not hold the door deaf to its
  // signals and lines.
  awaitChild(child, watched);
  int execError = 0;
  ssize_t got = retryOnInterrupt([&] { return ::read(report[0], &execError, sizeof execError); });
  ::close(report[0]);
  if (stdinIsTerminal_) giveTerminalTo(::getpgrp());
  if (got == static_cast<ssize_t>(sizeof execError)) {
    return execError == ENOMEM ? LaunchStatus::NoMemory : LaunchStatus::NotExecutable;
  }
  return LaunchStatus::Ran;
}

}  // namespace veldrask
