/*
 * Opens a tty as a caller's line and carries bytes between it and the two rings of a PortLink,
 * without blocking on reads or writes. Each round, pollEvents says what to ask poll for and serve
 * acts on the answer; the modem-line check sits only in pollEvents, so serve must be given the
 * result of those events. A failed read or write marks the line hung up, which throws queued
 * output away and slows polling until a later probe shows the line alive.
 */
#include "platform/serial_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_call.h"

namespace veldrask {
namespace {

constexpr std::uint64_t kHungUpProbeNanos = 1'000'000'000;
// Bounds the stack buffers and what one serve moves each way; the rest waits for the next round.
constexpr std::size_t kChunk = 512;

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
    // Any speed not listed, 19200 among them, runs at 19200.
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

}  // namespace

std::unique_ptr<PosixSerialDevice> PosixSerialDevice::open(const std::string& path) {
  // O_NONBLOCK also keeps the open itself from waiting for carrier, and O_NOCTTY keeps the line
  // from becoming the door's controlling terminal.
  int fd = retryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return nullptr;
  // A line belongs to one door: a second door on the same device would draw
  // its menu on that caller's screen and take turns reading the keys. Root
  // ignores TIOCEXCL, so the claim is a lock on the device.
  if (!::isatty(fd) || retryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<PosixSerialDevice>(new PosixSerialDevice(fd));
}

PosixSerialDevice::PosixSerialDevice(int fd) : fd_(fd) {
  int status = 0;
  hasModemLines_ = ::ioctl(fd_, TIOCMGET, &status) == 0;
  // The first reading is the baseline, so errors counted before the open are not reported.
  hasCounters_ = ::ioctl(fd_, TIOCGICOUNT, &counters_) == 0;
}

PosixSerialDevice::~PosixSerialDevice() { ::close(fd_); }

void PosixSerialDevice::setFormat(const LineFormat& format) {
  termios settings{};
  if (::tcgetattr(fd_, &settings) != 0) return;
  ::cfmakeraw(&settings);
  // cfmakeraw leaves IXOFF and IXANY alone; with all three off, XON and XOFF bytes pass as data.
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  settings.c_cflag |= CREAD | CLOCAL | HUPCL | sizeFlag(format.dataBits);
  switch (format.parity) {
    case Parity::None: break;
    case Parity::Odd: settings.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: settings.c_cflag |= PARENB; break;
    // With CMSPAR the parity bit is constant: PARODD makes it mark, its absence space.
    case Parity::Mark: settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: settings.c_cflag |= PARENB | CMSPAR; break;
  }
  if (format.stopBits != StopBits::One) settings.c_cflag |= CSTOPB;
  // With VMIN at 0 an empty line could read as 0 bytes, which serve takes for a hang-up.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  ::cfsetispeed(&settings, speedConstant(format.speed));
  ::cfsetospeed(&settings, speedConstant(format.speed));
  // A device that refuses the format is left as it is; the caller finds out
  // when nothing sensible arrives.
  retryOnInterrupt([&] { return ::tcsetattr(fd_, TCSANOW, &settings); });
}

void PosixSerialDevice::setDtr(bool on) {
  if (!hasModemLines_) return;
  int bit = TIOCM_DTR;
  ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

void PosixSerialDevice::setRts(bool on) {
  if (!hasModemLines_) return;
  int bit = TIOCM_RTS;
  ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

ModemLines PosixSerialDevice::modemLines() {
  if (!hasModemLines_) return {};
  int status = 0;
  if (::ioctl(fd_, TIOCMGET, &status) != 0) return {};
  return {(status & TIOCM_CTS) != 0, (status & TIOCM_DSR) != 0, (status & TIOCM_CD) != 0};
}

void PosixSerialDevice::discardInput() { ::tcflush(fd_, TCIFLUSH); }

void PosixSerialDevice::drainOutput() {
  if (hungUp_) return;
  retryOnInterrupt([&] { return ::tcdrain(fd_); });
}

bool PosixSerialDevice::linesAllowSending(const PortLink& link) {
  // With no line awaited, the ioctl is spared.
  if (!link.awaitCts && !link.awaitDsr && !link.awaitDcd) return true;
  return link.mayTransmit(modemLines());
}

short PosixSerialDevice::pollEvents(const PortLink& link, std::uint64_t nowNanos) {
  if (hungUp_) {
    // A hung-up line answers every poll at once; it is only looked at again
    // now and then, so that waiting on it costs nothing.
    return nowNanos >= hungUpSince_ + kHungUpProbeNanos ? POLLIN : 0;
  }
  short events = 0;
  // While the ring is full the bytes wait in the kernel, so nothing is lost.
  if (link.receive.room() > 0) events |= POLLIN;
  // POLLOUT is asked for only when something can go out; a writable line would otherwise end every
  // wait at once.
  if (!link.transmit.empty() && linesAllowSending(link)) events |= POLLOUT;
  return events;
}

bool PosixSerialDevice::dropQueuedIfHungUp(PortLink& link) {
  // Catches bytes queued after serve emptied the ring at the hang-up.
  if (!hungUp_ || link.transmit.empty()) return false;
  link.transmit.clear();
  return true;
}

std::optional<std::uint64_t> PosixSerialDevice::nextProbe() const {
  if (!hungUp_) return std::nullopt;
  // A point in time, not a span: hung up at 5,000,000,000, the line is due at 6,000,000,000.
  return hungUpSince_ + kHungUpProbeNanos;
}

void PosixSerialDevice::markHungUp(std::uint64_t nowNanos) {
  hungUp_ = true;
  hungUpSince_ = nowNanos;
}

void PosixSerialDevice::checkCounters(PortLink& link) {
  if (!hasCounters_) return;
  serial_icounter_struct now{};
  if (::ioctl(fd_, TIOCGICOUNT, &now) != 0) return;
  // Compared for difference, not size, so a counter that wraps still shows.
  if (now.frame != counters_.frame || now.parity != counters_.parity ||
      now.overrun != counters_.overrun || now.brk != counters_.brk) {
    link.lineError = true;
  }
  if (now.buf_overrun != counters_.buf_overrun) link.overflow = true;
  // Moving the baseline reports each error once; the link's flags are only set here, never
  // cleared.
  counters_ = now;
}

void PosixSerialDevice::serve(PortLink& link, short revents, std::uint64_t nowNanos) {
  // Without this, an empty answer would clear hungUp_ below.
  if (revents == 0) return;
  if (hungUp_) {
    if ((revents & (POLLHUP | POLLERR)) != 0) {
      markHungUp(nowNanos);
      return;
    }
    hungUp_ = false;
  }
  // POLLHUP still leads to a read, so bytes sent before the hang-up are taken first; the line is
  // marked only once a read fails or returns 0.
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && link.receive.room() > 0) {
    std::uint8_t bytes[kChunk];
    std::size_t want = std::min(link.receive.room(), kChunk);
    ssize_t n = retryOnInterrupt([&] { return ::read(fd_, bytes, want); });
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) link.receive.push(bytes[i]);
      checkCounters(link);
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      markHungUp(nowNanos);
    }
  }
  if (hungUp_) {
    // Nobody is on the line any more: what is queued for it is gone.
    link.transmit.clear();
    return;
  }
  if ((revents & POLLOUT) != 0 && !link.transmit.empty()) {
    std::uint8_t bytes[kChunk];
    std::size_t count = std::min(link.transmit.size(), kChunk);
    // Copied, not popped, as write may take less: of 512 offered and 200 taken, 312 stay queued in
    // order.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = link.transmit.at(i);
    ssize_t n = retryOnInterrupt([&] { return ::write(fd_, bytes, count); });
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) link.transmit.pop();
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      markHungUp(nowNanos);
      link.transmit.clear();
    }
  }
}

}  // namespace veldrask
