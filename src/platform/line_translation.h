#pragma once
/// How a caller's terminal takes the door's bytes, per line: the character
/// set (code page 437, as the door's bytes are, or UTF-8) and how the screen
/// is cleared (FF, or ESC [ H ESC [ 2 J for a terminal that does not clear on
/// FF). The door above the line sends and takes code page 437 bytes only, so
/// its columns, names and files are exactly a code page 437 caller's; this
/// module turns them into what the terminal shows and back. The character
/// sets are glibc's iconv ("CP437", "UTF-8"): bytes 0x00 to 0x7F pass
/// unchanged both ways, a character the code page lacks arrives as "?", and a
/// malformed UTF-8 sequence as "?" for each bad byte. The local console, the
/// printer echo and the files never see any of this.

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace veldrask {

struct LineStyle {
  enum class Charset { Cp437, Utf8 };
  enum class Clear { FormFeed, Ansi };
  Charset charset = Charset::Cp437;
  Clear clear = Clear::FormFeed;
};

/// The style that VELDRASK_CHARSET ("cp437", "utf-8") and VELDRASK_CLEAR
/// ("ff", "ansi") name, either left empty for its default, letters in any
/// case; nothing for a value it does not know.
std::optional<LineStyle> lineStyleNamed(std::string_view charset, std::string_view clear);

class LineTranslation {
 public:
  explicit LineTranslation(LineStyle style);
  ~LineTranslation();
  LineTranslation(const LineTranslation&) = delete;
  LineTranslation& operator=(const LineTranslation&) = delete;

  /// Whether the line carries the door's bytes as they are.
  bool plain() const {
    return style_.charset == LineStyle::Charset::Cp437 &&
           style_.clear == LineStyle::Clear::FormFeed;
  }
  /// Appends the door's bytes as the caller's terminal is to receive them.
  void toCaller(std::string_view bytes, std::string& out);
  /// Appends what the caller's terminal sent as the door's bytes. A
  /// character cut off at the end waits for the rest in the next call.
  void fromCaller(std::string_view bytes, std::string& out);
  /// Forgets a character cut off at the end of what came.
  void discardInput() { carry_.clear(); }

 private:
  void appendCodePageByte(wchar_t character, std::string& out);

  LineStyle style_;
  iconv_t toUtf8_ = reinterpret_cast<iconv_t>(-1);
  iconv_t fromUtf8_ = reinterpret_cast<iconv_t>(-1);
  iconv_t toCodePage_ = reinterpret_cast<iconv_t>(-1);
  std::string carry_;
};

}  // namespace veldrask
