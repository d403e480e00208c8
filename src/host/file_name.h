#pragma once
/// Turning a name the door was given into its FullName: drive letter, colon,
/// the folder path and the name, letters a to z in upper case, every
/// component cut to eight bytes before the full stop and three after it.
/// The FullName is what the host looks up. A name the rules refuse raises 64
/// "Bad file name"; a relative name on a drive that has no current directory
/// raises 68.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dos_name.h"

namespace veldrask {

inline constexpr std::size_t kMaxFullName = 129;

using CurrentDirectory = std::function<std::optional<std::string>(char drive)>;

/// The FullName of `name`, relative names resolved against `currentDirectory`.
std::string normaliseName(std::string_view name, const CurrentDirectory& currentDirectory);

}  // namespace veldrask
