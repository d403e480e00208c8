#include "programs/veldrask-node/relay_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix_call.h"

namespace veldrask::node {
namespace {

/// How long the door's last bytes may take to reach the bridge once the door
/// has ended; a bridge that takes nothing more does not hold the call.
constexpr int kLastBytesMillis = 1000;
/// The same once the host asked the call to end: time for the last screen
/// to reach a caller who reads, and no more for one who does not.
constexpr int kLastBytesWhenAskedMillis = 50;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kRefusal =
    "veldrask-node: the caller sent more at once than a call takes (over 1 MiB); the call is "
    "ended\n";

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

/// Reads what `fd` has into `into`, up to `room` bytes; false at its end.
bool readInto(int fd, std::string& into, std::size_t room) {
  char bytes[kChunk];
  ssize_t n = retryOnInterrupt([&] { return ::read(fd, bytes, std::min(room, sizeof bytes)); });
  if (n > 0) into.append(bytes, static_cast<std::size_t>(n));
  return n > 0 || (n < 0 && errno == EAGAIN);
}

/// Hands `fd` what it takes of `waiting`; false once it takes nothing more.
bool writeFrom(int fd, std::string& waiting) {
  ssize_t n = retryOnInterrupt(
      [&] { return ::send(fd, waiting.data(), waiting.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
  if (n < 0 && errno == ENOTSOCK) {
    n = retryOnInterrupt([&] { return ::write(fd, waiting.data(), waiting.size()); });
  }
  if (n > 0) waiting.erase(0, static_cast<std::size_t>(n));
  return n >= 0 || errno == EAGAIN;
}

std::uint64_t nowMillis() {
  return static_cast<std::uint64_t>(clockNanos(CLOCK_MONOTONIC)) / 1'000'000;
}

/// Both directions between the bridge (standard input and output) and the
/// door's socket.
class Relay {
 public:
  Relay(pid_t child, int door) : child_(child), door_(door) {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, door}) setNonBlocking(fd);
  }

  int run(const sigset_t& handled) {
    int signals = ::signalfd(-1, &handled, SFD_NONBLOCK | SFD_CLOEXEC);
    for (;;) {
      if (ended_ && (toCaller_.empty() || callerGone_ || nowMillis() >= lastBytesBy_)) break;
      pollfd fds[4] = {{signals, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
      bool bothFull = toDoor_.size() >= kRelayBound && toCaller_.size() >= kRelayBound;
      // With both full the bridge's further bytes are only looked at, to
      // tell a message too large for the call.
      if (!callerEnded_ && (toDoor_.size() < kRelayBound || bothFull)) {
        fds[1] = {STDIN_FILENO, POLLIN, 0};
      }
      short doorEvents = static_cast<short>((toCaller_.size() < kRelayBound ? POLLIN : 0) |
                                            (!toDoor_.empty() ? POLLOUT : 0));
      if (!doorEnded_ && doorEvents != 0) fds[2] = {door_, doorEvents, 0};
      if (!callerGone_ && !toCaller_.empty()) fds[3] = {STDOUT_FILENO, POLLOUT, 0};
      std::uint64_t now = nowMillis();
      int timeout = !ended_ ? -1 : lastBytesBy_ > now ? static_cast<int>(lastBytesBy_ - now) : 0;
      if (retryOnInterrupt([&] { return ::poll(fds, 4, timeout); }) < 0) break;
      if (fds[0].revents != 0) takeSignals(signals);
      if (fds[1].revents != 0) bothFull ? refuse() : fromCaller();
      if (fds[2].revents != 0) withDoor(fds[2].revents);
      if (fds[3].revents != 0 && !writeFrom(STDOUT_FILENO, toCaller_)) callerGoes();
      if (callerEnded_ && toDoor_.empty() && !doorInputClosed_) {
        // All the caller sent is the door's; now the line is gone for it.
        ::shutdown(door_, SHUT_WR);
        doorInputClosed_ = true;
      }
    }
    if (signals >= 0) ::close(signals);
    return status_;
  }

 private:
  void takeSignals(int signals) {
    signalfd_siginfo info{};
    while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo != SIGCHLD) {
        ::kill(child_, static_cast<int>(info.ssi_signo));
        askedToEnd_ = true;
        continue;
      }
      if (!ended_ &&
          retryOnInterrupt([&] { return ::waitpid(child_, &status_, WNOHANG); }) == child_) {
        ended_ = true;
        lastBytesBy_ = nowMillis() + (askedToEnd_ ? kLastBytesWhenAskedMillis : kLastBytesMillis);
      }
    }
  }

  void fromCaller() {
    if (!readInto(STDIN_FILENO, toDoor_, kRelayBound - toDoor_.size())) callerEnded_ = true;
  }

  void withDoor(short events) {
    if ((events & POLLOUT) != 0 && !writeFrom(door_, toDoor_)) toDoor_.clear();
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    if (!readInto(door_, toCaller_, kRelayBound - toCaller_.size())) doorEnded_ = true;
    // Nobody is left to receive it: what the door sends goes nowhere.
    if (callerGone_) toCaller_.clear();
  }

  /// The bridge takes no more: nothing can reach the caller, and nothing
  /// more will come from them.
  void callerGoes() {
    callerGone_ = true;
    callerEnded_ = true;
    toCaller_.clear();
  }

  /// The bridge is still writing one message with both buffers full: it is
  /// larger than a call may send at once, and the call is ended as when the
  /// caller hangs up. What the door already took stays the door's.
  void refuse() {
    [[maybe_unused]] ssize_t told = ::write(STDERR_FILENO, kRefusal.data(), kRefusal.size());
    callerGoes();
    toDoor_.clear();
    int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nowhere >= 0) {
      ::dup2(nowhere, STDIN_FILENO);
      ::dup2(nowhere, STDOUT_FILENO);
      ::close(nowhere);
    }
  }

  pid_t child_;
  int door_;
  std::string toDoor_;
  std::string toCaller_;
  bool callerEnded_ = false;  // nothing more comes from the bridge
  bool callerGone_ = false;   // nothing more reaches the caller
  bool doorEnded_ = false;
  bool doorInputClosed_ = false;
  bool ended_ = false;
  bool askedToEnd_ = false;  // the host sent the call a signal to end it
  std::uint64_t lastBytesBy_ = 0;
  int status_ = 0;
};

}  // namespace

int relayUntilEnded(pid_t child, int door, const sigset_t& handled) {
  ::signal(SIGPIPE, SIG_IGN);
  return Relay(child, door).run(handled);
}

}  // namespace veldrask::node
