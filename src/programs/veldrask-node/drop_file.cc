/*
 * Reads the caller's name and node out of a host's drop file and writes the texts the door is
 * handed. The file's name alone picks the layout; readHostDropFile then splits the bytes into
 * lines, takes the fields from that layout's fixed line numbers, fills in a missing node and has
 * callerFault check the result. doorDropFile copies both fields in as they stand, so they must
 * have passed callerFault first.
 */
#include "programs/veldrask-node/drop_file.h"

#include <algorithm>
#include <cctype>

#include "common/ascii_case.h"
#include "common/control_bytes.h"
namespace veldrask::node {
namespace {

/// What the door reads of its drop file: the port, the speed, then lines 3
/// to 9, which it never uses but which a DOOR.SYS holds (data bits, the
/// node, the locked speed, screen, printer, page bell and caller alarm).
constexpr std::string_view kPortLine = "COM1:";
constexpr std::string_view kSpeedLine = "19200";

/// The lines of each layout that veldrask-node reads, counted from 1.
constexpr std::size_t kDoorSysNode = 4;
constexpr std::size_t kDoorSysName = 10;
constexpr std::size_t kDoor32RealName = 6;
constexpr std::size_t kDoor32Alias = 7;
constexpr std::size_t kDoor32Node = 11;
constexpr std::size_t kDorInfoFirstName = 7;
constexpr std::size_t kDorInfoLastName = 8;
/// The node of a host that names none.
const std::string kFirstNode = "1";

std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

/// Line `number` (from 1), or nothing when the file is shorter.
std::optional<std::string> lineOf(const std::vector<std::string>& lines, std::size_t number) {
  // Zero is turned away first, as number - 1 is unsigned and would wrap round.
  if (number == 0 || number > lines.size()) return std::nullopt;
  return lines[number - 1];
}

/// The node a DORINFOn.DEF names: n is a digit, or a letter for nodes from
/// 10 on; a plain DORINFO.DEF is node 1.
std::string dorInfoNode(std::string_view name) {
  // Expects a name that layoutOfName took as DorInfo, so 12 characters mean "dorinfo", one digit
  // or letter, and ".def", with that character at index 7.
  std::string lower = lowerAscii(name);
  if (lower.size() != 12) return kFirstNode;
  char n = lower[7];
  if (n >= '0' && n <= '9') return std::string(1, n);
  // 'a' gives "10", 'c' gives "12" and 'z' gives "35".
  return std::to_string(n - 'a' + 10);
}

}  // namespace

std::optional<DropLayout> layoutOfName(std::string_view path) {
  std::string name = lowerAscii(baseName(path));
  if (name == "door.sys") return DropLayout::DoorSys;
  if (name == "door32.sys") return DropLayout::Door32Sys;
  // The length is tested before name[7] is read, and it leaves exactly one character between
  // "dorinfo" and ".def".
  bool dorInfo = name == "dorinfo.def" ||
                 (name.size() == 12 && name.starts_with("dorinfo") && name.ends_with(".def") &&
                  std::isalnum(static_cast<unsigned char>(name[7])) != 0);
  if (dorInfo) return DropLayout::DorInfo;
  return std::nullopt;
}

std::optional<std::string> dropFileAmong(const std::vector<std::string>& entries) {
  // The order here is the preference: a DORINFO file is chosen only when neither of the others is
  // among the entries.
  for (DropLayout wanted : {DropLayout::Door32Sys, DropLayout::DoorSys, DropLayout::DorInfo}) {
    std::optional<std::string> chosen;
    for (const std::string& entry : entries) {
      if (layoutOfName(entry) != wanted) continue;
      // The smallest name in byte order wins, so the choice doesn't hang on the order of the
      // entries: DORINFO1.DEF comes before DORINFO2.DEF, and DOOR.SYS before door.sys.
      if (!chosen || entry < *chosen) chosen = entry;
    }
    if (chosen) return chosen;
  }
  return std::nullopt;
}

// CR LF, a lone CR and a lone LF each end one line. Blank lines are kept, because fields are found
// by line number: "a", CR LF, CR LF, "b" gives three lines, the second empty.
std::vector<std::string> dropFileLines(std::string_view bytes) {
  // A 0x1A ends the data, as DOS tools wrote it.
  bytes = bytes.substr(0, bytes.find(kEndOfData));
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c != kCR && c != kLF) {
      line.push_back(c);
      continue;
    }
    if (c == kCR && i + 1 < bytes.size() && bytes[i + 1] == kLF) ++i;
    lines.push_back(std::move(line));
    // A moved-from string is valid but its content is unspecified, so it is emptied before the
    // next line is gathered.
    line.clear();
  }
  // A last line without a line end still counts, while a file that does end in one gains no empty
  // line.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::optional<std::string> callerFault(const CallerOnNode& caller) {
  if (blank(caller.name)) return "no caller name";
  const std::pair<std::string_view, std::string_view> fields[] = {{caller.name, "caller name"},
                                                                  {caller.node, "node"}};
  for (const auto& [field, what] : fields) {
    if (field.find_first_of("\r\n\x1a") != std::string_view::npos) {
      return "a line end in the " + std::string(what);
    }
    if (field.size() > kLongestField) {
      return std::string(what) + " longer than " + std::to_string(kLongestField) + " bytes";
    }
  }
  return std::nullopt;
}

