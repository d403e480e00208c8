// libFuzzer target: the UTF-8 line's translation. Any bytes as what the door
// sends must come back as the same bytes when the caller's terminal echoes
// what it received, however that is cut into reads (the first byte says
// where), so that no character is lost or doubled at a read's boundary; any
// bytes as what a terminal sends must give at most one door byte each;
// never a crash.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/line_translation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  veldrask::LineStyle utf8{veldrask::LineStyle::Charset::Utf8,
                           veldrask::LineStyle::Clear::FormFeed};
  veldrask::LineTranslation line(utf8);
  std::string sent;
  line.toCaller(bytes, sent);
  // Every cut of what was sent, one read before it and one after.
  for (std::size_t cut = 0; cut <= sent.size(); ++cut) {
    veldrask::LineTranslation echo(utf8);
    std::string back;
    echo.fromCaller(std::string_view(sent).substr(0, cut), back);
    echo.fromCaller(std::string_view(sent).substr(cut), back);
    if (back != bytes) std::abort();
  }
  // The bytes as a terminal's, cut where the first byte says.
  veldrask::LineTranslation from(utf8);
  std::string taken;
  std::size_t piece = 1 + data[0] % 8;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    from.fromCaller(bytes.substr(at, piece), taken);
  }
  if (taken.size() > bytes.size()) std::abort();
  return 0;
}
