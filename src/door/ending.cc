#include "door/ending.h"

#include <cstdio>
#include <new>

#include "common/control_bytes.h"
#include "door/door.h"
#include "host/door_error.h"
#include "host/serial_port.h"
#include "host/text_file.h"

namespace veldrask {
namespace {

/// Eight bytes each: the ModuleName of the FatalReport.
std::string_view moduleName(Module module) {
  switch (module) {
    case Module::Startup: return "STARTUP ";
    case Module::CallerLine: return "CALLLINE";
    case Module::MainMenu: return "MAINMENU";
    case Module::ReadInfo: return "READINFO";
    case Module::AddInfo: return "ADDINFO ";
    case Module::ListFiles: return "LISTFILE";
    case Module::Ending: return "ENDING  ";
  }
  return "VELDRASK";
}

std::string hex4(unsigned value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", value & 0xFFFFu);
  return digits;
}

void showExitKeyPrompt(Door& door) {
  Host& host = door.host();
  Console& console = door.platform().console();
  // Keys typed before the prompt are dropped before it shows, so that a key
  // the operator presses once it is on the screen is never thrown away.
  host.installKeyboardWatcher();
  console.discardLocalTypeAhead();
  console.writeConsole(kLineEnd);
  console.writeConsole(kExitKeyPrompt);
  std::uint64_t pressed = host.localKeyPresses();
  while (host.localKeyPresses() == pressed) host.blockUntilEvent(std::nullopt);
  console.writeConsole(kLineEnd);
}

/// Records error `number` and writes its FatalReport on the console and in
/// the operator's log: for a fatal error, and for a failure while the
/// channels are closed, after which the ending goes on.
void reportFatal(Door& door, int number) {
  door.recordError(number);
  door.platform().console().writeConsole(fatalReport(door, errorMessage(number)));
  door.log(EventLevel::Error, fatalReport(door, errorMessage(number)));
}

}  // namespace

std::string fatalReport(Door& door, std::string_view message) {
  StepLocation where = door.location();
  std::string report;
  report.append(kLineEnd);
  report.append(message);
  report.append(" in ");
  report.append("line ");
  report.append("No line number in ");
  report.append("module ");
  report.append(moduleName(where.module));
  report.append(" at address ");
  report.append(hex4(static_cast<unsigned>(where.module)));
  report.append(":");
  report.append(hex4(where.step));
  report.append(kLineEnd);
  return report;
}

void endProgram(Door& door) {
  door.log(EventLevel::Info, "the caller quit");
  door.recordError(0);
  exitSequence(door, ExitPrompt::IfError);
}

void exitSequence(Door& door, ExitPrompt prompt) {
  Host& host = door.host();
  door.trap().spend();
  door.keyboard().stopActing();
  host.beginEnding();
  // Every channel is closed even when one of them fails; each failure is
  // reported like a fatal error.
  for (;;) {
    try {
      closeAllChannels(host);
      break;
    } catch (const DoorError& error) {
      reportFatal(door, error.number());
    } catch (const std::bad_alloc&) {
      reportFatal(door, err::kOutOfMemory);
    }
  }
  for (int number = 1; number <= 2; ++number) host.port(number).shutDown();
  host.closePrinter();
  Console& console = door.platform().console();
  if (prompt == ExitPrompt::IfError && door.currentError() != 0 &&
      console.standardInputIsConsole() && console.standardOutputIsConsole()) {
    showExitKeyPrompt(door);
  }
  host.removeKeyboardWatcher();
  throw ProgramEnd{};
}

void endOnError(Door& door, int number) {
  reportFatal(door, number);
  exitSequence(door, ExitPrompt::IfError);
}

void endOnFailure(Door& door, const InternalFailure& failure) {
  door.recordError(failure.number());
  door.log(EventLevel::Error, failure.report() == InternalFailure::Report::Short
                                  ? std::string(failure.what())
                                  : fatalReport(door, failure.what()));
  if (failure.report() == InternalFailure::Report::Short) {
    door.platform().console().writeConsole(std::string(kLineEnd) + failure.what() +
                                           std::string(kLineEnd));
    exitSequence(door, ExitPrompt::Never);
  }
  door.platform().console().writeConsole(fatalReport(door, failure.what()));
  exitSequence(door, ExitPrompt::IfError);
}

}  // namespace veldrask
