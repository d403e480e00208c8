// veldrask: the door. Started by the BBS in its working directory, with no
// arguments; always ends with exit code 0. Only --help and --version are
// answered, for whoever looks at the program from a shell.

#include <unistd.h>

#include <new>
#include <string_view>

#include "door/door.h"
#include "platform/platform_linux.h"
#include "platform/standard_options.h"
#include "userinfo/user_info.h"

namespace {

constexpr std::string_view kUsage =
    "usage: veldrask\n"
    "The BBS door: started with no arguments in its working directory, where\n"
    "it reads sysfil.loc and the drop file it names; see veldrask(1).\n";

}  // namespace

int main(int argc, char** argv) {
  if (std::optional<int> answered = veldrask::answerStandardOption(argc, argv, "veldrask", kUsage)) {
    return *answered;
  }
  try {
    veldrask::LinuxPlatform platform(veldrask::interpreterBesideExecutable());
    return veldrask::runDoor(platform, veldrask::kUserInfoActions);
  } catch (const std::bad_alloc&) {
    // Before the door could start: the operator still gets its report,
    // and the BBS its exit code 0.
    constexpr std::string_view kReport = "\r\nOut of memory\r\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, kReport.data(), kReport.size());
    return 0;
  }
}
