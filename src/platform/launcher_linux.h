#pragma once
/// Starting the command interpreter on Linux: fork and exec, in a process
/// group of its own that is handed the console's terminal for the run;
/// the caller's lines and the door's signals are watched meanwhile, and an
/// ending of either ends the whole group.

#include <string>
#include <vector>

#include "common/platform.h"

namespace veldrask {

class DoorSignals;
class LinuxConsole;
class LinuxLines;

class LinuxLauncher final : public Launcher {
 public:
  /// `ownInterpreter` is the host's own command interpreter, run when the
  /// environment names none and \COMMAND.COM does not exist.
  LinuxLauncher(std::string ownInterpreter, LinuxConsole& console, LinuxLines& lines,
                DoorSignals& signals);

  std::vector<std::string> environment() override;
  std::string ownInterpreter() override { return ownInterpreter_; }
  LaunchStatus launch(const std::string& program, const std::vector<std::string>& arguments,
                      std::span<SerialDevice* const> lines) override;

 private:
  std::string ownInterpreter_;
  LinuxConsole& console_;
  LinuxLines& lines_;
  DoorSignals& signals_;
};

}  // namespace veldrask
