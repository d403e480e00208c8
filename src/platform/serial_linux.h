#pragma once
/// A caller's line on Linux. Three kinds:
///   - a tty device (a serial port, a USB adapter, a pseudo-terminal) opened
///     O_NONBLOCK, raw, CLOCAL and HUPCL, with the door doing its own CTS and
///     DSR handling;
///   - "stdio": the door's standard input and output (a BBS's
///     pseudo-terminal, a socket, a pipe pair), set raw where it is a
///     terminal and given its own settings back when the line is let go;
///   - "telnet": standard input and output as one TCP connection from a
///     telnet client, spoken through the TelnetCodec.
/// On every kind, the caller's terminal may take another character set and
/// way of clearing the screen than the door's (LineTranslation); the door's
/// bytes are turned into the terminal's below everything else the line
/// does. A line without modem lines is a null-modem line: CTS, DSR and DCD
/// are on.
/// Opening claims the line with an exclusive lock, so a second door on it is
/// refused. A line whose far side is gone for good (a pseudo-terminal whose
/// other end closed, end of file on a socket or pipe) is never polled again:
/// what it sent before it went is still handed to the ring, and what is
/// queued for it goes nowhere. A real serial line whose DCD drops is not
/// watched.

#include <linux/serial.h>
#include <poll.h>
#include <termios.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/platform.h"
#include "platform/line_translation.h"
#include "platform/telnet_codec.h"

namespace veldrask {

class LinuxSerialDevice : public SerialDevice {
 public:
  enum class Kind { Device, Stdio, Telnet };

  /// The tty at `path`, or nothing when it cannot be opened as one or
  /// another door holds it.
  static std::unique_ptr<LinuxSerialDevice> open(const std::string& path, LineStyle style);
  /// The door's standard input and output as the line, or nothing when
  /// another door holds them.
  static std::unique_ptr<LinuxSerialDevice> openStandardStreams(Kind kind, LineStyle style);
  ~LinuxSerialDevice() override;

  void setFormat(const LineFormat& format) override;
  void setDtr(bool on) override;
  void setRts(bool on) override;
  ModemLines modemLines() override;
  void discardInput() override;
  void drainOutput() override;
  bool inputWaiting() override;

  /// The two poll entries of this line: its input and its output. True when
  /// bytes for the caller are held back only by an awaited modem line that
  /// is off: the line must be looked at again soon, as nothing on the
  /// descriptor will say when it comes back.
  bool pollRequest(const PortLink& link, pollfd& in, pollfd& out);
  /// Whether there is work that needs no waiting (caller bytes decoded but
  /// not yet in the ring, and room for them; on a gone line, bytes to drop).
  bool readyNow(PortLink& link);
  /// Hands the line what the ring holds without a look first, when the
  /// line has nothing of an earlier screen still to take; true when that
  /// made room in the ring.
  bool sendAtOnce(PortLink& link);
  /// Takes what the ring holds into the device's own queue, unsent, while
  /// the link holds its output; true when that made room in the ring.
  bool holdBack(PortLink& link);
  /// Moves bytes between the line and the link.
  void serve(PortLink& link, short inEvents, short outEvents);
  /// What to poll to see the far side go while the line is not served, or
  /// -1 when it is gone already.
  int hangUpDescriptor() const { return gone_ ? -1 : in_; }
  /// Runs `forget` when the line is closed, for whoever keeps track of it.
  void whenClosed(std::function<void()> forget) { forget_ = std::move(forget); }

 private:
  LinuxSerialDevice(Kind kind, int in, int out, LineStyle style);
  void markGone(PortLink& link);
  /// Moves decoded caller bytes into the ring, as far as it has room.
  void handOver(PortLink& link);
  /// Moves what the telnet codec has for the client behind what waits.
  void collectTelnetOutput();
  void checkCounters(PortLink& link);
  bool linesAllowSending(const PortLink& link);
  void receive(PortLink& link, short inEvents);
  void transmit(PortLink& link, short outEvents);
  /// Moves the ring's bytes, translated, behind what waits for the line.
  void takeFromRing(PortLink& link);

  Kind kind_;
  int in_;
  int out_;
  bool isTerminal_ = false;
  bool hasModemLines_ = false;
  bool hasCounters_ = false;
  serial_icounter_struct counters_{};
  std::optional<termios> savedTerminal_;
  std::unique_ptr<TelnetCodec> telnet_;
  LineTranslation translation_;
  /// Caller bytes taken from the line that the ring has had no room for yet.
  std::string pendingIn_;
  /// Bytes for the line that it has not taken yet.
  std::string pendingOut_;
  /// How many of them may go to the line while the link holds its output:
  /// those queued before the hold began.
  std::size_t releasable_ = 0;
  /// The ring's bytes on their way through the translation or telnet.
  std::string outgoing_;
  bool gone_ = false;
  std::function<void()> forget_;
};

}  // namespace veldrask
