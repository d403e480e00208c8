#include "door/main_menu.h"

#include <new>
#include <string>

#include "common/ascii_case.h"
#include "door/door.h"
#include "door/ending.h"
#include "host/door_error.h"
#include "host/text_file.h"
#include "terminal/caller_channel.h"

namespace veldrask {
namespace {

constexpr int kBlankLinesAboveHeading = 6;
constexpr int kBlankLinesBelowHeading = 2;

/// One run of the menu, from the clear-screen line to the chosen action.
void runMenu(Door& door) {
  Host& host = door.host();
  for (;;) {
    door.step(Module::MainMenu, 1);
    sendClearScreenLine(host);
    door.step(Module::MainMenu, 2);
    for (int i = 0; i < kBlankLinesAboveHeading; ++i) sendBlankLine(host);
    door.step(Module::MainMenu, 3);
    sendLfLine(host, kMenuHeading);
    door.step(Module::MainMenu, 4);
    for (int i = 0; i < kBlankLinesBelowHeading; ++i) sendBlankLine(host);
    door.step(Module::MainMenu, 5);
    for (std::string_view item : {kMenuItemA, kMenuItemB, kMenuItemC, kMenuItemD}) {
      sendLfLine(host, item);
    }
    door.step(Module::MainMenu, 6);
    sendBlankLine(host);
    door.step(Module::MainMenu, 7);
    sendLfLine(host, kMenuPrompt);
    door.step(Module::MainMenu, 8);
    Text menuKey = readKey(host);
    door.step(Module::MainMenu, 9);
    sendLfLine(host, menuKey.bytes());
    door.step(Module::MainMenu, 10);
    Text choice = upperCase(door.store(), menuKey);
    door.step(Module::MainMenu, 11);
    if (choice == "A") {
      door.actions.readUserInfo(door);
      return;
    }
    if (choice == "B") {
      door.actions.addUserInfo(door);
      return;
    }
    if (choice == "C") {
      door.actions.listAvailableFiles(door);
      return;
    }
    if (choice == "D") quitDoor(door);
    door.step(Module::MainMenu, 12);
  }
}

/// The first error after arming only brings the caller back here; the trap
/// is spent by it, and every later error ends the door. The caller is told
/// nothing, but the operator's log keeps what was caught.
void caught(Door& door, int number) {
  door.recordError(number);
  if (!door.trap().takes(number)) endOnError(door, number);
  // The entry is over: its file must not stay barred to other nodes for
  // the rest of the call.
  releaseWriteLocks(door.host());
  door.log(EventLevel::Notice,
           "caught, back at the menu: " + fatalReport(door, errorMessage(number)));
}

}  // namespace

void mainMenu(Door& door) {
  for (;;) {
    try {
      runMenu(door);
    } catch (const DoorError& error) {
      caught(door, error.number());
    } catch (const std::bad_alloc&) {
      // The machine's memory ran out under the door's own bookkeeping:
      // the door's error for want of memory.
      caught(door, err::kOutOfMemory);
    } catch (const InternalFailure& failure) {
      endOnFailure(door, failure);
    }
  }
}

void quitDoor(Door& door) {
  door.step(Module::MainMenu, 13);
  closeAllChannels(door.host());
  door.step(Module::MainMenu, 14);
  endProgram(door);
}

Text upperCase(TextStore& store, const Text& text) { return Text(store, upperAscii(text.bytes())); }

}  // namespace veldrask
