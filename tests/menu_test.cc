#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "door/main_menu.h"
#include "door_fixture.h"
#include "host/text_file.h"
#include "terminal/caller_channel.h"

namespace veldrask::test {
namespace {

const std::string kMenu = menuBytes();

using MenuRun = DoorRun;

TEST_F(MenuRun, QuitClosesTheLineAndEndsWithoutAPrompt) {
  for (const char* key : {"d", "D"}) {
    SCOPED_TRACE(key);
    sim::SimPlatform fresh;
    // With both ends on a console the closing "Hit any key" prompt could appear, so its absence
    // below means something.
    fresh.stdinIsConsole = fresh.stdoutIsConsole = true;
    fresh.callerTypes(key);
    EXPECT_EQ(runDoor(fresh, kUserInfoActions), 0);
    EXPECT_EQ(fresh.line(1).sent, kMenu + key + "\n\r");
    EXPECT_FALSE(fresh.line(1).dtr);
    EXPECT_FALSE(fresh.line(1).open);
    EXPECT_EQ(fresh.console, "COM1:2400,N,8\r\n");
    EXPECT_FALSE(fresh.keyboardTaken);
  }
}

TEST_F(MenuRun, AnyOtherKeyIsEchoedAndRedrawsTheMenu) {
  // None of these is a menu key, and each comes back as the byte it was, even the escape and the
  // one above 0x7f.
  for (std::string key : {std::string("\r"), std::string("e"), std::string("7"),
                          std::string("\x1b"), std::string("\xe1")}) {
    SCOPED_TRACE(testing::PrintToString(key));
    sim::SimPlatform fresh;
    fresh.callerTypes(key);
    fresh.callerTypes("d");
    EXPECT_EQ(runDoor(fresh, kUserInfoActions), 0);
    EXPECT_EQ(fresh.line(1).sent, kMenu + key + "\n\r" + kMenu + "d\n\r");
  }
}

TEST_F(MenuRun, KeysTypedTogetherAreTakenInOrder) {
  // Both keys come in one piece, yet the menu is drawn again between them: the "d" has to wait its
  // turn and must not be lost in the redraw.
  types({"ed"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + "e\n\r" + kMenu + "d\n\r");
}

TEST_F(MenuRun, AKeyTypedBeforeTheMenuIsTakenAtOnce) {
  // The key is on the line before the door starts, so opening the line must not throw it away, and
  // the menu is still sent in full before the echo.
  line.receive("d");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + "d\n\r");
}

TEST_F(MenuRun, TheFirstErrorOnlyRedrawsTheMenuAndTheSecondEndsTheDoor) {
  sim.stdinIsConsole = sim.stdoutIsConsole = true;
  // The steps run one to an idle wait. The first error is trapped and gives the second menu, the
  // second error is fatal and prints the report, and the local key answers the prompt that follows
  // it.
  sim.whenIdle([&] { line.pendingLineError = true; });
  sim.whenIdle([&] { line.pendingLineError = true; });
  sim.whenIdle([&] { sim.pressLocalKeys("k"); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + kMenu);
  EXPECT_EQ(sim.console, "COM1:2400,N,8\r\n" +
                             fatalReportFor("Device I/O error", "MAINMENU", "0003:0008") +
                             "\r\nHit any key to return to system\r\n");
  EXPECT_FALSE(line.open);
}

TEST_F(MenuRun, QuittingAfterATrappedErrorShowsNoPrompt) {
  // The prompt belongs to a fatal ending. An error that was trapped earlier must leave no trace
  // once the caller quits normally.
  sim.stdinIsConsole = sim.stdoutIsConsole = true;
  sim.whenIdle([&] { line.pendingLineError = true; });
  types({"d"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + kMenu + "d\n\r");
  EXPECT_EQ(sim.console, "COM1:2400,N,8\r\n");
}

TEST_F(MenuRun, ChannelsLeftOpenByAnErrorAreClosedAtQuit) {
  writeFile(dir.file("notes"), "one\r\n");
  // Read "notes", then a line error at the page prompt leaves channel 2 open.
  types({"a", "notes\r"});
  // As the first error of the run it is trapped, which brings the door back to the menu where the
  // "d" can quit.
  sim.whenIdle([&] { line.pendingLineError = true; });
  types({"d"});
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(line.open);
  EXPECT_TRUE(sim.console.find("Hit") == std::string::npos);
}

/// Where the door is when the Break or the request to end comes.
enum class Waiting { ForALock, ForDsr, ForRoomToSend, InAReadPause, InAListingPause };

struct EndingCase {
  const char* what;
  Waiting where;
  bool isBreak;  // the operator's Break; else the host's request to end
};

// A Break or the host's request to end, noticed in any wait, ends the door
// within a tick: the exit sequence runs once, after the wait has been left,
// never waiting again for what held the door, and reports no failure.
TEST(Ending, FromEveryWaitWithinATickAndWithoutAFailure) {
  const EndingCase cases[] = {
      {"Break in the lock wait", Waiting::ForALock, true},
      {"SIGTERM in the lock wait", Waiting::ForALock, false},
      {"Break in the DSR wait", Waiting::ForDsr, true},
      {"SIGTERM in the DSR wait", Waiting::ForDsr, false},
      {"Break waiting for room to send", Waiting::ForRoomToSend, true},
      {"SIGTERM waiting for room to send", Waiting::ForRoomToSend, false},
      {"Break in a Read pause", Waiting::InAReadPause, true},
      {"SIGTERM in a Read pause", Waiting::InAReadPause, false},
      {"Break in a listing pause", Waiting::InAListingPause, true},
      {"SIGTERM in a listing pause", Waiting::InAListingPause, false},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    writeDropFiles(here);
    writeFile(here.file("notes"), "one\r\ntwo\r\nthree\r\n");
    // Far more than the door can queue once the line takes no output, so showing it ends in a wait
    // for room.
    writeFile(here.file("long"), std::string(3000, 'L') + "\r\n");
    sim::SimPlatform sim;
    sim::SimLine& line = sim.line(1);
    // Stands in for the command that makes the directory listing: it writes the file the door then
    // shows. Three lines leave pauses between them to be interrupted in.
    sim.launcher = [&](std::string_view, bool, const std::vector<std::string>&) {
      writeFile(here.file("userid.lst"), "one\r\ntwo\r\nthree\r\n");
      return LaunchStatus::Ran;
    };
    // Another node's writer holds the file.
    int other = ::open(here.file("notes").c_str(), O_RDWR);
    // A flock belongs to the open file, not to the process, so this descriptor shuts the door out
    // although both live in one process.
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    std::uint64_t signalled = 0;
    // Runs at the first idle wait, which is the menu. The first byte picks the menu entry and the
    // rest answers its filename question: "bnotes\r" is Add, then "notes". The "x" is no menu key,
    // but its echo has to be sent while DSR is down.
    sim.whenIdle([&] {
      switch (c.where) {
        case Waiting::ForALock:
          line.receive("bnotes\r");
          break;
        case Waiting::ForDsr:
          line.lines.dsr = false;
          line.receive("x");
          break;
        case Waiting::ForRoomToSend:
          line.acceptsOutput = false;
          line.receive("along\r");
          break;
        case Waiting::InAReadPause:
          line.receive("anotes\r");
          break;
        case Waiting::InAListingPause:
          line.receive("c");
          break;
      }
      // Five ticks let the door get from the menu into the wait under test, and still fall inside
      // a one-second pause of about 18 ticks.
      signalled = sim.nowTick() + 5;
      sim.atTick(signalled, [&] { c.isBreak ? sim.raiseInterrupt() : sim.raiseTerminate(); });
    });
    EXPECT_EQ(runDoor(sim, kUserInfoActions), 0);
    // The subtraction is unsigned, so a door that ended before the signal would wrap to a huge
    // number and fail here too.
    EXPECT_LE(sim.nowTick() - signalled, 1u);
    EXPECT_EQ(sim.console, c.isBreak ? "COM1:2400,N,8\r\n*Break*" : "COM1:2400,N,8\r\n");
    EXPECT_FALSE(line.open);
    EXPECT_FALSE(line.dtr);
    ::close(other);
    // The entry that was waiting for the lock must not have written anything on the way out.
    EXPECT_EQ(readFile(here.file("notes")), "one\r\ntwo\r\nthree\r\n");
  }
}

// The operator's log: one line an event, with the node and caller the drop
// file names, and no line end of the console's texts.
TEST(OperatorLog, OneLineAnEventWithTheNodeAndTheCaller) {
  struct LogCase {
    const char* what;
    std::vector<std::string> events;
  };
  // The node and caller come from the drop file. Without one, both are logged as "-", as the "no
  // sysfil.loc" row expects.
  const std::string kWho = "node Y, GUEST USER: ";
  const LogCase cases[] = {
      {"a call that quits",
       {"I " + kWho + "the caller's line is open: COM1:2400,N,8", "I " + kWho + "the caller quit"}},
      {"a Break", {"I " + kWho + "the caller's line is open: COM1:2400,N,8",
                   "N " + kWho + "ended by a Break at the console"}},
      {"no sysfil.loc",
       {"E node -, -: File not found in line No line number in module STARTUP  at address "
        "0001:0001"}},
      // Each other ending as what it is.
      {"the host asks", {"I " + kWho + "the caller's line is open: COM1:2400,N,8",
                         "I " + kWho + "ended: the host asked the door to end (SIGTERM)"}},
      {"the line hangs up", {"I " + kWho + "the caller's line is open: COM1:2400,N,8",
                             "I " + kWho + "ended: the caller's line hung up (SIGHUP)"}},
      {"the caller goes", {"I " + kWho + "the caller's line is open: COM1:2400,N,8",
                           "I " + kWho + "ended: the caller's line is gone"}},
      {"a silent caller", {"I " + kWho + "the caller's line is open: COM1:2400,N,8",
                           "I " + kWho + "ended: the caller sent nothing for 10 minutes"}},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir here;
    // The row's name also selects its script in the comparisons below. A name changed in only one
    // place would run the door without its event.
    std::string what = c.what;
    if (what != "no sysfil.loc") writeDropFiles(here);
    sim::SimPlatform sim;
    if (what == "a call that quits") sim.callerTypes("d");
    if (what == "a Break") sim.whenIdle([&] { sim.raiseInterrupt(); });
    if (what == "the host asks") sim.whenIdle([&] { sim.raiseTerminate(); });
    if (what == "the line hangs up") sim.whenIdle([&] { sim.raiseTerminate(EndCause::HungUp); });
    // Here the line itself reports the loss and no signal is raised, unlike the hang-up row above,
    // and the two are logged in different words.
    if (what == "the caller goes") sim.whenIdle([&] { sim.line(1).hungUp = true; });
    if (what == "a silent caller") sim.idleLimit = 600'000'000'000ULL;
    EXPECT_EQ(runDoor(sim, kUserInfoActions), 0);
    EXPECT_EQ(sim.events, c.events);
  }
}

// A door runs on any mix of roles: here the simulated platform's, but for
// a log of the test's own, which gets every event the simulated one would.
TEST(PlatformRoles, ADoorRunsWithOneRoleOfItsOwnBesideTheOthers) {
  struct KeptLog : EventLog {
    std::vector<std::string> lines;
    // The line is copied because a string_view does not own its text. The level is dropped, so the
    // lines expected below lack the "I " that the simulated log puts in front.
    void logEvent(EventLevel, std::string_view line) override { lines.emplace_back(line); }
  };
  TempDir here;
  writeDropFiles(here);
  sim::SimPlatform sim;
  KeptLog kept;
  sim.callerTypes("d");
  // The roles go by position: the fifth is the log, and the simulated platform fills the other
  // five.
  Platform mixed(sim.files(), sim, sim, sim, kept, sim);
  EXPECT_EQ(runDoor(mixed, kUserInfoActions), 0);
  EXPECT_EQ(kept.lines, (std::vector<std::string>{
                            "node Y, GUEST USER: the caller's line is open: COM1:2400,N,8",
                            "node Y, GUEST USER: the caller quit"}));
  EXPECT_EQ(sim.events, std::vector<std::string>{});
  EXPECT_EQ(sim.line(1).sent, kMenu + "d\n\r");
}

// In nanoseconds: 600 seconds times 1,000,000,000.
constexpr std::uint64_t kTenMinutes = 600'000'000'000ULL;

// With the sysop's idle limit, a caller who sends nothing for that long
// while the door waits for a key is taken as gone: the door ends as on a
// hang-up, with every whole line of an entry kept and its file let go.
// Time spent showing a listing is not waiting for a key.
TEST(IdleLimit, ASilentCallerEndsTheDoorAsAHangUpDoes) {
  TempDir here;
  writeDropFiles(here);
  sim::SimPlatform sim;
  sim.idleLimit = kTenMinutes;
  sim::SimLine& line = sim.line(1);
  std::string listing;
  for (int i = 0; i < 700; ++i) listing += "file " + std::to_string(i) + "\r\n";
  sim.launcher = [&](std::string_view, bool, const std::vector<std::string>&) {
    writeFile(here.file("userid.lst"), listing);
    return LaunchStatus::Ran;
  };
  // With a deadline in every wait the script goes by the clock. The listing
  // is 700 lines a second apart, longer than the limit, with no key.
  std::uint64_t start = sim.nowTick();
  sim.atTick(start + 100, [&] { line.receive("c"); });
  // Allows 18 ticks for each of the 700 lines, 12600 in all, with 100 to spare. Ten minutes is
  // about 10924 ticks, so a door that counted the listing as silence would end before this step.
  std::uint64_t silentFrom = start + 100 + 700 * 18 + 100;
  // One entry line is finished with a return and the next is not. Only the finished one may be in
  // the file when the limit runs out.
  sim.atTick(silentFrom, [&] { line.receive("bnotes\rkept line\rhalf a li"); });
  EXPECT_EQ(runDoor(sim, kUserInfoActions), 0);
  // The last line of the listing arrived, so the limit did not cut it short.
  EXPECT_NE(line.sent.find("file 699\n\r"), std::string::npos);
  // Ten minutes of ticks, to within one.
  EXPECT_NEAR(static_cast<double>(sim.nowTick() - silentFrom), 600 * 18.2065, 1.0);
  EXPECT_EQ(readFile(here.file("notes")), "07-04-1996    GUEST USER\r\n   kept line\r\n");
  EXPECT_EQ(sim.console, "COM1:2400,N,8\r\n");
  EXPECT_FALSE(line.open);
  int other = ::open(here.file("notes").c_str(), O_RDWR);
  // LOCK_NB makes a lock that is still held fail at once; a plain LOCK_EX would hang the test
  // instead.
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

struct PortLineCase {
  const char* portLine;
  const char* speedLine;
};

TEST_F(MenuRun, DropFileLinesThatNameNoPortEndTheDoorBeforeTheCallerSeesAnything) {
  // Each row spoils one line and keeps the other good, so the refusal has one cause. The first
  // five spoil the port, where even a missing colon or a leading blank counts; the other five
  // spoil the speed.
  const PortLineCase cases[] = {{"COM0:", "2400"}, {"COM3:", "2400"}, {"COM1", "2400"},
                                {"", "2400"},      {" COM1:", "2400"}, {"COM1:", "38400"},
                                {"COM1:", "24x0"}, {"COM1:", "2400,N,8,1,"},
                                {"COM1:", "2400,,,,"}, {"COM1:", "2400,N,8,1,RB0,"}};
  for (const PortLineCase& c : cases) {
    SCOPED_TRACE(std::string(c.portLine) + "|" + c.speedLine);
    TempDir here;
    writeDropFiles(here, c.portLine, c.speedLine);
    sim::SimPlatform fresh;
    EXPECT_EQ(runDoor(fresh, kUserInfoActions), 0);
    EXPECT_EQ(fresh.line(1).sent, "");
    EXPECT_EQ(fresh.console, fatalReportFor("Bad file name", "CALLLINE", "0002:0001"));
  }
}

TEST_F(MenuRun, NoDsrAtOpeningEndsTheDoorBeforeTheCallerSeesAnything) {
  line.lines.dsr = false;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, "");
  EXPECT_FALSE(line.dtr);
  EXPECT_EQ(sim.console, fatalReportFor("Device timeout", "CALLLINE", "0002:0001"));
}

// CTS goes off for good as the caller presses a key: the menu drawn again
// fits the ring, and its bytes wait there. They time out after the second
// a byte being sent waits, which the trap takes; the menu's next drawing
// times out again, and that ends the door with DTR dropped.
TEST_F(MenuRun, CtsOffForGoodTimesOutAScreenThatFitTheRing) {
  std::uint64_t off = 0;
  sim.whenIdle([&] {
    line.lines.cts = false;
    line.receive("x");
    off = sim.nowTick();
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu);
  EXPECT_EQ(sim.console, "COM1:2400,N,8\r\n" +
                             fatalReportFor("Device timeout", "MAINMENU", "0003:0001"));
  // Two time-outs of a second, then the ending's second for the bytes
  // nobody takes.
  EXPECT_GE(sim.nowTick() - off, 3 * 18u);
  EXPECT_LE(sim.nowTick() - off, 3 * 20u);
  EXPECT_FALSE(line.dtr);
}

TEST_F(MenuRun, ABreakWhileWaitingForDsrEndsTheDoor) {
  line.lines.dsr = false;
  // The Break comes while the line is still being opened, so the console shows it without the
  // "COM1:2400,N,8" that a finished opening prints.
  sim.atTick(sim.nowTick() + 20, [&] { sim.pressLocalKeys("\x03"); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(sim.console, "*Break*");
  EXPECT_EQ(line.sent, "");
}

TEST_F(MenuRun, ABreakIsNeverTrapped) {
  // Even the first Break ends the door, where a first line error would only have redrawn the menu.
  sim.whenIdle([&] { sim.pressLocalKeys("\x03"); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu);
  EXPECT_EQ(sim.console, "COM1:2400,N,8\r\n*Break*");
  EXPECT_FALSE(line.open);
}

TEST_F(MenuRun, APortLineInLowerCaseOpensTheFirstPort) {
  writeDropFiles(dir, "com1:", " 2400 ");
  types({"d"});
  EXPECT_EQ(run(), 0);
  // The console repeats the drop file's text with its case and blanks, while the line is set from
  // the values read out of it.
  EXPECT_EQ(sim.console, "com1: 2400 ,N,8\r\n");
  EXPECT_EQ(line.log.at(3), "FORMAT 2400 N 8 1");
}

TEST_F(MenuRun, AnEmptySpeedLineOpensAt300) {
  writeDropFiles(dir, "COM2:", "");
  sim.callerTypes("");
  sim.whenIdle([&] { sim.line(2).receive("d"); });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(sim.console, "COM2:,N,8\r\n");
  EXPECT_EQ(sim.line(2).log.at(3), "FORMAT 300 N 8 1");
}

struct UpperCase {
  std::string in;
  std::string out;
};

TEST(UpperCaseTable, OnlyLowerCaseLettersChange) {
  // "\x60" and "\x7b" are the neighbours just outside "a" to "z", where a range that is off by one
  // would show.
  const UpperCase cases[] = {{"\x60", "\x60"}, {"a", "A"}, {"z", "Z"},     {"\x7b", "\x7b"},
                             {"\xe1", "\xe1"}, {"", ""},   {"Ab1z", "AB1Z"}};
  TextStore store;
  for (const UpperCase& c : cases) {
    Text in(store, c.in);
    EXPECT_EQ(upperCase(store, in), std::string_view(c.out));
    // The result is a text of its own; the input must keep its case.
    EXPECT_EQ(in, std::string_view(c.in));
  }
}

/// The column rules, on the simulated caller's line and a text file.
struct ColumnFixture : SimDoor {
  ColumnFixture() { openCallerLine(); }
  std::uint8_t column(int channel) { return host.channels().get(channel).column; }
};

struct ColumnCase {
  std::string before;
  std::string byte;
  int column;
};

TEST_F(ColumnFixture, CallerChannelColumns) {
  // A return goes to column 0, a backspace goes back one but not below 0, and the other control
  // bytes here below 0x20 leave the column alone. Everything else counts one, "\x7f" included:
  // "ab" and "\x7f" make 3.
  const ColumnCase cases[] = {
      {"", "\r", 0},   {"", "\n", 0},   {"", "\x0c", 0}, {"", "\t", 0},  {"", "\b", 0},
      {"ab", "\r", 0}, {"ab", "\n", 2}, {"ab", "\x0c", 2}, {"ab", "\t", 2}, {"ab", "\b", 1},
      {"ab", "\x7f", 3}, {"ab", "\xe1", 3}, {"ab", "\x1a", 2},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.before + c.byte));
    // Puts the column back to 0, so that a row does not start where the one before it stopped.
    printLineEnd(host, Target::channel(1));
    printText(host, Target::channel(1), c.before);
    printText(host, Target::channel(1), c.byte);
    EXPECT_EQ(column(1), c.column);
  }
  // Nothing is ever added to what is sent, however long the text.
  host.serveWithoutBlocking();
  line.sent.clear();
  // Longer than the 255 that the column's eight bits can hold, so a counter at its limit must not
  // put a line break into the text.
  std::string longText(300, 'x');
  printText(host, Target::channel(1), longText);
  printLineEnd(host, Target::channel(1));
  // What is queued leaves when the door next waits.
  host.serveWithoutBlocking();
  EXPECT_EQ(line.sent, longText + "\r");
}

TEST_F(ColumnFixture, TextFileColumnsAndPrintZones) {
  openChannel(host, 3, "zones", Mode::Output);
  Target file = Target::channel(3);
  printText(host, file, "AB");
  printText(host, file, "\n");
  printText(host, file, "C");
  // The line feed neither counts nor resets in a file: "AB", "\n", "C" stand at column 3.
  EXPECT_EQ(column(3), 3);
  printLineEnd(host, file);
  // Zones are 14 columns wide, and a text that ends exactly on a boundary still moves on a whole
  // zone: from 13 one blank leads to 14, but from 14 it takes 14 blanks to reach 28.
  const std::pair<int, int> zones[] = {{0, 14}, {13, 1}, {14, 14}, {27, 1}};
  std::string expected = "AB\nC\r\n";
  for (auto [start, blanks] : zones) {
    printText(host, file, std::string(static_cast<std::size_t>(start), '.'));
    printNextZone(host, file);
    EXPECT_EQ(column(3), start + blanks);
    printLineEnd(host, file);
    expected += std::string(static_cast<std::size_t>(start), '.') +
                std::string(static_cast<std::size_t>(blanks), ' ') + "\r\n";
  }
  closeChannel(host, 3);
  EXPECT_EQ(readFile(dir.file("zones")), expected);
}

TEST_F(ColumnFixture, TheLocalScreenStartsANewLineForATextThatDoesNotFit) {
  printText(host, Target::localScreen(), std::string(70, 'a'));
  printText(host, Target::localScreen(), std::string(20, 'b'));
  printNextZone(host, Target::localScreen());
  // The second text would have run to column 90, so it starts a new line whole instead of being
  // split. Its 20 columns then need 8 blanks to reach the zone at 28.
  EXPECT_EQ(sim.console, std::string(70, 'a') + "\r\n" + std::string(20, 'b') + std::string(8, ' '));
}

// A caller who takes nothing the door sends, with more queued than the
// line holds, is frozen as a silent one is: after the idle limit the door
// ends with the entry's whole lines kept and its file let go, though it
// was sending, not waiting for a key.
TEST(IdleLimit, ACallerWhoTakesNothingEndsTheDoorWhateverIsQueued) {
  TempDir here;
  writeDropFiles(here);
  sim::SimPlatform sim;
  sim.idleLimit = kTenMinutes;
  sim::SimLine& line = sim.line(1);
  // With a deadline in every wait the script goes by the clock.
  std::uint64_t start = sim.nowTick();
  std::uint64_t frozenFrom = start + 300;
  sim.atTick(start + 100, [&] { line.receive("bnotes\r"); });
  sim.atTick(start + 200, [&] {
    line.receive("kept line\r");
    line.acceptsOutput = false;
  });
  sim.atTick(frozenFrom, [&] { line.receive(std::string(400, 'x')); });
  EXPECT_EQ(runDoor(sim, kUserInfoActions), 0);
  EXPECT_NEAR(static_cast<double>(sim.nowTick() - frozenFrom), 600 * 18.2065, 20.0);
  EXPECT_EQ(readFile(here.file("notes")), "07-04-1996    GUEST USER\r\n   kept line\r\n");
  EXPECT_EQ(sim.events.back(), "I node Y, GUEST USER: ended: the caller took nothing the door sent for 10 minutes");
  EXPECT_FALSE(line.open);
  int other = ::open(here.file("notes").c_str(), O_RDWR);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
}

}  // namespace
}  // namespace veldrask::test
