#pragma once
/// The door's output and keystroke layer. Every byte the door produces goes
/// out through a print statement on one of three targets, each with its own
/// line end, width and column rule:
///   - the CallerChannel (the serial port on channel 1): line end CR alone,
///     unlimited width;
///   - a text file open for Output or Append: line end CR LF, unlimited width;
///   - the LocalScreen (the operator's console): line end CR LF, width 80.
/// Bytes for the caller are queued in the serial port's transmit ring and
/// leave in one batch when the door next waits, or when the ring is full.
/// `readKey` and `readKeys` are the only ways the caller is read: bytes as
/// they arrived.
/// A channel that is not open raises 52, one open for Input raises 54,
/// before any byte is sent.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/control_bytes.h"
#include "host/text.h"

namespace veldrask {

class Host;

inline constexpr int kCallerChannel = 1;
inline constexpr std::uint8_t kLocalScreenWidth = 80;
inline constexpr unsigned kPrintZone = 14;

/// Where a print statement goes: a channel, or the LocalScreen.
class Target {
 public:
  static Target channel(int number) { return Target(number); }
  static Target localScreen() { return Target(0); }
  bool isLocalScreen() const { return number_ == 0; }
  int number() const { return number_; }

 private:
  explicit Target(int number) : number_(number) {}
  int number_;
};

void printText(Host& host, Target target, std::string_view text);
void printNextZone(Host& host, Target target);
void printLineEnd(Host& host, Target target);
/// The next byte from the caller, waiting without limit.
Text readKey(Host& host);
/// readKey, and when that byte is not one of `ends`, the bytes that follow
/// it already received, up to the first of `ends`: at most `most` in all.
/// A paste is taken a run at a time; the text is what as many readKeys
/// would have read.
Text readKeys(Host& host, std::size_t most, std::string_view ends);

/// The shapes the door sends on the CallerChannel.
/// A plain line: the text, then the line end.
void sendPlainLine(Host& host, std::string_view text);
/// An LF line: the text, LF, then the line end.
void sendLfLine(Host& host, std::string_view text);
/// A blank line: LF, then the line end.
void sendBlankLine(Host& host);
/// A clear-screen line: FF, then the line end.
void sendClearScreenLine(Host& host);
/// The echo of a key: the byte and nothing after it.
void sendEcho(Host& host, std::string_view key);

}  // namespace veldrask
