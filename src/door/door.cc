#include "door/door.h"

#include <new>
#include <string>

#include "door/ending.h"
#include "door/main_menu.h"
#include "host/door_error.h"
#include "host/text_file.h"
#include "terminal/caller_channel.h"

namespace veldrask {
namespace {

constexpr int kSysfilChannel = 8;
constexpr int kDropFileChannel = 9;
constexpr std::string_view kDropFileName = "\\door.sys";
constexpr std::string_view kLineFormat = ",N,8";

/// The speed line may hold digits, blanks and tabs only: anything else would
/// reach the port as options that change every byte the caller gets.
void checkSpeedLine(std::string_view line) {
  for (char c : line) {
    if ((c < '0' || c > '9') && c != ' ' && c != '\t') throw DoorError(err::kBadFileName);
  }
}

/// The sysop's idle limit, as the log names it.
std::string idleMinutes(const Platform& platform) {
  std::uint64_t minutes = platform.lines().idleLimitNanos().value_or(0) / 60'000'000'000ULL;
  return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
}

/// What the log says of an ending that was no Break: each cause as what it
/// is, so that a sysop tells a caller who went quiet from a hang-up.
std::string endedFor(const Platform& platform, EndCause cause) {
  switch (cause) {
    case EndCause::HostAsked: return "ended: the host asked the door to end (SIGTERM)";
    case EndCause::HungUp: return "ended: the caller's line hung up (SIGHUP)";
    case EndCause::LineGone: return "ended: the caller's line is gone";
    case EndCause::Idle: return "ended: the caller sent nothing for " + idleMinutes(platform);
    case EndCause::Stalled:
      return "ended: the caller took nothing the door sent for " + idleMinutes(platform);
    case EndCause::ConsoleGone: return "ended: the local console is gone";
  }
  return "ended";
}

}  // namespace

Door::Door(Platform platform) : platform_(platform), keyboard_(*this), host_(platform, keyboard_) {}

void Door::log(EventLevel level, std::string_view event) {
  auto field = [this](int line) {
    std::string_view text = dropFileLine(*this, line).bytes();
    return text.empty() ? std::string("-") : std::string(text);
  };
  // One line: the line ends of the console's texts stay there.
  std::string line = "node " + field(kNodeLine) + ", " + field(kCallerNameLine) + ": ";
  for (char c : event) {
    if (c != '\r' && c != '\n') line.push_back(c);
  }
  platform_.log().logEvent(level, line);
}

void Door::step(Module module, std::uint16_t number) {
  location_ = {module, number};
  keyboard_.checkLocalKeyboard();
}

int runDoor(Platform platform, const MenuActions& actions) {
  Door door(platform);
  door.actions = actions;
  try {
    try {
      try {
        startDoor(door);
      } catch (const DoorError& error) {
        endOnError(door, error.number());
      } catch (const std::bad_alloc&) {
        endOnError(door, err::kOutOfMemory);
      } catch (const InternalFailure& failure) {
        endOnFailure(door, failure);
      }
    } catch (const EndRequest& end) {
      // A Break or the host's request to end, from wherever it was noticed.
      bool byBreak = end.prompt == ExitPrompt::IfError;
      door.log(byBreak ? EventLevel::Notice : EventLevel::Info,
               byBreak ? "ended by a Break at the console" : endedFor(platform, end.cause));
      exitSequence(door, end.prompt);
    }
  } catch (const ProgramEnd&) {
  } catch (const std::bad_alloc&) {
    // No memory even for the ending's own report: the operator is told in
    // bytes that need none.
    platform.console().writeConsole("\r\nOut of memory\r\n");
  } catch (const InternalFailure& failure) {
    // A failure while the door was already ending: it is told, and the run
    // still ends with exit code 0.
    platform.console().writeConsole(std::string("\r\n") + failure.what() + "\r\n");
    door.log(EventLevel::Error, failure.what());
  }
  return 0;
}

void startDoor(Door& door) {
  Host& host = door.host();
  door.step(Module::Startup, 1);
  // The sysop's paths name Linux entries exactly as written.
  openChannel(host, kSysfilChannel, door.platform().files().sysfilName(), Mode::Input,
              NameRules::AsWritten);
  door.step(Module::Startup, 2);
  door.dropFolder = readLine(host, kSysfilChannel);
  door.step(Module::Startup, 3);
  door.dropFilePath = join(door.store(), door.dropFolder.bytes(), kDropFileName);
  door.step(Module::Startup, 4);
  openChannel(host, kDropFileChannel, door.dropFilePath.bytes(), Mode::Input, NameRules::AsWritten);
  for (int line = 1; line <= kDropFileLineCount; ++line) {
    door.step(Module::Startup, 5);
    door.dropFileLines.at(static_cast<std::size_t>(line - 1)) = readLine(host, kDropFileChannel);
  }
  door.platform().files().callFilesRead();
  door.step(Module::Startup, 6);
  door.portSpec = join(door.store(), dropFileLine(door, kPortLine).bytes(),
                       dropFileLine(door, kSpeedLine).bytes(), kLineFormat);
  door.step(Module::Startup, 7);
  openCallerLine(door);
}

void openCallerLine(Door& door) {
  Host& host = door.host();
  door.step(Module::CallerLine, 1);
  checkSpeedLine(dropFileLine(door, kSpeedLine).bytes());
  openChannel(host, kCallerChannel, door.portSpec.bytes(), Mode::Random);
  door.step(Module::CallerLine, 2);
  printText(host, Target::localScreen(), door.portSpec.bytes());
  printLineEnd(host, Target::localScreen());
  door.log(EventLevel::Info, "the caller's line is open: " + std::string(door.portSpec.bytes()));
  door.step(Module::CallerLine, 3);
  door.trap().arm();
  door.step(Module::CallerLine, 4);
  mainMenu(door);
}

}  // namespace veldrask
