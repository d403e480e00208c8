#include "host/date_pause.h"

#include <cstdio>
#include <optional>

#include "host/host.h"

namespace veldrask {
namespace {

constexpr std::int32_t kLongestCountedPause = 131071;
constexpr std::size_t kDateLength = 10;

}  // namespace

Text dateText(Host& host) {
  CalendarDate date = host.platform().clock().localDate();
  int century = date.year < 2000 ? 19 : 20;
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d%02d", date.month % 100, date.day % 100, century,
                ((date.year % 100) + 100) % 100);
  return Text(host.store(), std::string_view(text, kDateLength));
}

std::uint32_t pauseTicks(std::int32_t count) {
  if (count < 1 || count > kLongestCountedPause) return 0;
  auto c = static_cast<std::uint32_t>(count);
  std::uint32_t remainder = c % 5;
  // count × 18.2, rounded to the nearest whole tick.
  return 18 * c + c / 5 + (remainder == 3 || remainder == 4 ? 1 : 0);
}

void pauseSeconds(Host& host, std::int32_t count) {
  host.installKeyboardWatcher();
  // Keys already typed belong to before the pause and do not end it; a
  // request to end or a Break that came with them is acted on at once.
  host.serveWithoutBlocking();
  host.watch().checkLocalKeyboard();
  std::uint32_t ticks = pauseTicks(count);
  std::uint64_t pressed = host.localKeyPresses();
  std::optional<std::uint64_t> end;
  if (ticks != 0) end = host.currentTick() + ticks;
  // A pause paces what the caller reads; a caller who hung up reads
  // nothing, and the keys they typed ahead are taken at once.
  while (host.localKeyPresses() == pressed && !host.callerGone()) {
    if (end && host.currentTick() >= *end) return;
    host.blockUntilEvent(end);
  }
}

}  // namespace veldrask
