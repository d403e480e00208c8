/*
 * Checks that nothing was shown to the caller as taken before it was flushed. readTrace parses the
 * recorded run into events, and shownBeforeFlushed replays them in order, keeping the file as
 * written beside the file as last flushed. At each send to the caller, linesShownTaken counts the
 * lines shown, takenPrefix turns that count into bytes, and the flushed copy must begin with them.
 */
#include "e2e/disk_trace.h"

#include <sstream>

#include "door_fixture.h"

namespace veldrask::test {

std::vector<TraceEvent> readTrace(const std::string& path) {
  std::string text = readFile(path);
  std::vector<TraceEvent> events;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::istringstream line(text.substr(at, end - at));
    at = end + 1;
    TraceEvent event;
    line >> event.kind;
    long count = 0;
    if (event.kind == 'W') line >> event.name >> event.number >> count;
    if (event.kind == 'C') line >> count;
    if (event.kind == 'S' || event.kind == 'N') line >> event.name;
    if (event.kind == 'T') line >> event.name >> event.number;
    event.bytes = text.substr(at, static_cast<std::size_t>(count));
    // A payload is followed by one separator byte, which is skipped with it; an event without a
    // payload has none, so nothing is skipped.
    at += count > 0 ? static_cast<std::size_t>(count) + 1 : 0;
    events.push_back(event);
  }
  return events;
}

int linesShownTaken(const std::string& sent, MenuAfterEnd menu) {
  static const std::string kEntryLines = entryLinesBytes();
  static const std::string kMenu = menuBytes();
  std::size_t first = sent.find(kEntryLines);
  if (first == std::string::npos) return 0;
  bool ended = sent.find("*" + kMenu, first) != std::string::npos;
  if (ended && menu == MenuAfterEnd::Tells) return 1 << 20;
  int rulers = 0;
  for (std::size_t at = first; at != std::string::npos; at = sent.find(kEntryLines, at + 1)) {
    ++rulers;
  }
  return rulers;
}

std::size_t takenPrefix(const std::string& final, const std::string& before, int lines) {
  std::size_t at = before.size();
  // With `before` "abc", `final` "abc" CR LF "x" CR LF and one line, `at` goes from 3 to 5 here
  // and to 8 in the loop.
  if (final.compare(at, 2, "\r\n") == 0 && !before.empty() && !before.ends_with("\n")) at += 2;
  for (int i = 0; i < lines && at < final.size(); ++i) {
    std::size_t end = final.find("\r\n", at);
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return at;
}

std::optional<std::string> shownBeforeFlushed(const std::vector<TraceEvent>& events,
                                              const std::string& name, const std::string& before,
                                              const std::string& final, MenuAfterEnd menu) {
  std::string current = before;
  std::string flushed = before;
  std::string sent;
  for (const TraceEvent& event : events) {
    if (event.kind == 'C') {
      sent += event.bytes;
      int taken = linesShownTaken(sent, menu);
      // Nothing is demanded until a line has been shown. After that the prefix is at least as long
      // as `before`, which the substr below relies on.
      std::string required = final.substr(0, taken == 0 ? 0 : takenPrefix(final, before, taken));
      if (!flushed.starts_with(required)) return required.substr(before.size());
    }
    if (event.name != name) continue;
    if (event.kind == 'W') {
      auto offset = static_cast<std::size_t>(event.number);
      if (current.size() < offset + event.bytes.size()) current.resize(offset + event.bytes.size());
      current.replace(offset, event.bytes.size(), event.bytes);
    }
    if (event.kind == 'T') current.resize(static_cast<std::size_t>(event.number));
    // Writes and cuts change `current` alone; only a flush of this file makes them count as on the
    // disk.
    if (event.kind == 'S') flushed = current;
  }
  return std::nullopt;
}

}  // namespace veldrask::test
