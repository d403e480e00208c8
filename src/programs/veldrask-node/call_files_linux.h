#pragma once
/// The two files veldrask-node hands the door for one call, its sysfil.loc
/// and its drop file, held in memory of this process's own and on no disk.

#include <optional>
#include <string_view>

#include "platform/files_linux.h"

namespace veldrask::node {

/// The folder the handed sysfil.loc names, and both files are named in. It
/// is on no disk: the door is handed the files open, by these names, and
/// reads them as it reads any drop file.
inline constexpr std::string_view kCallFolder = "/veldrask-call";
inline constexpr const char* kCallSysfil = "sysfil.loc";
inline constexpr const char* kCallDropFile = "door.sys";

/// The call's sysfil.loc, naming kCallFolder, and `dropFile` there, each
/// a file held in memory (memfd) that no other process can open and that
/// goes with the process however it ends; nothing, with errno set, when
/// they cannot be made.
std::optional<CallFiles> handCallFiles(std::string_view dropFile);

}  // namespace veldrask::node
