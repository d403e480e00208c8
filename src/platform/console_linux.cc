#include "platform/console_linux.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/environment_linux.h"
#include "platform/lines_linux.h"
#include "platform/posix_call.h"

namespace veldrask {
namespace {

/// Whether two descriptors lead to the same file, terminal or socket.
bool sameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  if (::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

LinuxConsole::LinuxConsole()
    : lineOnStandardStreams_(onStandardStreams(portDevice(1)) || onStandardStreams(portDevice(2))) {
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
}

LinuxConsole::~LinuxConsole() {
  releaseLocalKeyboard();
  closePrinter();
}

void LinuxConsole::writeConsole(std::string_view bytes) {
  // An operator's console that cannot be written is not the caller's loss.
  if (consoleOutput_ >= 0) writeAll(consoleOutput_, bytes);
}

void LinuxConsole::takeLocalKeyboard() {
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

void LinuxConsole::releaseLocalKeyboard() {
  keyboardTaken_ = false;
  if (!savedKeyboard_) return;
  retryOnInterrupt([&] { return ::tcsetattr(STDIN_FILENO, TCSANOW, &*savedKeyboard_); });
  savedKeyboard_.reset();
}

void LinuxConsole::discardLocalTypeAhead() {
  if (stdinIsTerminal_) ::tcflush(STDIN_FILENO, TCIFLUSH);
}

bool LinuxConsole::openPrinter() {
  std::string path = environmentValue("VELDRASK_LPT1", "/dev/lp0");
  printer_ = retryOnInterrupt(
      [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  return printer_ >= 0;
}

void LinuxConsole::writePrinter(std::string_view bytes) {
  if (printer_ < 0) return;
  // A printer that is busy or out of paper loses the echo, not the door.
  retryOnInterrupt([&] { return ::write(printer_, bytes.data(), bytes.size()); });
}

void LinuxConsole::closePrinter() {
  if (printer_ >= 0) ::close(printer_);
  printer_ = -1;
}

}  // namespace veldrask
