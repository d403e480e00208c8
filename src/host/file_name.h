#pragma once
/// Turning a name the door was given into its FullName: drive letter, colon,
/// the folder path and the name, letters a to z in upper case, every
/// component cut to eight bytes before the full stop and three after it.
/// The FullName is what the host looks up. A name the rules refuse raises 64
/// "Bad file name"; a relative name on a drive that has no current directory
/// raises 68.
///
/// A path the sysop wrote (sysfil.loc's line, VELDRASK_SYSFIL, COMSPEC, the
/// drop file in its folder) names Linux entries as they are: its components
/// stay as written, a second full stop among them is no fault, and only the
/// length check counts them cut. The host finds such a component by its
/// bytes, exactly or by ASCII case, and by the 8.3 fold only when it is an
/// 8.3 name as written, so a long name never reaches a sibling that cuts
/// alike.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/dos_name.h"

namespace veldrask {

inline constexpr std::size_t kMaxFullName = 129;

using CurrentDirectory = std::function<std::optional<std::string>(char drive)>;

/// Whose name it is: a caller's (or the door's own literal), cut to 8.3, or
/// a path the sysop wrote, kept as written.
enum class NameRules { Caller, AsWritten };

/// The FullName of `name`, relative names resolved against `currentDirectory`.
std::string normaliseName(std::string_view name, const CurrentDirectory& currentDirectory,
                          NameRules rules = NameRules::Caller);

}  // namespace veldrask
