#include "platform/serial_linux.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix_call.h"

namespace veldrask {
namespace {

constexpr std::size_t kChunk = 512;
constexpr std::size_t kDrainChunk = 4096;
/// While this much waits for a slow telnet client, the line is not read, so
/// a client that floods commands and reads no answers holds no more memory;
/// the same bound ends a hold of the door's screens.
constexpr std::size_t kOutputLimit = kMostHeldOutput;
/// A bridge's messages may be large: it is read in larger pieces.
constexpr std::size_t kBridgeChunk = 64 * 1024;
constexpr std::string_view kRefusal =
    "the caller sent more at once than a call takes (over 1 MiB); the call is ended";

speed_t speedConstant(unsigned speed) {
  switch (speed) {
    case 75: return B75;
    case 110: return B110;
    case 150: return B150;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    default: return B19200;
  }
}

tcflag_t sizeFlag(unsigned dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

/// A line belongs to one door: a second door on it would draw its menu on
/// that caller's screen and take turns reading the keys. Root ignores
/// TIOCEXCL, so the claim is a lock on the line.
bool claim(int fd) {
  if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) return true;
  return errno != EWOULDBLOCK;
}

bool isSocket(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

/// Whether `fd` is the far end of a pseudo-terminal, as a host hands one to
/// a door, rather than a serial port.
bool isPseudoTerminal(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  // The majors of the Unix 98 pseudo-terminals' far ends.
  unsigned kind = major(info.st_rdev);
  return kind >= 136 && kind <= 143;
}

/// How Enter reaches the door on a line of `kind` whose input is `in`: as
/// sent on a serial port, whose terminal was set as the sysop wants, and
/// on a bridge, whose browser terminal sends CR; one CR for CR NUL or CR LF
/// where a host or a network passes the caller's client on; LF alone too
/// on a raw line. (The telnet codec maps Enter itself.)
EnterMapping::Enter enterOf(LinuxSerialDevice::Kind kind, int in) {
  using Kind = LinuxSerialDevice::Kind;
  using Enter = EnterMapping::Enter;
  switch (kind) {
    case Kind::Device: return isPseudoTerminal(in) ? Enter::CrEnds : Enter::AsSent;
    case Kind::Stdio: return Enter::CrEnds;
    case Kind::Raw: return Enter::LfEnds;
    case Kind::Telnet:
    case Kind::Bridge: return Enter::AsSent;
  }
  return Enter::AsSent;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

/// Points the door's ends of the standard streams at /dev/null: the peer
/// on the other side sees them closed, and the descriptors stay taken.
void sendNowhere(int in, int out) {
  int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nowhere < 0) return;
  ::dup2(nowhere, in);
  ::dup2(nowhere, out);
  ::close(nowhere);
}

}  // namespace

std::unique_ptr<LinuxSerialDevice> LinuxSerialDevice::open(const std::string& path,
                                                           LineStyle style) {
  int fd = retryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return nullptr;
  if (!::isatty(fd) || !claim(fd)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<LinuxSerialDevice>(new LinuxSerialDevice(Kind::Device, fd, fd, style));
}

std::unique_ptr<LinuxSerialDevice> LinuxSerialDevice::openStandardStreams(Kind kind,
                                                                          LineStyle style) {
  if (!claim(STDIN_FILENO)) return nullptr;
  return std::unique_ptr<LinuxSerialDevice>(
      new LinuxSerialDevice(kind, STDIN_FILENO, STDOUT_FILENO, style));
}

LinuxSerialDevice::LinuxSerialDevice(Kind kind, int in, int out, LineStyle style)
    : kind_(kind), in_(in), out_(out), translation_(style), enter_(enterOf(kind, in)) {
  isTerminal_ = kind_ != Kind::Telnet && ::isatty(in_) == 1;
  int status = 0;
  hasModemLines_ = isTerminal_ && ::ioctl(in_, TIOCMGET, &status) == 0;
  hasCounters_ = isTerminal_ && ::ioctl(in_, TIOCGICOUNT, &counters_) == 0;
  if (kind_ == Kind::Device) return;
  termios saved{};
  if (isTerminal_ && ::tcgetattr(in_, &saved) == 0) savedTerminal_ = saved;
  setNonBlocking(in_);
  if (out_ != in_) setNonBlocking(out_);
  // Each write is a screen the caller waits for: on a TCP connection it
  // goes at once, not held until the caller has acknowledged the last
  // (which a client may put off for 40 ms). Other lines refuse the option.
  int atOnce = 1;
  ::setsockopt(out_, IPPROTO_TCP, TCP_NODELAY, &atOnce, sizeof atOnce);
  if (kind_ == Kind::Telnet) {
    telnet_ = std::make_unique<TelnetCodec>();
    telnet_->start();
    collectTelnetOutput();
  }
}

LinuxSerialDevice::~LinuxSerialDevice() {
  if (forget_) forget_();
  if (kind_ == Kind::Device) {
    ::close(in_);
    return;
  }
  // The standard streams are the BBS's too: the terminal gets its own
  // settings back and the claim is given up; then the door's ends are shut,
  // which a socket's peer sees as the call ending.
  if (savedTerminal_) {
    retryOnInterrupt([&] { return ::tcsetattr(in_, TCSANOW, &*savedTerminal_); });
  }
  ::flock(in_, LOCK_UN);
  for (int fd : {in_, out_}) {
    if (isSocket(fd)) ::shutdown(fd, SHUT_RDWR);
  }
  sendNowhere(in_, out_);
}

void LinuxSerialDevice::setFormat(const LineFormat& format) {
  if (!isTerminal_) return;
  termios settings{};
  if (::tcgetattr(in_, &settings) != 0) return;
  ::cfmakeraw(&settings);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  settings.c_cflag |= CREAD | CLOCAL | sizeFlag(format.dataBits);
  // Hanging up at the last close is the device's way of ending a call; a
  // BBS's own terminal is left for the BBS to hang up.
  if (kind_ == Kind::Device) settings.c_cflag |= HUPCL;
  switch (format.parity) {
    case Parity::None: break;
    case Parity::Odd: settings.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: settings.c_cflag |= PARENB; break;
    case Parity::Mark: settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: settings.c_cflag |= PARENB | CMSPAR; break;
  }
  if (format.stopBits != StopBits::One) settings.c_cflag |= CSTOPB;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  ::cfsetispeed(&settings, speedConstant(format.speed));
  ::cfsetospeed(&settings, speedConstant(format.speed));
  // A device that refuses the format is left as it is; the caller finds out
  // when nothing sensible arrives.
  retryOnInterrupt([&] { return ::tcsetattr(in_, TCSANOW, &settings); });
}

void LinuxSerialDevice::setDtr(bool on) {
  if (!hasModemLines_) return;
  int bit = TIOCM_DTR;
  ::ioctl(in_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void LinuxSerialDevice::setRts(bool on) {
  if (!hasModemLines_) return;
  int bit = TIOCM_RTS;
  ::ioctl(in_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

ModemLines LinuxSerialDevice::modemLines() {
  if (!hasModemLines_) return {};
  int status = 0;
  if (::ioctl(in_, TIOCMGET, &status) != 0) return {};
  return {(status & TIOCM_CTS) != 0, (status & TIOCM_DSR) != 0, (status & TIOCM_CD) != 0};
}

void LinuxSerialDevice::discardInput() {
  pendingIn_.clear();
  translation_.discardInput();
  if (isTerminal_) {
    ::tcflush(in_, TCIFLUSH);
    return;
  }
  // A socket or a pipe has no flush: what the caller sent meanwhile is read
  // and dropped. On a telnet line its commands are still taken, so that the
  // protocol stays in step. Only what was waiting now is taken, and the
  // answers are capped, so a caller who keeps sending cannot hold the door
  // here or make it hoard answers.
  if (gone_) return;
  int waiting = 0;
  if (::ioctl(in_, FIONREAD, &waiting) != 0 || waiting <= 0) return;
  auto left = static_cast<std::size_t>(waiting);
  std::uint8_t bytes[kDrainChunk];
  std::string dropped;
  while (left > 0 && pendingOut_.size() < kOutputLimit) {
    ssize_t n = retryOnInterrupt([&] { return ::read(in_, bytes, std::min(left, sizeof bytes)); });
    if (n <= 0) return;
    left -= std::min(left, static_cast<std::size_t>(n));
    if (!telnet_) continue;
    telnet_->receive(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(n)), dropped);
    dropped.clear();
    collectTelnetOutput();
  }
}

void LinuxSerialDevice::drainOutput() {
  if (gone_ || !isTerminal_) return;
  retryOnInterrupt([&] { return ::tcdrain(out_); });
}

bool LinuxSerialDevice::inputWaiting() {
  if (gone_) return false;
  if (!pendingIn_.empty()) return true;
  int waiting = 0;
  return ::ioctl(in_, FIONREAD, &waiting) == 0 && waiting > 0;
}

bool LinuxSerialDevice::linesAllowSending(const PortLink& link) {
  if (!link.awaitCts && !link.awaitDsr && !link.awaitDcd) return true;
  return link.mayTransmit(modemLines());
}

bool LinuxSerialDevice::pollRequest(const PortLink& link, pollfd& in, pollfd& out) {
  in = {-1, 0, 0};
  out = {-1, 0, 0};
  if (gone_) return false;
  if (kind_ == Kind::Bridge) {
    // With both sides full the bridge's further bytes are only looked at,
    // to tell a message too large for the call.
    bool bothFull = pendingIn_.size() >= kBridgeBound && pendingOut_.size() >= kBridgeBound;
    if (!inputEnded_ && (pendingIn_.size() < kBridgeBound || bothFull)) in = {in_, POLLIN, 0};
  } else if (pendingIn_.empty() && link.receive.room() > 0 && pendingOut_.size() < kOutputLimit) {
    // While the ring is full the bytes wait in the kernel, so nothing is lost.
    in = {in_, POLLIN, 0};
  }
  bool held = pendingOut_.empty() && !link.transmit.empty() && !linesAllowSending(link);
  bool toSend = !pendingOut_.empty() || (!link.transmit.empty() && !held);
  if (link.holdOutput ? releasable_ > 0 : toSend) out = {out_, POLLOUT, 0};
  return held;
}

bool LinuxSerialDevice::readyNow(PortLink& link) {
  bool toHand = !pendingIn_.empty() && link.receive.room() > 0;
  // Held output moves into the device without waiting for the line.
  bool toHold = link.holdOutput && !link.transmit.empty() && pendingOut_.size() < outputBound();
  // A bridge's line takes the door's output whatever the bridge is doing.
  bool toQueue = kind_ == Kind::Bridge && !link.holdOutput && !link.transmit.empty() &&
                 pendingOut_.size() < kBridgeBound;
  if (!gone_) return toHand || ((toHold || toQueue) && linesAllowSending(link));
  // A gone line has work only when bytes can move or the link is yet to be
  // told that all it sent is in the ring; else a wait (a pause) would spin.
  return toHand || !link.transmit.empty() || (pendingIn_.empty() && !link.gone);
}

void LinuxSerialDevice::collectTelnetOutput() {
  pendingOut_.append(telnet_->output());
  telnet_->output().clear();
}

void LinuxSerialDevice::settleUnflushedOutput(FlushOutcome outcome) {
  // Held bytes never go before the flush, so none past the mark has left.
  if (outcome == FlushOutcome::Failed && unflushedAt_) {
    pendingOut_.resize(std::max(*unflushedAt_, releasable_));
  }
  unflushedAt_.reset();
}

void LinuxSerialDevice::markGone(PortLink& link) {
  gone_ = true;
  // Nobody is on the line any more: what is queued for it is gone.
  link.transmit.clear();
  pendingOut_.clear();
  releasable_ = 0;
  unflushedAt_.reset();
  link.deviceQueued = 0;
}

std::size_t LinuxSerialDevice::outputBound() const {
  return kind_ == Kind::Bridge ? kBridgeBound : kOutputLimit;
}

void LinuxSerialDevice::refuse(PortLink& link) {
  if (refused_) refused_(kRefusal);
  // What the door already took (the ring's keys) stays the door's; what
  // only the line holds of the message goes with it, so that the call ends
  // now rather than after a megabyte of keys nobody was shown.
  pendingIn_.clear();
  translation_.discardInput();
  markGone(link);
  // The bridge learns at once that the call is over: its write into the
  // door's input fails, and its read of the door's output ends.
  sendNowhere(in_, out_);
}

void LinuxSerialDevice::receiveFromBridge(PortLink& link) {
  if (pendingIn_.size() >= kBridgeBound) {
    // Both sides are full: one more byte from the bridge is a message too
    // large for the call; none is the bridge closing the door's input.
    std::uint8_t byte = 0;
    ssize_t n = retryOnInterrupt([&] { return ::read(in_, &byte, 1); });
    if (n > 0) refuse(link);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) inputEnded_ = true;
    return;
  }
  std::uint8_t bytes[kBridgeChunk];
  std::size_t want = std::min(sizeof bytes, kBridgeBound - pendingIn_.size());
  ssize_t n = retryOnInterrupt([&] { return ::read(in_, bytes, want); });
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    inputEnded_ = true;
    return;
  }
  if (n > 0) {
    translation_.fromCaller(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n)),
        pendingIn_);
  }
}

void LinuxSerialDevice::handOver(PortLink& link) {
  std::size_t moved = link.receive.pushSome(
      {reinterpret_cast<const std::uint8_t*>(pendingIn_.data()), pendingIn_.size()});
  pendingIn_.erase(0, moved);
}

void LinuxSerialDevice::checkCounters(PortLink& link) {
  if (!hasCounters_) return;
  serial_icounter_struct now{};
  if (::ioctl(in_, TIOCGICOUNT, &now) != 0) return;
  bool parity = link.parityCounts && now.parity != counters_.parity;
  if (now.frame != counters_.frame || parity || now.overrun != counters_.overrun ||
      now.brk != counters_.brk) {
    link.lineError = true;
  }
  if (now.buf_overrun != counters_.buf_overrun) link.overflow = true;
  counters_ = now;
}

void LinuxSerialDevice::receive(PortLink& link, short inEvents) {
  if (kind_ == Kind::Bridge) {
    if (!inputEnded_ && (inEvents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      receiveFromBridge(link);
    }
    if (!gone_) handOver(link);
    return;
  }
  if (pendingIn_.empty() && (inEvents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 &&
      link.receive.room() > 0) {
    std::uint8_t bytes[kChunk];
    // A plain line hands over only what the ring has room for; the rest
    // waits in the kernel. A telnet line decodes a whole chunk.
    std::size_t want = telnet_ ? kChunk : std::min(link.receive.room(), kChunk);
    ssize_t n = retryOnInterrupt([&] { return ::read(in_, bytes, want); });
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      markGone(link);
      return;
    }
    if (n > 0) {
      std::span<const std::uint8_t> got(bytes, static_cast<std::size_t>(n));
      std::string_view keys(reinterpret_cast<const char*>(got.data()), got.size());
      std::string decoded;
      if (telnet_) {
        telnet_->receive(got, decoded);
        collectTelnetOutput();
        keys = decoded;
      }
      if (!enter_.changesNothing()) {
        entered_.clear();
        enter_.fromCaller(keys, entered_);
        keys = entered_;
      }
      translation_.fromCaller(keys, pendingIn_);
      checkCounters(link);
    }
  }
  handOver(link);
}

void LinuxSerialDevice::takeFromRing(PortLink& link) {
  if (link.unflushedFrom) {
    // What the door sent before it wrote a line not yet on the disk, and
    // what it sent after, are taken apart, so that the mark between them
    // stays where it was while both wait here.
    takeFromRing(link, *link.unflushedFrom);
    if (!unflushedAt_) unflushedAt_ = pendingOut_.size();
    link.unflushedFrom = 0;
  }
  takeFromRing(link, link.transmit.size());
}

void LinuxSerialDevice::takeFromRing(PortLink& link, std::size_t count) {
  if (count == 0) return;
  // The ring's bytes go straight to what the line is handed; the buffers
  // keep their room from one screen to the next.
  bool direct = translation_.plain() && !telnet_ && pendingOut_.empty();
  std::string& bytes = direct ? pendingOut_ : outgoing_;
  bytes.clear();
  link.transmit.popInto(bytes, count);
  if (!translation_.plain()) {
    std::string shown;
    translation_.toCaller(bytes, shown);
    bytes = std::move(shown);
  }
  if (telnet_) {
    telnet_->send(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    collectTelnetOutput();
  } else if (!direct && pendingOut_.empty()) {
    pendingOut_.swap(bytes);
  } else if (!direct) {
    pendingOut_.append(bytes);
  }
}

bool LinuxSerialDevice::holdBack(PortLink& link) {
  if (gone_ || link.transmit.empty() || pendingOut_.size() >= outputBound() ||
      !linesAllowSending(link)) {
    return false;
  }
  takeFromRing(link);
  link.deviceQueued = pendingOut_.size();
  return true;
}

void LinuxSerialDevice::transmit(PortLink& link, short outEvents) {
  // A bridge's line queues the ring's bytes up to its bound; another takes
  // the ring's next bytes once the line has taken the last.
  bool room = kind_ == Kind::Bridge ? pendingOut_.size() < kBridgeBound : pendingOut_.empty();
  if (!link.holdOutput && room && !link.transmit.empty() && linesAllowSending(link)) {
    takeFromRing(link);
  }
  // While output is held, what was queued before the hold still goes.
  if (!link.holdOutput) releasable_ = pendingOut_.size();
  if (releasable_ == 0) return;
  if ((outEvents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (outEvents & POLLOUT) == 0) {
    markGone(link);
    return;
  }
  ssize_t n = retryOnInterrupt([&] { return ::write(out_, pendingOut_.data(), releasable_); });
  if (n > 0) {
    pendingOut_.erase(0, static_cast<std::size_t>(n));
    releasable_ -= static_cast<std::size_t>(n);
    if (unflushedAt_) *unflushedAt_ -= std::min(*unflushedAt_, static_cast<std::size_t>(n));
  } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    markGone(link);
  }
}

bool LinuxSerialDevice::sendAtOnce(PortLink& link) {
  if (gone_ || !pendingOut_.empty() || link.transmit.empty()) return false;
  std::size_t queued = link.transmit.size();
  serve(link, 0, POLLOUT);
  return link.transmit.size() < queued;
}

void LinuxSerialDevice::serve(PortLink& link, short inEvents, short outEvents) {
  if (!gone_) receive(link, inEvents);
  if (!gone_ && link.holdOutput) holdBack(link);
  if (!gone_) transmit(link, outEvents);
  if (gone_) {
    // The caller's last keys are still the caller's: they go on into the
    // ring as the door takes them; what it sends goes nowhere.
    link.transmit.clear();
    handOver(link);
    link.gone = pendingIn_.empty();
  } else if (inputEnded_) {
    // A bridge that closed the door's input: once the door has every key
    // the caller is gone, and what it still sends goes on to the bridge.
    link.gone = pendingIn_.empty();
  }
  link.deviceQueued = pendingOut_.size();
}

}  // namespace veldrask
