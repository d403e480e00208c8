#pragma once
/// The folder of one call's own that veldrask-node writes the door's drop
/// file and sysfil.loc into.

#include <optional>
#include <string>

namespace veldrask::node {

/// A fresh folder in `parent`, readable by the door's user alone. Its name
/// is "vn" and six lower-case letters and digits, so the door finds it by
/// its first look and needs no folding; two calls never share one. Nothing,
/// with errno set, when none can be made. A parent that another account
/// could change (one that others may write without the sticky bit, or that
/// is another account's, or a link) is refused, with `refusal` saying why:
/// there another account could swap the call's folder for one of its own.
std::optional<std::string> makeCallFolder(const std::string& parent, std::string& refusal);

}  // namespace veldrask::node