// A fault carries the number of the line where a name was wanted, or 0 when it belongs to no
// single line.
std::variant<CallerOnNode, DropFileFault> readHostDropFile(std::string_view path,
                                                           std::string_view bytes) {
  std::optional<DropLayout> layout = layoutOfName(path);
  if (!layout) {
    return DropFileFault{0,
                         "not a drop file name a host writes (DOOR.SYS, DOOR32.SYS, DORINFOn.DEF)"};
  }
  std::vector<std::string> lines = dropFileLines(bytes);
  auto missing = [&](std::size_t line, std::string_view what) {
    return DropFileFault{line, "no " + std::string(what)};
  };
  CallerOnNode caller;
  switch (*layout) {
    case DropLayout::DoorSys: {
      std::optional<std::string> name = lineOf(lines, kDoorSysName);
      if (!name || blank(*name)) return missing(kDoorSysName, "caller name");
      caller.name = *name;
      caller.node = lineOf(lines, kDoorSysNode).value_or(kFirstNode);
      break;
    }
    case DropLayout::Door32Sys: {
      std::optional<std::string> real = lineOf(lines, kDoor32RealName);
      std::optional<std::string> alias = lineOf(lines, kDoor32Alias);
      if (real && !blank(*real)) {
        caller.name = *real;
      } else if (alias && !blank(*alias)) {
        caller.name = *alias;
      } else {
        return missing(real ? kDoor32Alias : kDoor32RealName, "caller name (real name or alias)");
      }
      caller.node = lineOf(lines, kDoor32Node).value_or(kFirstNode);
      break;
    }
    case DropLayout::DorInfo: {
      std::optional<std::string> first = lineOf(lines, kDorInfoFirstName);
      if (!first || blank(*first)) return missing(kDorInfoFirstName, "caller name");
      std::string last = lineOf(lines, kDorInfoLastName).value_or("");
      // A caller with one name only gets no trailing space.
      caller.name = blank(last) ? *first : *first + " " + last;
      // In this layout the node comes from the file's name, not from its lines.
      caller.node = dorInfoNode(baseName(path));
      break;
    }
  }
  // Catches a node line that is present but blank; value_or above only covers a file too short to
  // have one. It has to come before callerFault, which lets a blank node through.
  if (blank(caller.node)) caller.node = kFirstNode;
  if (std::optional<std::string> fault = callerFault(caller)) return DropFileFault{0, *fault};
  return caller;
}

// The array's order is the file's line order: the node stands fourth and the name tenth, where
// readHostDropFile looks for them in a DOOR.SYS.
std::string doorDropFile(const CallerOnNode& caller) {
  const std::string lines[] = {
      std::string(kPortLine),
      std::string(kSpeedLine),
      "8",
      caller.node,
      std::string(kSpeedLine),
      "Y",
      "N",
      "Y",
      "Y",
      caller.name,
  };
  std::string file;
  for (const std::string& line : lines) file.append(line).append(kLineEnd);
  return file;
}

// Takes an absolute path, whose leading slash becomes the root: "/veldrask-call/door.sys" gives
// "C:\veldrask-call\door.sys". Letter case is left alone.
std::string dosPathOf(std::string_view path) {
  std::string dos = "C:" + std::string(path);
  std::replace(dos.begin(), dos.end(), '/', '\\');
  return dos;
}

std::string sysfilFor(std::string_view folder) { return dosPathOf(folder) + std::string(kLineEnd); }

}  // namespace veldrask::node
