#pragma once
/// The control bytes that the door's lines, texts and files give a meaning
/// to, named once for every layer.

#include <cstdint>
#include <string_view>

namespace veldrask {

/// Ends what the caller types (a name, a line of an entry); with LF after
/// it, a line of a file.
inline constexpr char kCR = 0x0D;
inline constexpr char kLF = 0x0A;
/// Clears the caller's screen.
inline constexpr char kFF = 0x0C;
inline constexpr char kTab = 0x09;
/// Ends a file's data, as MS-DOS's Ctrl+Z does: what follows it is never
/// read, and an Append writes over it.
inline constexpr char kEndOfData = 0x1A;

/// The column a line's next byte goes to after `byte`: back to the start
/// after a CR, one on after a printable byte, where it was after any other
/// control byte. Channels, files and the serial port's tab stops all count
/// columns this way.
inline unsigned columnAfter(unsigned column, unsigned char byte) {
  if (byte == static_cast<unsigned char>(kCR)) return 0;
  return byte >= 0x20 ? column + 1 : column;
}

/// The column after all of `text`, as columnAfter byte by byte, on a
/// column that counts round at 256: the printable bytes since the last CR,
/// counted in one pass.
inline std::uint8_t columnAfterText(std::uint8_t column, std::string_view text) {
  std::size_t cr = text.rfind(kCR);
  if (cr != std::string_view::npos) {
    column = 0;
    text.remove_prefix(cr + 1);
  }
  unsigned printable = 0;
  for (char c : text) printable += static_cast<unsigned char>(c) >= 0x20 ? 1 : 0;
  return static_cast<std::uint8_t>(column + printable);
}

}  // namespace veldrask
