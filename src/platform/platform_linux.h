#pragma once
/// The door's platform on Linux, one role a file: the files
/// (files_linux.h), the lines and the wait (lines_linux.h), the clock
/// (clock_linux.h), the console (console_linux.h), the operator's log
/// (event_log_linux.h) and the command interpreter's start
/// (launcher_linux.h), with the door's signals (signals_linux.h) shared by
/// the wait and the start. This puts them together for one run of the door.

#include <optional>
#include <string>

#include "common/platform.h"
#include "platform/clock_linux.h"
#include "platform/console_linux.h"
#include "platform/event_log_linux.h"
#include "platform/files_linux.h"
#include "platform/launcher_linux.h"
#include "platform/lines_linux.h"
#include "platform/signals_linux.h"

namespace veldrask {

class LinuxPlatform final {
 public:
  /// `ownInterpreter` is the host's own command interpreter, run when the
  /// environment names none and \COMMAND.COM does not exist; `callFiles`
  /// are the call's files when veldrask-node hands them over.
  explicit LinuxPlatform(std::string ownInterpreter,
                         std::optional<CallFiles> callFiles = std::nullopt);
  ~LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  operator Platform() { return Platform(files_, lines_, clock_, console_, log_, launcher_); }

 private:
  // In the order they are made: the roles after the ones they use.
  LinuxFiles files_;
  LinuxConsole console_;
  DoorSignals signals_;
  LinuxEventLog log_;
  LinuxClock clock_;
  LinuxLines lines_;
  LinuxLauncher launcher_;
};

/// Where the host's own interpreter lies: beside the running executable.
std::string interpreterBesideExecutable();

}  // namespace veldrask
