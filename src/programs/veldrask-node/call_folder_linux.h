#pragma once
/// The folder of one call's own that veldrask-node writes the door's drop
/// file and sysfil.loc into.

#include <optional>
#include <string>
#include <string_view>

#include "platform/files_linux.h"

namespace veldrask::node {

/// One call's folder, held for as long as the call runs: a lock on it tells
/// every later call that it is still in use. The lock goes with the
/// process however it ends, SIGKILL included.
struct CallFolder {
  std::string path;
  int parent = -1;  // the folder it was made in, held open
  int held = -1;    // the folder itself, locked
  std::string name;
};

/// A fresh folder in `parent`, readable by the door's user alone. Its name
/// is "vn" and six lower-case letters and digits, so the door finds it by
/// its first look and needs no folding; two calls never share one. Nothing,
/// with errno set, when none can be made. A parent that another account
/// could change (one that others may write without the sticky bit, or that
/// is another account's, or a link) is refused, with `refusal` saying why:
/// there another account could swap the call's folder for one of its own.
/// First, what calls of this account killed outright left there (their
/// folders that no running call holds) is removed.
std::optional<CallFolder> makeCallFolder(const std::string& parent, std::string& refusal);

/// Writes `bytes` as the new file `name` in the call's folder.
bool writeInCallFolder(const CallFolder& folder, const char* name, std::string_view bytes);

/// Removes the call's files and its folder; the lock is let go of at exit.
void removeCallFolder(const CallFolder& folder);

}  // namespace veldrask::node
