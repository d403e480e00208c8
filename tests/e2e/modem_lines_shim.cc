// A test-only shim, loaded into the real door with LD_PRELOAD, that gives a
// pseudo-terminal the modem lines of a serial port. A pseudo-terminal answers
// the modem-line ioctls with an error; for the terminal named by
// VELDRASK_TEST_MODEM_TTY this shim answers them instead:
//   - TIOCMGET reports CTS, DSR and DCD as the file VELDRASK_TEST_MODEM_LINES
//     says at that moment (each word present is a line that is on; a missing
//     file is all on), so a test can drop and raise them while the door runs.
//     A second line in the file is what every later look sees: the first
//     look after the file was written answers its first line, and the file
//     is cut to the second, so a line can change at an exact step;
//   - TIOCMBIS and TIOCMBIC set and clear DTR and RTS, and every change is
//     appended to the file VELDRASK_TEST_MODEM_LOG ("DTR+", "RTS-", ...);
//   - TIOCGICOUNT reports the error counters the file
//     VELDRASK_TEST_MODEM_COUNTS gives ("frame N parity N overrun N brk N",
//     any of them; a missing one, or file, is 0).
// Everything else goes to the real ioctl. Built for the tests only and
// installed nowhere.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using IoctlCall = int (*)(int, unsigned long, ...);

int dtrRts = 0;

bool isTheLine(int fd) {
  const char* line = std::getenv("VELDRASK_TEST_MODEM_TTY");
  char name[256];
  return line != nullptr && ::ttyname_r(fd, name, sizeof name) == 0 && std::strcmp(name, line) == 0;
}

int linesNow() {
  const char* path = std::getenv("VELDRASK_TEST_MODEM_LINES");
  int fd = path == nullptr ? -1 : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
  char text[128] = {};
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  std::string words(text, n > 0 ? static_cast<std::size_t>(n) : 0);
  std::size_t end = words.find('\n');
  if (end != std::string::npos && end + 1 < words.size()) {
    std::string later = words.substr(end + 1);
    int out = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out >= 0) {
      [[maybe_unused]] ssize_t ignored = ::write(out, later.data(), later.size());
      ::close(out);
    }
    words.resize(end);
  }
  int lines = 0;
  if (words.find("CTS") != std::string::npos) lines |= TIOCM_CTS;
  if (words.find("DSR") != std::string::npos) lines |= TIOCM_DSR;
  if (words.find("DCD") != std::string::npos) lines |= TIOCM_CD;
  return lines;
}

/// The error counters as the file names them.
serial_icounter_struct countsNow() {
  serial_icounter_struct counts{};
  const char* path = std::getenv("VELDRASK_TEST_MODEM_COUNTS");
  FILE* file = path == nullptr ? nullptr : std::fopen(path, "re");
  if (file == nullptr) return counts;
  char name[16];
  int value = 0;
  while (std::fscanf(file, "%15s %d", name, &value) == 2) {
    if (std::strcmp(name, "frame") == 0) counts.frame = value;
    if (std::strcmp(name, "parity") == 0) counts.parity = value;
    if (std::strcmp(name, "overrun") == 0) counts.overrun = value;
    if (std::strcmp(name, "brk") == 0) counts.brk = value;
  }
  std::fclose(file);
  return counts;
}

void logChange(int bits, bool on) {
  const char* path = std::getenv("VELDRASK_TEST_MODEM_LOG");
  if (path == nullptr) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string entry;
  if ((bits & TIOCM_DTR) != 0) entry += on ? "DTR+\n" : "DTR-\n";
  if ((bits & TIOCM_RTS) != 0) entry += on ? "RTS+\n" : "RTS-\n";
  [[maybe_unused]] ssize_t ignored = ::write(fd, entry.data(), entry.size());
  ::close(fd);
}

}  // namespace

// Seen by the door's programs however the build hides the symbols of what
// it makes, or LD_PRELOAD would put nothing in the real ioctl's place.
extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if ((request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC) && isTheLine(fd)) {
    int* bits = static_cast<int*>(argument);
    if (request == TIOCMGET) {
      *bits = linesNow() | dtrRts;
      return 0;
    }
    bool on = request == TIOCMBIS;
    dtrRts = on ? (dtrRts | *bits) : (dtrRts & ~*bits);
    logChange(*bits, on);
    return 0;
  }
  if (request == TIOCGICOUNT && isTheLine(fd)) {
    *static_cast<serial_icounter_struct*>(argument) = countsNow();
    return 0;
  }
  static auto real = reinterpret_cast<IoctlCall>(::dlsym(RTLD_NEXT, "ioctl"));
  return real(fd, request, argument);
}
