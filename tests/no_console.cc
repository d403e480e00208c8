// The unit tests run the Linux platform in the test process. Several test
// processes may run at once from a developer's terminal, and none of them
// may take that terminal's keyboard, so their standard input is /dev/null.

#include <fcntl.h>
#include <unistd.h>

namespace {

struct DetachedInput {
  DetachedInput() {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
  }
};

const DetachedInput detachedInput;

}  // namespace
