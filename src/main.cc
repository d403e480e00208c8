// veldrask: the door. Started by the BBS in its working directory, with no
// arguments; always ends with exit code 0.

#include "door/door.h"
#include "platform/platform_posix.h"

int main() {
  veldrask::PosixPlatform platform(veldrask::interpreterBesideExecutable());
  return veldrask::runDoor(platform);
}
