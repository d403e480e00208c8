// What a power cut can leave of a user file, at every moment of real Add
// sessions. The fault shim traces, in the order the door made them, every
// write to a file, every flush, every new file and every byte sent to the
// caller. From that order the test builds each state the disk may hold if
// the power fails between two of them: the file as its last flush left it,
// plus any first part of what was written after, and no file at all for a
// new one whose folder was not flushed yet. In each state every line the
// caller had been shown as taken must be there, whole and once; and a door
// run on each state adds an entry whose header starts a line of its own,
// and Read shows the older lines whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "door_fixture.h"
#include "e2e/disk_trace.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

const std::string kMenu = menuBytes();
const std::string kEntryLines = entryLinesBytes();
const std::string kContinue = "Hit any key to continue.\r";
const std::string kOldEntry = "01-01-2026    BOB EARLIER\r\n   whole\r\n \r\n";

struct CutSession {
  std::string name;
  std::optional<std::string> before;  // "notes" before the call, if any
  std::vector<std::string> reads;     // each sent whole, its screens awaited
  std::string fault = {};             // a call the fault shim fails, if any
};

/// The real door, traced, plays `session`; returns the trace's events, and
/// the file as the call left it in `final`.
std::vector<TraceEvent> playTraced(const CutSession& session, std::string& final) {
  TempDir dir;
  TempDir aux(false);
  writeDropFiles(dir);
  if (session.before) writeFile(dir.file("notes"), *session.before);
  PtyCaller caller;
  DoorProcess door(dir.path(),
                   {{"VELDRASK_COM1", caller.linePath()},
                    {"LD_PRELOAD", VELDRASK_FAULT_SHIM},
                    {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"},
                    {"VELDRASK_FAULT_TRACE", aux.file("trace")},
                    {"VELDRASK_FAULT", session.fault}});
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("b");
  caller.receiveUntil("USERID)\n\r");
  caller.send("notes\r");
  EXPECT_EQ(caller.receive(6 + kEntryLines.size()), "notes\r" + kEntryLines);
  if (!session.fault.empty()) {
    // The failed call sends the caller back to the menu somewhere in the
    // reads: what was shown of them is in the trace.
    for (const std::string& read : session.reads) caller.send(read);
    EXPECT_NE(caller.receiveUntilFound(kMenu, Millis(20000)).find(kMenu), std::string::npos);
    caller.send("d");
    EXPECT_EQ(door.wait(Millis(20000)), 0);
    final = readFile(dir.file("notes"));
    return readTrace(aux.file("trace"));
  }
  for (const std::string& read : session.reads) {
    caller.send(read);
    std::string screens;
    for (std::size_t at = 0; at < read.size();) {
      std::size_t end = read.find('\r', at);
      screens += read.substr(at, end - at + 1) + kEntryLines;
      at = end + 1;
    }
    EXPECT_EQ(caller.receive(screens.size(), Millis(20000)), screens);
  }
  caller.send("*");
  EXPECT_EQ(caller.receive(1 + kMenu.size()), "*" + kMenu);
  caller.send("d");
  EXPECT_EQ(door.wait(Millis(20000)), 0);
  final = readFile(dir.file("notes"));
  return readTrace(aux.file("trace"));
}

/// A second door on `state`: adds an entry and reads the file.
void checkNextCall(const std::string& state, std::vector<std::string>& problems) {
  TempDir here;
  writeDropFiles(here);
  writeFile(here.file("notes"), state);
  sim::SimPlatform sim;
  sim.date = {2027, 1, 2};
  const std::string entry = "01-02-2027    GUEST USER\r\n   second\r\n \r\n";
  std::string lineEnd = state.empty() || state.ends_with("\n") ? ""
                        : state.ends_with("\r")                 ? "\n"
                                                                : "\r\n";
  std::string expected = state + lineEnd + entry;
  int lineCount = static_cast<int>(std::count(expected.begin(), expected.end(), '\n'));
  for (const char* keys : {"b", "notes\r", "second\r", "*", "a", "notes\r"}) sim.callerTypes(keys);
  for (int page = 0; page <= lineCount / 23; ++page) sim.callerTypes("x");
  sim.callerTypes("d");
  if (runDoor(sim, kUserInfoActions) != 0) problems.push_back("the next call did not end well");
  std::string stored = readFile(here.file("notes"));
  if (stored != expected) {
    problems.push_back("the next entry on " + testing::PrintToString(state) + " made " +
                       testing::PrintToString(stored));
    return;
  }
  // Read shows every older line whole (but for its NULs, which a text
  // file's reader drops: a disk that took a file's length before its
  // bytes leaves a run of them), then the new header on a line of its own.
  std::string shown = sim.line(1).sent;
  for (std::size_t at; (at = shown.find(kContinue)) != std::string::npos;) {
    shown.erase(at, kContinue.size());
  }
  std::string lines;
  std::string older = state + lineEnd;
  for (std::size_t at = 0; at < older.size();) {
    std::size_t end = older.find("\r\n", at);
    std::string line = older.substr(at, end - at);
    std::erase(line, '\0');
    lines += line + "\n\r";
    at = end + 2;
  }
  std::string read = "notes\r" + lines + "01-02-2027    GUEST USER\n\r   second\n\r \n\r";
  if (shown.find(read) == std::string::npos) {
    problems.push_back("Read of " + testing::PrintToString(state) + " showed " +
                       testing::PrintToString(shown));
  }
}

/// The file as a power cut may leave it: the last flush's bytes, with the
/// writes and cuts made since replayed in order, but for write `changed`,
/// which the disk lost (`Lost`: the bytes there are what was there before,
/// or a hole of NULs past the end) or wrote garbled (`Garbled`). A disk
/// may write what was not flushed in any order, and any of it badly.
enum class Damage { None, Lost, Garbled, AllZeroed };
std::string replayed(const std::string& flushed, const std::vector<const TraceEvent*>& since,
                     Damage damage, std::size_t changed) {
  std::string state = flushed;
  for (std::size_t i = 0; i < since.size(); ++i) {
    const TraceEvent& event = *since[i];
    if (event.kind == 'T') {
      state.resize(static_cast<std::size_t>(event.number));
      continue;
    }
    auto offset = static_cast<std::size_t>(event.number);
    std::string bytes = event.bytes;
    if (damage == Damage::AllZeroed || (i == changed && damage == Damage::Garbled)) {
      bytes.assign(bytes.size(), damage == Damage::AllZeroed ? '\0' : '\xff');
    }
    if (state.size() < offset + bytes.size()) state.resize(offset + bytes.size());
    if (i == changed && damage == Damage::Lost) continue;
    state.replace(offset, bytes.size(), bytes);
  }
  return state;
}

// The sessions, one of them with a flush that fails. In the last the
// failed flush's lines must never have been shown as taken: every state
// the cut could leave is built from flushes that went through.
TEST(PowerCut, EveryStateKeepsWhatTheCallerWasShownAsTaken) {
  std::string pasted;
  for (int i = 1; i <= 40; ++i) pasted += "pasted line " + std::to_string(i) + "\r";
  std::string longLines;
  for (char c : {'x', 'y', 'z'}) longLines += std::string(3000, c) + "\r";
  const CutSession sessions[] = {
      {"typed into a new file", std::nullopt, {"one\r", "two\r", "three\r"}},
      {"pasted after an entry", kOldEntry, {pasted}},
      {"long lines pasted", kOldEntry, {longLines}},
      {"typed after a torn tail", kOldEntry + "   half a li", {"one\r", "two\r"}},
      {"pasted lines whose flush fails", kOldEntry, {"one\rtwo\rthree\r"}, "fsync:2:5"},
  };
  for (const CutSession& session : sessions) {
    SCOPED_TRACE(session.name);
    std::string final;
    std::vector<TraceEvent> events = playTraced(session, final);
    ASSERT_FALSE(events.empty()) << "the shim traced nothing";
    std::string before = session.before.value_or("");
    std::string current = before;
    std::string flushed = before;
    // The writes and cuts of the file since its last flush.
    std::vector<const TraceEvent*> unflushed;
    bool named = session.before.has_value();  // the file's name is on the disk
    bool made = named;
    std::string sent;
    std::set<std::string> states;
    std::vector<std::string> problems;
    int points = 0;
    for (std::size_t i = 0; i <= events.size(); ++i) {
      // The power fails here, before event i.
      ++points;
      int taken = linesShownTaken(sent);
      std::size_t needed = taken == 0 ? 0 : takenPrefix(final, before, taken);
      std::string required = final.substr(0, needed);
      std::vector<std::string> here;
      if (made) {
        // The disk took what was written since the last flush in order, up
        // to any byte, or out of order, one write lost or garbled, or the
        // file's length and not its bytes.
        std::size_t common = 0;
        while (common < std::min(current.size(), flushed.size()) && current[common] == flushed[common]) {
          ++common;
        }
        here = {flushed, current.substr(0, common), current};
        for (std::size_t at = current.find('\r', common); at != std::string::npos;
             at = current.find('\r', at + 1)) {
          here.push_back(current.substr(0, at));
          here.push_back(current.substr(0, at + 1));
        }
        for (std::size_t w = 0; w < unflushed.size(); ++w) {
          if (unflushed[w]->kind != 'W') continue;
          here.push_back(replayed(flushed, unflushed, Damage::Lost, w));
          here.push_back(replayed(flushed, unflushed, Damage::Garbled, w));
        }
        if (!unflushed.empty()) here.push_back(replayed(flushed, unflushed, Damage::AllZeroed, 0));
      }
      if (taken > 0 && !named) {
        problems.push_back("a cut before event " + std::to_string(i) + " could lose the file " +
                           "whose lines the caller saw taken");
      }
      for (const std::string& state : here) {
        if (taken > 0 && !state.starts_with(required)) {
          problems.push_back("a cut before event " + std::to_string(i) + " could lose what the " +
                             "caller saw taken: " + testing::PrintToString(required.substr(before.size())));
          break;
        }
      }
      states.insert(here.begin(), here.end());
      if (i == events.size()) break;
      const TraceEvent& event = events[i];
      if (event.kind == 'C') sent += event.bytes;
      if (event.kind == 'N' && event.name == "notes") made = true;
      if (event.kind == 'D' && made) named = true;
      if (event.name != "notes") continue;
      if (event.kind == 'W') {
        auto offset = static_cast<std::size_t>(event.number);
        if (current.size() < offset + event.bytes.size()) current.resize(offset + event.bytes.size());
        current.replace(offset, event.bytes.size(), event.bytes);
      }
      if (event.kind == 'T') current.resize(static_cast<std::size_t>(event.number));
      if (event.kind == 'W' || event.kind == 'T') unflushed.push_back(&event);
      if (event.kind == 'S') {
        flushed = current;
        unflushed.clear();
      }
    }
    EXPECT_EQ(current, final) << "the trace does not add up to the file";
    if (session.fault.empty()) {
      EXPECT_EQ(linesShownTaken(sent), 1 << 20) << "the trace did not see the whole call";
    } else {
      EXPECT_GT(linesShownTaken(sent), 0) << "the fault came before any line was taken";
    }
    for (const std::string& state : states) checkNextCall(state, problems);
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    std::printf("%s: %d points, %zu states\n", session.name.c_str(), points, states.size());
  }
}

}  // namespace
}  // namespace veldrask::test
