// veldrask: the door. Started by the BBS in its working directory, with no
// arguments; always ends with exit code 0. Only --help and --version are
// answered, for whoever looks at the program from a shell.

#include <string_view>

#include "platform/standard_options.h"
#include "programs/veldrask/door_program_linux.h"

namespace {

constexpr std::string_view kUsage =
    "usage: veldrask\n"
    "The BBS door: started with no arguments in its working directory, where\n"
    "it reads sysfil.loc and the drop file it names; see veldrask(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> answered =
          veldrask::answerStandardOption(argc, argv, "veldrask", kUsage)) {
    return *answered;
  }
  return veldrask::runDoorProgram();
}
