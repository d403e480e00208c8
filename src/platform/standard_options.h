#pragma once
/// The two options every one of the door's programs answers as Debian's
/// programs do: --help, its usage on standard output, and --version, its
/// name and version; both end the program with status 0.

#include <optional>
#include <string>
#include <string_view>

#include "platform/posix_call.h"

namespace veldrask {

/// The exit status when the program's only argument was --help or
/// --version (answered), or nothing when it should go on.
inline std::optional<int> answerStandardOption(int argc, char** argv, std::string_view program,
                                               std::string_view usage) {
  if (argc != 2) return std::nullopt;
  std::string_view option = argv[1];
  std::string answer;
  if (option == "--help") {
    answer = std::string(usage);
  } else if (option == "--version") {
    answer = std::string(program) + " " + VELDRASK_VERSION + "\n";
  } else {
    return std::nullopt;
  }
  return writeAll(STDOUT_FILENO, answer) ? 0 : 1;
}

}  // namespace veldrask
