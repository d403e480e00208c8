#pragma once
/// The door as a program on Linux: the platform as the environment sets it
/// up, the user information actions, and exit code 0 even when memory runs
/// out before the door could start. veldrask runs it; veldrask-node hands a
/// call over to it in its own process.

#include <optional>

#include "platform/files_linux.h"

namespace veldrask {

/// `callFolder`: the call's folder, when veldrask-node hands one over.
int runDoorProgram(std::optional<CallFolderHold> callFolder = std::nullopt);

}  // namespace veldrask
