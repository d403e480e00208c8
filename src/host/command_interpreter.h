#pragma once
/// Running one command line through the host's command interpreter. The door
/// hands the machine over for the time the interpreter runs: the local
/// keyboard goes back to the host's own mode, every serial port is suspended
/// with DTR held on (so the modem keeps the call) and RTS off, and its
/// buffers are dropped. Afterwards the door takes it all back and waits for
/// DSR as at opening; whatever the caller sent meanwhile is lost. A command
/// line over 124 bytes raises 5 before anything is touched; a start that
/// failed raises 5 (7 for lack of memory) after the take-back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldrask {

class Host;

inline constexpr std::size_t kMaxCommandLine = 124;
inline constexpr std::string_view kComspecEntry = "COMSPEC=";
inline constexpr std::string_view kDefaultInterpreter = "\\COMMAND.COM";

/// The CommandTail: length byte, "/C " and the command line, then CR.
std::string commandTail(std::string_view commandLine);

/// The interpreter's path: the first environment entry that begins with
/// exactly "COMSPEC=", else "\COMMAND.COM".
std::string interpreterPath(const std::vector<std::string>& environment);

/// The host path of the program that `path` names: the FullName of `path`
/// looked up on the host, or the host's own interpreter when `path` is the
/// default and names nothing. Nothing when no program can be found, also for
/// a path that the door's name rules refuse.
std::optional<std::string> interpreterProgram(Host& host, std::string_view path);

void runCommand(Host& host, std::string_view commandLine);

}  // namespace veldrask
