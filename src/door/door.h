#pragma once
/// Door control: one run of the door from start-up to its ending. `runDoor`
/// reads `sysfil.loc` and the drop file, opens the caller's line, arms the
/// error trap and hands over to the main menu; whatever happens, it returns
/// 0 once the exit sequence has run. Errors before the trap is armed, and
/// every error after it is spent, end the door with the FatalReport.

#include <array>
#include <cstdint>

#include "common/platform.h"
#include "door/error_trap.h"
#include "door/keyboard_watch.h"
#include "host/host.h"
#include "host/text.h"

namespace veldrask {

/// The module of the door's flow a step belongs to; with the step's number
/// it is the StepLocation the FatalReport shows.
enum class Module : std::uint16_t {
  Startup = 1,
  CallerLine = 2,
  MainMenu = 3,
  ReadInfo = 4,
  AddInfo = 5,
  ListFiles = 6,
  Ending = 7,
};

struct StepLocation {
  Module module = Module::Startup;
  std::uint16_t step = 0;
};

/// The number of a sub-step, as the StepLocation shows it: the step of the
/// action in the high byte and its sub-step in the low one, so that Add's
/// key loop (step 8), sub-step 3, is 0x0803 and a report of it reads
/// "0005:0803". A step without sub-steps is its own number.
constexpr std::uint16_t subStep(std::uint16_t step, std::uint16_t sub) {
  return static_cast<std::uint16_t>(step << 8 | sub);
}

inline constexpr int kDropFileLineCount = 10;
inline constexpr int kPortLine = 1;
inline constexpr int kSpeedLine = 2;
inline constexpr int kNodeLine = 4;
inline constexpr int kCallerNameLine = 10;

class Door;

/// The menu's three actions. The program that runs the door hands them in,
/// so that the door's control sits below the actions that use it.
struct MenuActions {
  void (*readUserInfo)(Door&) = nullptr;
  void (*addUserInfo)(Door&) = nullptr;
  void (*listAvailableFiles)(Door&) = nullptr;
};

/// Everything that lasts the whole run.
class Door {
 public:
  explicit Door(Platform platform);

  Host& host() { return host_; }
  const Platform& platform() const { return platform_; }
  TextStore& store() { return host_.store(); }

  /// The start of a step of the door's flow: where a FatalReport would say
  /// the door was, and a look at the local keyboard.
  void step(Module module, std::uint16_t number);
  StepLocation location() const { return location_; }

  ErrorTrap& trap() { return trap_; }
  KeyboardWatch& keyboard() { return keyboard_; }

  /// Logs one event of the call for the operator, with the node and the
  /// caller the drop file names (a dash before it is read).
  void log(EventLevel level, std::string_view event);

  std::uint16_t currentError() const { return currentError_; }
  void recordError(int number) { currentError_ = static_cast<std::uint16_t>(number); }

  // Start-up's values.
  Text dropFolder;
  Text dropFilePath;
  std::array<Text, kDropFileLineCount> dropFileLines;
  Text portSpec;
  /// The file name shared by Read and Add.
  Text fileName;
  /// What the menu's choices A, B and C run.
  MenuActions actions;

 private:
  Platform platform_;
  KeyboardWatch keyboard_;
  Host host_;
  ErrorTrap trap_;
  StepLocation location_;
  std::uint16_t currentError_ = 0;
};

/// One whole run of the door, its menu running `actions`; the process's
/// exit code, always 0.
int runDoor(Platform platform, const MenuActions& actions);

[[noreturn]] void startDoor(Door& door);
[[noreturn]] void openCallerLine(Door& door);

/// A drop-file line, 1 to 10.
inline const Text& dropFileLine(Door& door, int line) {
  return door.dropFileLines.at(static_cast<std::size_t>(line - 1));
}

}  // namespace veldrask
