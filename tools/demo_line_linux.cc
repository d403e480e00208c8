// veldrask-demo-line: tries the door at once, with the user's terminal as the
// caller. It makes a pseudo-terminal pair, starts the door in a working
// directory with COM1 on the pair's line end (the door's own console going
// to FOLDER.log beside it, where no caller of the door can name it), and
// bridges the terminal to the other end until the
// door lets go of the line or the user presses Ctrl+].

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

constexpr char kLeaveKey = 0x1D;  // Ctrl+]

bool writeAll(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd wait{fd, POLLOUT, 0};
      ::poll(&wait, 1, 100);
      continue;
    }
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

void say(const std::string& text) { writeAll(STDOUT_FILENO, text.data(), text.size()); }

off_t sizeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

/// What the file at `path` holds from `from` on.
std::string logEnd(const std::string& path, off_t from) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char bytes[4096];
  ssize_t n = 0;
  while ((n = ::pread(fd, bytes, sizeof bytes, from + static_cast<off_t>(text.size()))) > 0) {
    text.append(bytes, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: veldrask-demo-line WORKING-DIRECTORY DOOR-EXECUTABLE\n");
    return 2;
  }
  std::string folder = argv[1];
  std::string door = argv[2];
  if (door.find('/') != std::string::npos && door[0] != '/') {
    char* absolute = ::realpath(door.c_str(), nullptr);
    if (absolute != nullptr) {
      door = absolute;
      ::free(absolute);
    }
  }
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    std::perror("posix_openpt");
    return 1;
  }
  std::string line = ::ptsname(master);

  // Beside the folder, not in it: a caller could read the door's console
  // output there, and add to it.
  std::string logPath = folder;
  while (logPath.size() > 1 && logPath.back() == '/') logPath.pop_back();
  logPath += ".log";
  off_t logStart = sizeOf(logPath);
  int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::setenv("VELDRASK_COM1", line.c_str(), 1);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    if (log >= 0) ::dup2(log, STDOUT_FILENO);
    ::execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (log >= 0) ::close(log);

  termios saved{};
  bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  say("Veldrask on a virtual serial line: COM1 is " + line + ". Ctrl+] leaves.\r\n");

  bool seenDoor = false;
  bool leaving = false;
  bool leavingByKey = false;
  bool keysOpen = true;
  while (!leaving) {
    // Once the keys' side has ended, the door still runs to its own end.
    pollfd fds[2] = {{keysOpen ? STDIN_FILENO : -1, POLLIN, 0}, {master, POLLIN, 0}};
    if (::poll(fds, 2, 200) < 0 && errno != EINTR) break;
    if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      char keys[256];
      ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
      if (n <= 0) {
        keysOpen = false;
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (keys[i] == kLeaveKey) leaving = leavingByKey = true;
      }
      if (!leaving) writeAll(master, keys, static_cast<std::size_t>(n));
    }
    if (fds[1].revents != 0) {
      char bytes[4096];
      ssize_t n = ::read(master, bytes, sizeof bytes);
      if (n > 0) {
        seenDoor = true;
        writeAll(STDOUT_FILENO, bytes, static_cast<std::size_t>(n));
      } else if (seenDoor) {
        leaving = true;  // the door dropped the line
      } else {
        ::usleep(20000);
      }
    }
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      child = -1;
      leaving = true;
    }
  }
  if (child > 0) {
    // As a BBS does when its caller drops.
    ::kill(child, SIGHUP);
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (!seenDoor && !leavingByKey) {
    // The door ended without a byte for its caller: it refused to start,
    // and said why on its console, the end of the log.
    say("\r\nThe door did not start; the end of " + logPath + " says why:\r\n" +
        logEnd(logPath, logStart));
    return 1;
  }
  say("\r\nThe door has ended; its console output is in " + logPath + "\r\n");
  return 0;
}
