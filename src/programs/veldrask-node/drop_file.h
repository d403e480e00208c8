#pragma once
/// The drop files that BBS hosts write for a door, as veldrask-node reads
/// them, and the door's own drop file that it writes in their place. A host's
/// file is told by its name without regard to case: DOOR.SYS (line 4 the
/// node, line 10 the caller's name), DOOR32.SYS (line 6 the real name, or
/// line 7 the alias when line 6 is empty; line 11 the node) and DORINFOn.DEF
/// (the caller's first and last name on lines 7 and 8; the node is n). Lines
/// end in CR LF, LF or CR, and a 0x1A may end the file. The door's own file
/// has the layout the door reads: CR LF line ends, COM1: on line 1, a speed
/// the door accepts on line 2 and the caller's name on line 10, exactly as
/// the host wrote it. Nothing here touches the machine.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace veldrask::node {

enum class DropLayout { DoorSys, Door32Sys, DorInfo };

/// The layout a drop file's name says, or nothing for a name no host writes.
std::optional<DropLayout> layoutOfName(std::string_view path);

/// The drop file to read among a folder's entries, for a host that names
/// the folder it wrote the call's drop file into: DOOR32.SYS, then
/// DOOR.SYS, then DORINFOn.DEF (the first in byte order), in any case.
std::optional<std::string> dropFileAmong(const std::vector<std::string>& entries);

/// The lines of a host's drop file, without their line ends.
std::vector<std::string> dropFileLines(std::string_view bytes);

/// What the door needs to know of the call.
struct CallerOnNode {
  std::string name;
  std::string node;
};

/// Why a host's drop file cannot be read: the line it concerns and what is
/// wrong with it.
struct DropFileFault {
  std::size_t line = 0;
  std::string what;
};

/// The longest caller name or node the launcher hands on: far more than any
/// host writes, and well within what the door takes with every entry's
/// header built from it.
inline constexpr std::size_t kLongestField = 255;

/// Why the door could not take this caller, or nothing when it can: a blank
/// name, a line end (CR, LF, or the 0x1A that ends a file's data) that would
/// split or end its line in the door's drop file, or a name or node longer
/// than kLongestField.
std::optional<std::string> callerFault(const CallerOnNode& caller);

/// Reads a host's drop file. `path` gives the layout and, for DORINFOn.DEF,
/// the node.
std::variant<CallerOnNode, DropFileFault> readHostDropFile(std::string_view path,
                                                           std::string_view bytes);

/// The door's own drop file for this caller.
std::string doorDropFile(const CallerOnNode& caller);

/// The absolute Linux path `path` as the door names it: on drive C:, which
/// is the root, with DOS separators ("/a/b" is "C:\\a\\b").
std::string dosPathOf(std::string_view path);

/// The door's sysfil.loc naming the Linux folder `folder`.
std::string sysfilFor(std::string_view folder);

}  // namespace veldrask::node
