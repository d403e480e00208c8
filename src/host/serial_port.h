#pragma once
/// The serial port behind COM1 and COM2. Opening takes the host device, sets
/// the line format from the PortSettings, raises DTR and RTS and waits for
/// the modem's DSR. Every wait of the door then moves received bytes into
/// the receive ring and queued bytes out of the transmit ring in the
/// background. Sending waits for CTS and DSR (24 "Device timeout" when they
/// stay off); a read waits for a byte without limit and reports a lost byte
/// (69) or a line error (57) once. Closing sends what is queued, then drops
/// DTR and RTS, which is how the caller's line is released. Closing never
/// raises.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/platform.h"
#include "host/port_settings.h"

namespace veldrask {

class Host;
enum class Mode : std::uint8_t;

/// Whether a wait for the modem lines looks at the local keyboard.
enum class WatchKeyboard { Yes, No };

class SerialPort {
 public:
  explicit SerialPort(int number) : number_(number) {}

  void openPort(Host& host, std::string_view options, Mode mode);
  void sendByte(Host& host, std::uint8_t byte);
  /// Sends every byte of `text` as sendByte would, the lines looked at and
  /// the ring filled once for as many bytes as they allow.
  void sendText(Host& host, std::string_view text);
  std::uint8_t receiveByte(Host& host);
  /// Appends to `into` the bytes already received that receiveByte would
  /// hand on next, at most `most` of them, stopping before the first byte
  /// of `ends`; waits for nothing, and takes none while a line error or an
  /// overflow is still to be reported.
  void takeReceived(std::string& into, std::size_t most, std::string_view ends);
  /// Drops what the caller has sent and the door has not yet taken, in
  /// the ring and in the device, and what comes on after it until the
  /// line has been quiet for two ticks: the rest of a paste still on its
  /// way is dropped with what has come of it. The local keyboard and the
  /// door's signals are watched meanwhile.
  void discardUntilQuiet(Host& host);
  void closePort(Host& host);
  void suspendPort(Host& host);
  void resumePort(Host& host);

  const PortSettings& settings() const { return settings_; }
  /// The link that the door's wait serves, or nullptr while the port is
  /// closed, suspended or shut down by a failed resumption.
  PortLink* activeLink() { return open_ && !suspended_ && device_ ? &link_ : nullptr; }
  /// The device of a suspended port, still the caller's line, or nullptr.
  SerialDevice* suspendedDevice() { return open_ && suspended_ ? device_.get() : nullptr; }
  /// Shuts the port down without draining: DTR and RTS off, device let go.
  void shutDown();

 private:
  /// The time-outs of the awaited modem lines; 0 awaits nothing.
  struct Timeouts {
    unsigned cts = 0;
    unsigned dsr = 0;
    unsigned dcd = 0;
    bool metBy(const ModemLines& lines) const {
      return awaitedLinesOn(cts != 0, dsr != 0, dcd != 0, lines);
    }
    /// Whether an awaited line that is off has been waited for as long as
    /// its time-out.
    bool expiredAfter(std::uint64_t waitedMs, const ModemLines& lines) const {
      auto expired = [&](unsigned timeout, bool on) {
        return timeout != 0 && !on && waitedMs >= timeout;
      };
      return expired(cts, lines.cts) || expired(dsr, lines.dsr) || expired(dcd, lines.dcd);
    }
  };
  enum class Look { OncePerTick, Afresh };
  ModemLines modemLines(Host& host, Look look);
  void waitForLines(Host& host, Timeouts timeouts, WatchKeyboard watch);
  void queueByte(Host& host, std::uint8_t byte);
  /// The tick from which a caller who has done nothing since now is taken
  /// as gone, or nothing without an idle limit.
  static std::optional<std::uint64_t> idleDeadline(Host& host);
  /// While the door waits for a key: what it queued for the caller that an
  /// awaited modem line still holds back times out as a byte being sent
  /// would. The tick until which the wait may block, given `until`.
  std::optional<std::uint64_t> watchHeldOutput(Host& host, std::optional<std::uint64_t> until);
  /// Whether the lines as looked at in this tick let bytes into the ring
  /// with nothing to wait for.
  bool mayQueueNow(const Host& host) const;
  void drain(Host& host);
  void takeBuffers();
  void setUpDevice(Host& host);
  void awaitRunningLines(Timeouts timeouts);
  /// DTR and RTS off and the device let go, which a far side sees as a hang-up.
  void releaseDevice();

  int number_;
  bool open_ = false;
  bool suspended_ = false;
  Mode mode_{};
  PortSettings settings_;
  std::unique_ptr<SerialDevice> device_;
  PortLink link_;
  Timeouts running_;
  ModemLines lines_;
  std::uint64_t linesTick_ = ~std::uint64_t{0};
  /// The tick since which queued bytes have waited for an awaited line.
  std::optional<std::uint64_t> outputHeldSince_;
  bool lastWasCr_ = false;
  unsigned asciiColumn_ = 0;
};

}  // namespace veldrask
