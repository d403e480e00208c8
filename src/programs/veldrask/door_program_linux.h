#pragma once
/// The door as a program on Linux: the platform as the environment sets it
/// up, the user information actions, and exit code 0 even when memory runs
/// out before the door could start. veldrask runs it; veldrask-node hands a
/// call over to it in its own process.

#include <optional>

#include "platform/files_linux.h"

namespace veldrask {

/// `callFiles`: the call's files, when veldrask-node hands them over.
int runDoorProgram(std::optional<CallFiles> callFiles = std::nullopt);

}  // namespace veldrask
