/*
 * Prints text, zone blanks and line ends to a target, either the local screen or a numbered
 * channel, and reads the caller's keys. Screen output goes to the console, and to the printer too
 * while its echo is on; a channel's output goes to its serial port if it has one, otherwise to the
 * file routines. The column kept for the screen and for each channel is shared state that zone
 * printing starts from, so serial sends and screen writes must keep it in step.
 */
#include "terminal/caller_channel.h"

#include <string>

#include "host/door_error.h"
#include "host/host.h"
#include "host/serial_port.h"
#include "host/text_file.h"

namespace veldrask {
namespace {

constexpr std::uint8_t kBS = 0x08;

/// The record of a channel that may be printed on: 52 when it is not open,
/// 54 when it is open for Input.
ChannelRecord& printableChannel(Host& host, int number) {
  ChannelRecord& record = host.channels().get(number);
  if (record.mode == Mode::Input) throw DoorError(err::kBadFileMode);
  return record;
}

/// The serial channel's column after `text` was sent.
void followColumn(ChannelRecord& record, std::string_view text) {
  // In binary mode the column stays as it was, whatever is sent.
  if (record.port->settings().textMode == TextMode::Binary) return;
  // A backspace moves a terminal's cursor back; a file keeps it as a byte.
  if (text.find(static_cast<char>(kBS)) == std::string_view::npos) {
    record.column = columnAfterText(record.column, text);
    return;
  }
  std::uint8_t column = record.column;
  for (char c : text) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte == kBS) {
      // Stops at 0, since an unsigned column would otherwise wrap to 255.
      if (column > 0) --column;
      continue;
    }
    column = static_cast<std::uint8_t>(columnAfter(column, byte));
  }
  record.column = column;
}

void sendSerialByte(Host& host, ChannelRecord& record, std::uint8_t byte) {
  record.port->sendByte(host, byte);
  followColumn(record, std::string_view(reinterpret_cast<const char*>(&byte), 1));
}

void sendChannelByte(Host& host, int number, ChannelRecord& record, std::uint8_t byte) {
  if (record.port != nullptr) {
    sendSerialByte(host, record, byte);
    return;
  }
  writeFileByte(host, number, byte);
}

void showOnLocalScreen(Host& host, std::string_view bytes) {
  host.platform().console().writeConsole(bytes);
  if (host.printerEcho()) host.echoToPrinter(bytes);
}

// Wraps text by the shared screen column. With 10 columns left, a text of 11 bytes starts on a new
// line; one longer than a whole line is also broken in the loop. Bytes below 0x20 are shown but
// take no column.
void localScreenText(Host& host, std::string_view text) {
  std::uint8_t& column = host.localScreenColumn();
  // A text that does not fit on the rest of the line starts a new one.
  bool fits = text.size() < 256 && column <= kLocalScreenWidth &&
              static_cast<std::size_t>(kLocalScreenWidth - column) >= text.size();
  std::string shown;
  // At column 0 a line end would only leave an empty line.
  if (!fits && column != 0) {
    shown.append("\r\n");
    column = 0;
  }
  for (char c : text) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 0x20 && column >= kLocalScreenWidth) {
      shown.append("\r\n");
      column = 0;
    }
    shown.push_back(c);
    if (byte >= 0x20) ++column;
  }
  showOnLocalScreen(host, shown);
}

}  // namespace

void printText(Host& host, Target target, std::string_view text) {
  if (target.isLocalScreen()) {
    localScreenText(host, text);
    return;
  }
  ChannelRecord& record = printableChannel(host, target.number());
  if (record.port != nullptr) {
    // A text for the caller goes into the port's ring as a whole.
    record.port->sendText(host, text);
    followColumn(record, text);
    return;
  }
  writeFileText(host, target.number(), text);
}

void printNextZone(Host& host, Target target) {
  if (target.isLocalScreen()) {
    std::uint8_t column = host.localScreenColumn();
    // A column already on a zone boundary gets a full zone of blanks, never none.
    unsigned blanks = kPrintZone - column % kPrintZone;
    // The zone after the blanks must fit whole, or printing moves to the next line. The first test
    // keeps a column past the width from turning into a huge unsigned difference.
    if (column > kLocalScreenWidth ||
        static_cast<unsigned>(kLocalScreenWidth - column) < blanks + kPrintZone) {
      if (column != 0) printLineEnd(host, target);
      return;
    }
    localScreenText(host, std::string(blanks, ' '));
    return;
  }
  ChannelRecord& record = printableChannel(host, target.number());
  // A channel's lines have no width limit: the zone's blanks always come.
  unsigned blanks = kPrintZone - record.column % kPrintZone;
  for (unsigned i = 0; i < blanks; ++i) sendChannelByte(host, target.number(), record, ' ');
}

void printLineEnd(Host& host, Target target) {
  if (target.isLocalScreen()) {
    showOnLocalScreen(host, "\r\n");
    host.localScreenColumn() = 0;
    return;
  }
  ChannelRecord& record = printableChannel(host, target.number());
  sendChannelByte(host, target.number(), record, kCR);
  // A serial line ends in CR alone; a file's line gets CR LF and is then committed.
  if (record.port != nullptr) return;
  sendChannelByte(host, target.number(), record, kLF);
  commitLine(host, target.number());
}

Text readKey(Host& host) { return readKeys(host, 1, {}); }

// Takes one byte through receiveByte, then up to `most` - 1 more from what the port has received.
// A first byte found in `ends` is returned alone, and a `most` of 0 still yields one key.
Text readKeys(Host& host, std::size_t most, std::string_view ends) {
  ChannelRecord& record = host.channels().get(kCallerChannel);
  if (record.port == nullptr) throw DoorError(err::kBadFileMode);
  std::string keys(1, static_cast<char>(record.port->receiveByte(host)));
  if (most > 1 && ends.find(keys.front()) == std::string_view::npos) {
    record.port->takeReceived(keys, most - 1, ends);
  }
  return Text(host.store(), keys);
}

void sendPlainLine(Host& host, std::string_view text) {
  Target caller = Target::channel(kCallerChannel);
  printText(host, caller, text);
  printLineEnd(host, caller);
}

// The LF goes out before the closing CR, so the caller gets the text, LF, CR.
void sendLfLine(Host& host, std::string_view text) {
  Target caller = Target::channel(kCallerChannel);
  printText(host, caller, text);
  printText(host, caller, std::string_view(&kLF, 1));
  printLineEnd(host, caller);
}

void sendBlankLine(Host& host) { sendPlainLine(host, std::string_view(&kLF, 1)); }

void sendClearScreenLine(Host& host) { sendPlainLine(host, std::string_view(&kFF, 1)); }

void sendEcho(Host& host, std::string_view key) {
  printText(host, Target::channel(kCallerChannel), key);
}

}  // namespace veldrask
