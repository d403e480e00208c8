#pragma once
/// The door as a program on Linux: the platform as the environment sets it
/// up, the user information actions, and exit code 0 even when memory runs
/// out before the door could start. veldrask runs it; veldrask-node hands a
/// call over to it in its own process.

namespace veldrask {

int runDoorProgram();

}  // namespace veldrask
