#pragma once
/// A caller's line on Linux. Five kinds:
///   - a tty device (a serial port, a USB adapter, a pseudo-terminal) opened
///     O_NONBLOCK, raw, CLOCAL and HUPCL, with the door doing its own CTS and
///     DSR handling;
///   - "stdio": the door's standard input and output (a BBS's
///     pseudo-terminal, a socket, a pipe pair), set raw where it is a
///     terminal and given its own settings back when the line is let go;
///   - "raw": standard input and output as one TCP connection from a
///     client that speaks no telnet and may end its lines with LF alone
///     (netcat, a MUD client), otherwise as "stdio";
///   - "telnet": standard input and output as one TCP connection from a
///     telnet client, spoken through the TelnetCodec;
///   - "bridge": standard input and output from a bridge that forwards one
///     direction at a time (websocketd: while it writes one WebSocket
///     message into the door's input it reads nothing of the door's
///     output). The line reads the bridge whenever it has room and takes
///     the door's output whenever it has room, each within kBridgeBound, so
///     a paste in one message never stalls both sides; when both are full
///     and the bridge is still writing, the message is more than a call may
///     send at once: it is refused, and the line is closed as when the
///     caller hangs up (the door keeps the keys it took; what only the
///     line holds of the message is dropped). The bridge closing
///     the door's input (a half-close) leaves its output open: the door
///     takes every key, and its last screen still reaches the bridge.
/// Enter reaches the door as one CR on every kind but a serial port and a
/// bridge, whatever the caller's client sends for it (EnterMapping): a
/// pseudo-terminal, standard streams and telnet take CR, CR NUL and CR LF,
/// a raw line LF alone too.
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
#include "platform/enter_mapping.h"
#include "platform/line_translation.h"
#include "platform/telnet_codec.h"

namespace veldrask {

/// What waits for the door, and for a bridge, at most on a bridge's line.
inline constexpr std::size_t kBridgeBound = 1024 * 1024;

class LinuxSerialDevice : public SerialDevice {
 public:
  enum class Kind { Device, Stdio, Raw, Telnet, Bridge };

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
  void settleUnflushedOutput(FlushOutcome outcome) override;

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
  /// Runs `tell` with the reason when a bridge's message is refused.
  void whenRefused(std::function<void(std::string_view)> tell) { refused_ = std::move(tell); }

 private:
  LinuxSerialDevice(Kind kind, int in, int out, LineStyle style);
  void markGone(PortLink& link);
  /// Most bytes that may wait for the line before the ring's wait there.
  std::size_t outputBound() const;
  /// A bridge's message too large for the call: the line goes.
  void refuse(PortLink& link);
  /// Reads what the bridge sent, as far as there is room.
  void receiveFromBridge(PortLink& link);
  /// Moves decoded caller bytes into the ring, as far as it has room.
  void handOver(PortLink& link);
  /// Moves what the telnet codec has for the client behind what waits.
  void collectTelnetOutput();
  void checkCounters(PortLink& link);
  bool linesAllowSending(const PortLink& link);
  void receive(PortLink& link, short inEvents);
  void transmit(PortLink& link, short outEvents);
  /// Moves the ring's bytes, translated, behind what waits for the line,
  /// keeping the link's mark of what tells of lines not yet flushed.
  void takeFromRing(PortLink& link);
  /// Moves the ring's `count` oldest bytes so.
  void takeFromRing(PortLink& link, std::size_t count);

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
  EnterMapping enter_;
  /// What the caller sent, its Enters mapped, on the way to the translation.
  std::string entered_;
  /// Caller bytes taken from the line that the ring has had no room for yet.
  std::string pendingIn_;
  /// Bytes for the line that it has not taken yet.
  std::string pendingOut_;
  /// How many of them may go to the line while the link holds its output:
  /// those queued before the hold began.
  std::size_t releasable_ = 0;
  /// Where in pendingOut_ what tells of lines not yet flushed begins.
  std::optional<std::size_t> unflushedAt_;
  /// The ring's bytes on their way through the translation or telnet.
  std::string outgoing_;
  bool gone_ = false;
  /// A bridge closed the door's input; its output is still open.
  bool inputEnded_ = false;
  std::function<void()> forget_;
  std::function<void(std::string_view)> refused_;
};

}  // namespace veldrask
