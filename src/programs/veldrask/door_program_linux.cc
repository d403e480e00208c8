#include "programs/veldrask/door_program_linux.h"

#include <unistd.h>

#include <new>
#include <string_view>

#include "door/door.h"
#include "platform/platform_linux.h"
#include "userinfo/user_info.h"

namespace veldrask {

int runDoorProgram(std::optional<CallFiles> callFiles) {
  try {
    LinuxPlatform platform(interpreterBesideExecutable(), std::move(callFiles));
    return runDoor(platform, kUserInfoActions);
  } catch (const std::bad_alloc&) {
    // Before the door could start: the operator still gets its report,
    // and the BBS its exit code 0.
    constexpr std::string_view kReport = "\r\nOut of memory\r\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, kReport.data(), kReport.size());
    return 0;
  }
}

}  // namespace veldrask
