#pragma once
/// The control bytes that the door's lines, texts and files give a meaning
/// to, named once for every layer.

#include <cstdint>
#include <cstring>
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
/// The line end of the door's files, its drop files and its console.
inline constexpr std::string_view kLineEnd = "\r\n";

/// The column a line's next byte goes to after `byte`: back to the start
/// after a CR, one on after a printable byte, where it was after any other
/// control byte. Channels, files and the serial port's tab stops all count
/// columns this way.
inline unsigned columnAfter(unsigned column, unsigned char byte) {
  if (byte == static_cast<unsigned char>(kCR)) return 0;
  return byte >= 0x20 ? column + 1 : column;
}

/// The column after all of `text`, as columnAfter byte by byte, on a
/// column that counts round at 256: the printable bytes since the last CR.
/// Every echo and stored line comes this way, so the bytes are counted
/// eight at a time.
inline std::uint8_t columnAfterText(std::uint8_t column, std::string_view text) {
  if (const void* cr = ::memrchr(text.data(), kCR, text.size())) {
    column = 0;
    text.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(cr) - text.data()) + 1);
  }
  unsigned printable = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // A byte is printable when any of its top three bits is set: gather
    // them into its top bit, then add up the top bits.
    std::uint64_t top = word & 0xE0E0E0E0E0E0E0E0ULL;
    top = (top | (top << 1) | (top << 2)) & 0x8080808080808080ULL;
    printable += static_cast<unsigned>(((top >> 7) * 0x0101010101010101ULL) >> 56);
  }
  for (; i < text.size(); ++i) printable += static_cast<unsigned char>(text[i]) >= 0x20 ? 1 : 0;
  return static_cast<std::uint8_t>(column + printable);
}

}  // namespace veldrask
