// A test-only shim, loaded into the real door with LD_PRELOAD, that makes a
// system call fail as the machine may make it fail: with
// VELDRASK_TEST_FAIL_PIPE2 set to an errno number, every pipe2() fails with
// it (as when the process has no descriptor left), while the sanitizer
// runtimes, which make their own system calls, are untouched. Built for the
// tests only and installed nowhere.

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// Seen by the door's programs however the build hides the symbols of what
// it makes, or LD_PRELOAD would put nothing in the real call's place.
extern "C" __attribute__((visibility("default"))) int pipe2(int fds[2], int flags) {
  if (const char* failure = std::getenv("VELDRASK_TEST_FAIL_PIPE2")) {
    errno = std::atoi(failure);
    return -1;
  }
  using Pipe2Call = int (*)(int*, int);
  static auto real = reinterpret_cast<Pipe2Call>(::dlsym(RTLD_NEXT, "pipe2"));
  return real(fds, flags);
}
