#pragma once
/// The main menu, the hub of the door and the error trap's target. Each time
/// it is entered it clears the caller's screen, draws itself, reads one key,
/// echoes it and runs the chosen action; any other key draws it again.
/// Choice D closes every channel and ends the door.

#include "host/text.h"

namespace veldrask {

class Door;

inline constexpr std::string_view kMenuHeading = "VELDRASK MAIN MENU";
inline constexpr std::string_view kMenuItemA = "      A.  READ USER INFORMATION";
inline constexpr std::string_view kMenuItemB = "      B.  ADD USER INFORMATION";
inline constexpr std::string_view kMenuItemC = "      C.  LIST AVAILABLE FILES";
inline constexpr std::string_view kMenuItemD = "      D.  QUIT PROGRAM";
inline constexpr std::string_view kMenuPrompt = "Enter Choice";

/// Never returns: the menu runs until the door ends.
[[noreturn]] void mainMenu(Door& door);
[[noreturn]] void quitDoor(Door& door);

/// The text with every byte from "a" to "z" in upper case; all others kept.
Text upperCase(TextStore& store, const Text& text);

}  // namespace veldrask
