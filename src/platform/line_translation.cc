#include "platform/line_translation.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "common/ascii_case.h"
#include "common/control_bytes.h"
namespace veldrask {
namespace {

constexpr std::string_view kAnsiClear = "\x1b[H\x1b[2J";
constexpr char kUnknown = '?';
const auto kNoConversion = reinterpret_cast<iconv_t>(-1);
constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

/// How many bytes from `at` glibc's decoder may be given: up to the first
/// byte that can start no UTF-8 character but which glibc would take as the
/// lead of one (the old 5- and 6-byte forms, and 4-byte forms past
/// U+10FFFF), so that each such byte is one malformed byte like any other.
std::size_t decodableRun(const char* at, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    auto byte = static_cast<unsigned char>(at[i]);
    if (byte >= 0xF5) return i;
    if (byte == 0xF4 && i + 1 < size && static_cast<unsigned char>(at[i + 1]) >= 0x90) return i;
  }
  return size;
}

bool plainAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<LineStyle> lineStyleNamed(std::string_view charset, std::string_view clear) {
  LineStyle style;
  std::string set = lowerAscii(charset);
  if (set == "utf-8" || set == "utf8") {
    style.charset = LineStyle::Charset::Utf8;
  } else if (!set.empty() && set != "cp437") {
    return std::nullopt;
  }
  std::string clearing = lowerAscii(clear);
  if (clearing == "ansi") {
    style.clear = LineStyle::Clear::Ansi;
  } else if (!clearing.empty() && clearing != "ff") {
    return std::nullopt;
  }
  return style;
}

LineTranslation::LineTranslation(LineStyle style) : style_(style) {
  if (style_.charset != LineStyle::Charset::Utf8) return;
  toUtf8_ = ::iconv_open("UTF-8", "CP437");
  fromUtf8_ = ::iconv_open("WCHAR_T", "UTF-8");
  toCodePage_ = ::iconv_open("CP437", "WCHAR_T");
}

LineTranslation::~LineTranslation() {
  for (iconv_t conversion : {toUtf8_, fromUtf8_, toCodePage_}) {
    if (conversion != kNoConversion) ::iconv_close(conversion);
  }
}

void LineTranslation::toCaller(std::string_view bytes, std::string& out) {
  std::string cleared;
  if (style_.clear == LineStyle::Clear::Ansi && bytes.find(kFF) != std::string_view::npos) {
    for (char c : bytes) {
      if (c == kFF) {
        cleared.append(kAnsiClear);
      } else {
        cleared.push_back(c);
      }
    }
    bytes = cleared;
  }
  if (style_.charset == LineStyle::Charset::Cp437 || toUtf8_ == kNoConversion ||
      plainAscii(bytes)) {
    out.append(bytes);
    return;
  }
  // Every code page byte has its character, so one call converts it all;
  // a UTF-8 character is at most three bytes here.
  std::string input(bytes);
  std::string converted(3 * input.size(), '\0');
  char* in = input.data();
  std::size_t inLeft = input.size();
  char* into = converted.data();
  std::size_t room = converted.size();
  ::iconv(toUtf8_, &in, &inLeft, &into, &room);
  out.append(converted.data(), converted.size() - room);
}

void LineTranslation::appendCodePageByte(wchar_t character, std::string& out) {
  // wchar_t is signed on some machines and unsigned on others (arm).
  if (static_cast<std::uint32_t>(character) < 0x80) {
    out.push_back(static_cast<char>(character));
    return;
  }
  char byte = kUnknown;
  char* in = reinterpret_cast<char*>(&character);
  std::size_t inLeft = sizeof character;
  char* into = &byte;
  std::size_t room = 1;
  if (::iconv(toCodePage_, &in, &inLeft, &into, &room) == kFailed) {
    ::iconv(toCodePage_, nullptr, nullptr, nullptr, nullptr);
    byte = kUnknown;
  }
  out.push_back(byte);
}

void LineTranslation::fromCaller(std::string_view bytes, std::string& out) {
  if (style_.charset == LineStyle::Charset::Cp437 || fromUtf8_ == kNoConversion) {
    out.append(bytes);
    return;
  }
  std::string input = carry_;
  input.append(bytes);
  carry_.clear();
  if (plainAscii(input)) {
    out.append(input);
    return;
  }
  char* in = input.data();
  std::size_t inLeft = input.size();
  while (inLeft > 0) {
    std::size_t run = decodableRun(in, inLeft);
    if (run > 0) {
      wchar_t characters[256];
      char* into = reinterpret_cast<char*>(characters);
      std::size_t room = sizeof characters;
      std::size_t runLeft = run;
      std::size_t result = ::iconv(fromUtf8_, &in, &runLeft, &into, &room);
      int error = errno;
      inLeft -= run - runLeft;
      std::size_t count = (sizeof characters - room) / sizeof(wchar_t);
      for (std::size_t i = 0; i < count; ++i) appendCodePageByte(characters[i], out);
      if (result != kFailed || error == E2BIG) continue;
      if (error == EINVAL && runLeft == inLeft) {
        // The rest of this character has not come yet.
        carry_.assign(in, inLeft);
        return;
      }
    }
    // A byte that starts no character, or breaks one off: one "?" for it.
    out.push_back(kUnknown);
    ++in;
    --inLeft;
    ::iconv(fromUtf8_, nullptr, nullptr, nullptr, nullptr);
  }
}

}  // namespace veldrask
