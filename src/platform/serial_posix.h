#pragma once
/// A serial device on Linux: a tty opened O_NONBLOCK, raw, CLOCAL and HUPCL,
/// with the door doing its own CTS and DSR handling. A device without modem
/// lines (a pseudo-terminal) is a null-modem line: CTS, DSR and DCD are on.

#include <linux/serial.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace veldrask {

class PosixSerialDevice : public SerialDevice {
 public:
  /// The device at `path`, or nothing when it cannot be opened as a tty.
  static std::unique_ptr<PosixSerialDevice> open(const std::string& path);
  ~PosixSerialDevice() override;

  void setFormat(const LineFormat& format) override;
  void setDtr(bool on) override;
  void setRts(bool on) override;
  ModemLines modemLines() override;
  void discardInput() override;
  void drainOutput() override;

  int fd() const { return fd_; }
  /// What the wait asks poll for on this device.
  short pollEvents(const PortLink& link, std::uint64_t nowNanos);
  /// On a hung-up line, drops what is queued for it, as a UART sends into
  /// the void; true when that freed room.
  bool dropQueuedIfHungUp(PortLink& link);
  /// Moves bytes between the device and the link after poll said `revents`.
  void serve(PortLink& link, short revents, std::uint64_t nowNanos);
  /// A hung-up device is looked at again after this many nanoseconds.
  std::optional<std::uint64_t> nextProbe() const;

 private:
  explicit PosixSerialDevice(int fd);
  void markHungUp(std::uint64_t nowNanos);
  void checkCounters(PortLink& link);
  bool linesAllowSending(const PortLink& link);

  int fd_;
  bool hasModemLines_ = false;
  bool hasCounters_ = false;
  serial_icounter_struct counters_{};
  bool hungUp_ = false;
  std::uint64_t hungUpSince_ = 0;
};

}  // namespace veldrask
