#pragma once
/// How the door ends. The exit sequence closes every channel (which drains
/// the caller's port and drops DTR), shows the ExitKeyPrompt when the door
/// ends on an error and the operator sits at a console, gives the local
/// keyboard back and ends the run with exit code 0. A fatal error first
/// writes the FatalReport, one line on the standard output.

#include <string>
#include <string_view>

#include "common/platform.h"

namespace veldrask {

class Door;
class InternalFailure;

/// Thrown by the exit sequence once it is done; only `runDoor` catches it.
struct ProgramEnd {};

inline constexpr std::string_view kExitKeyPrompt = "Hit any key to return to system";

enum class ExitPrompt { IfError, Never };

/// Thrown by the keyboard watch when it acts on a Break or on the host's
/// request to end, from whatever step or wait noticed it. It is no DoorError,
/// so the error trap never sees it; only `runDoor` catches it, and runs the
/// exit sequence there, once, with nothing of the interrupted wait still
/// under way.
struct EndRequest {
  ExitPrompt prompt;
  /// Why, when it is no Break.
  EndCause cause = EndCause::HostAsked;
};

/// The quit of the main menu: the current error is cleared first.
[[noreturn]] void endProgram(Door& door);
/// The exit sequence from its second step, the current error kept.
[[noreturn]] void exitSequence(Door& door, ExitPrompt prompt);
/// The fatal path of a DoorError: the FatalReport, then the exit sequence.
[[noreturn]] void endOnError(Door& door, int number);
[[noreturn]] void endOnFailure(Door& door, const InternalFailure& failure);

/// The FatalReport's bytes for an error at the door's current step.
std::string fatalReport(Door& door, std::string_view message);

}  // namespace veldrask
