/*
 * Checks how the door hands the machine to a command interpreter and takes it back, how the Linux
 * interpreter program lists a folder, and how dates and pauses come out. One fixture drives
 * runCommand on a simulated platform, whose recorded launches show the state at the start. Another
 * launches real processes, with a pseudo-terminal for the caller and COMSPEC in the process
 * environment, which its destructor clears again. The interpreter is also run alone through the
 * shell. Pauses are measured in simulated ticks, but for one run on the real clock.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "door/door.h"
#include "door/ending.h"
#include "door_fixture.h"
#include "e2e/door_process.h"
#include "host/command_interpreter.h"
#include "host/date_pause.h"
#include "host/serial_port.h"
#include "host/text_file.h"
#include "platform/platform_linux.h"
#include "programs/veldrask-command/dir_listing.h"
#include "sim/sim_platform.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

TEST(CommandTail, Bytes) {
  // The first byte is the length of the text without its closing CR: "/C " is 3 bytes and the
  // command 20, so 23, or 0x17.
  EXPECT_EQ(commandTail("dir *.* > userid.lst"), "\x17/C dir *.* > userid.lst\r");
  // An empty command gets no "/C" at all. The explicit length 2 is needed because the literal
  // begins with a NUL, where a plain string would stop.
  EXPECT_EQ(commandTail(""), std::string("\0\r", 2));
}

// The match is on the exact upper-case "COMSPEC=", so lower case or a space before the equals sign
// does not count. Of two matching entries the first wins, and with none the path falls back to
// \COMMAND.COM.
TEST(InterpreterPath, OnlyAnEntryBeginningWithExactlyComspecCounts) {
  EXPECT_EQ(interpreterPath({}), "\\COMMAND.COM");
  EXPECT_EQ(interpreterPath({"comspec=C:\\X.COM"}), "\\COMMAND.COM");
  EXPECT_EQ(interpreterPath({"COMSPEC =x", "PATH=/bin", "COMSPEC=C:\\A", "COMSPEC=C:\\B"}), "C:\\A");
}

struct CommandFixture : SimDoor {
  CommandFixture() {
    door.step(Module::ListFiles, 1);
    openCallerLine();
  }
};

TEST_F(CommandFixture, ALongCommandLineTouchesNothing) {
  // The log and the count of keyboard takes are copied beforehand to show that the refusal comes
  // before the line or the keyboard is given up. With "/C " in front, the 125 bytes would make
  // 128.
  std::vector<std::string> log = line.log;
  int takes = sim.keyboardTakes;
  EXPECT_EQ(errorOf([&] { runCommand(host, std::string(125, 'x')); }), 5);
  EXPECT_EQ(line.log, log);
  EXPECT_EQ(sim.keyboardTakes, takes);
  EXPECT_TRUE(sim.launches.empty());
  EXPECT_TRUE(sim.keyboardTaken);
}

TEST_F(CommandFixture, HandsTheMachineOverAndTakesItBack) {
  sim.env = {"COMSPEC=C:\\BIN\\SH"};
  runCommand(host, "dir *.* > userid.lst");
  ASSERT_EQ(sim.launches.size(), 1u);
  // The launch record holds the state while the command has the machine: keyboard released, DTR
  // still up so that the caller's line is held, RTS down. The checks on sim and line after it show
  // the state once runCommand has returned.
  const auto& launch = sim.launches[0];
  EXPECT_EQ(launch.program, "/bin/sh");
  EXPECT_EQ(launch.calledAs, "C:\\BIN\\SH");
  EXPECT_FALSE(launch.hostDefault);
  EXPECT_EQ(launch.arguments, (std::vector<std::string>{"/C", "dir *.* > userid.lst"}));
  EXPECT_FALSE(launch.keyboardTaken);
  EXPECT_EQ(launch.lineState.at(1), "DTR+ RTS-");
  EXPECT_TRUE(sim.keyboardTaken);
  EXPECT_TRUE(line.rts);
  EXPECT_NE(host.port(1).activeLink(), nullptr);
}

TEST_F(CommandFixture, AFailedStartIsRaisedAfterTheTakeBack) {
  // A launcher that only returns a status stands for a start that failed: NotExecutable must come
  // out as error 5 and NoMemory as 7, in both cases with the keyboard held again.
  sim.launcher = [](std::string_view, bool, const std::vector<std::string>&) {
    return LaunchStatus::NotExecutable;
  };
  EXPECT_EQ(errorOf([&] { runCommand(host, "dir"); }), 5);
  EXPECT_TRUE(sim.keyboardTaken);
  EXPECT_TRUE(line.rts);
  sim.launcher = [](std::string_view, bool, const std::vector<std::string>&) {
    return LaunchStatus::NoMemory;
  };
  EXPECT_EQ(errorOf([&] { runCommand(host, "dir"); }), 7);
  // No COMSPEC was set in this test, so the launch must be marked as one of the host's default
  // interpreter.
  EXPECT_TRUE(sim.launches[0].hostDefault);
}

// A COMSPEC that the door's name rules refuse (a folder with "+" or one that
// starts with a full stop) names no program: 5, after the take-back.
TEST_F(CommandFixture, AComspecTheNameRulesRefuseNamesNoProgram) {
  for (const char* comspec : {"COMSPEC=C:\\A+B\\SHELL", "COMSPEC=C:\\.HIDDEN\\SHELL"}) {
    sim.env = {comspec};
    EXPECT_EQ(errorOf([&] { runCommand(host, "dir"); }), 5) << comspec;
    EXPECT_TRUE(line.rts);
  }
  // No launch was recorded for either path, so the name is refused before anything is started,
  // although RTS is up again by the time the error arrives.
  EXPECT_TRUE(sim.launches.empty());
}

TEST_F(CommandFixture, WhatTheCallerSentMeanwhileIsLost) {
  // "before" reaches the port ahead of the command and "during" arrives while it runs. Both must
  // be dropped when the port is taken back, so the first byte read afterwards is the "a" sent
  // last.
  line.receive("before");
  host.serveWithoutBlocking();
  sim.launcher = [&](std::string_view, bool, const std::vector<std::string>&) {
    line.receive("during");
    return LaunchStatus::Ran;
  };
  runCommand(host, "dir");
  line.receive("a");
  EXPECT_EQ(host.port(1).receiveByte(host), 'a');
}

TEST_F(CommandFixture, APortThatDoesNotComeBackTimesOutOnTheNextByte) {
  sim.launcher = [&](std::string_view, bool, const std::vector<std::string>&) {
    // DSR falls while the command runs, so the port cannot be brought back: DTR stays down, yet
    // runCommand raises nothing and channel 1 still counts as open.
    line.lines.dsr = false;
    return LaunchStatus::Ran;
  };
  runCommand(host, "dir");
  EXPECT_FALSE(line.dtr);
  EXPECT_TRUE(host.channels().isOpen(1));
  // Raising DSR again does not clear the failure; the next byte sent still reports the timeout,
  // error 24.
  line.lines.dsr = true;
  EXPECT_EQ(errorOf([&] { host.port(1).sendByte(host, 'x'); }), 24);
}

/// The Linux launch, with COMSPEC set for the test process.
struct LinuxCommandFixture : ::testing::Test {
  TempDir dir;
  PtyCaller caller;
  // Declared before the door, so it is destroyed after it: the Door is built on a reference to
  // this platform.
  std::unique_ptr<LinuxPlatform> platform;
  std::unique_ptr<Door> door;
  LinuxCommandFixture() { ::setenv("VELDRASK_COM1", caller.linePath().c_str(), 1); }
  ~LinuxCommandFixture() override {
    ::unsetenv("COMSPEC");
    ::unsetenv("VELDRASK_COM1");
  }
  // Kept apart from the constructor so that a test can set COMSPEC and write its files before the
  // platform and the door are built.
  Host& start() {
    platform = std::make_unique<LinuxPlatform>(executablePath("veldrask-command"));
    door = std::make_unique<Door>(*platform);
    openChannel(door->host(), 1, "COM1:2400,N,8", Mode::Random);
    return door->host();
  }
};

TEST_F(LinuxCommandFixture, ComspecRunsTheProgramItNames) {
  // The script writes its first two arguments with a bar between them, which shows that the
  // command arrives as one argument, its spaces, stars and redirection sign untouched.
  writeFile(dir.file("script.sh"), "#!/bin/sh\necho \"$1|$2\" > ran.txt\n");
  ::chmod(dir.file("script.sh").c_str(), 0755);
  ::setenv("COMSPEC", (dir.dosPath() + "\\script.sh").c_str(), 1);
  Host& host = start();
  runCommand(host, "dir *.* > userid.lst");
  EXPECT_EQ(readFile(dir.file("ran.txt")), "/C|dir *.* > userid.lst\n");
  // A byte read after the command shows that the port was opened again and still reaches the
  // caller.
  caller.send("k");
  EXPECT_EQ(host.port(1).receiveByte(host), 'k');
}

// COMSPEC is the sysop's path: a long-named folder is that folder, beside a
// sibling that cuts alike, and a program whose name holds full stops runs.
TEST_F(LinuxCommandFixture, ComspecNamesLongLinuxNamesAsWritten) {
  // Both names begin with the same eight characters, "my-shell", so a lookup by shortened names
  // could not tell the two folders apart.
  for (const char* folder : {"my-shell-bin", "my-shell-bin2"}) {
    std::filesystem::create_directory(dir.file(folder));
  }
  writeFile(dir.file("my-shell-bin/list.v1.sh"), "#!/bin/sh\necho ran > ran.txt\n");
  ::chmod(dir.file("my-shell-bin/list.v1.sh").c_str(), 0755);
  ::setenv("COMSPEC", (dir.dosPath() + "\\my-shell-bin\\list.v1.sh").c_str(), 1);
  Host& host = start();
  runCommand(host, "dir *.* > userid.lst");
  EXPECT_EQ(readFile(dir.file("ran.txt")), "ran\n");
  ::setenv("COMSPEC", (dir.dosPath() + "\\my-shell-bin3\\list.v1.sh").c_str(), 1);
  // No folder my-shell-bin3 exists, and the two that cut alike must not be taken for it. COMSPEC
  // was changed after start(), so the new value has to be seen by this call.
  EXPECT_EQ(errorOf([&] { runCommand(host, "dir"); }), 5);
}

TEST_F(LinuxCommandFixture, ComspecNamingNoProgramIsAnIllegalFunctionCall) {
  ::setenv("COMSPEC", "C:\\nowhere\\shell", 1);
  Host& host = start();
  EXPECT_EQ(errorOf([&] { runCommand(host, "dir"); }), 5);
  // The port must be linked again even though the command was never started.
  EXPECT_NE(host.port(1).activeLink(), nullptr);
}

TEST_F(LinuxCommandFixture, WithoutComspecTheHostsOwnInterpreterListsTheFolder) {
  ::unsetenv("COMSPEC");
  Host& host = start();
  runCommand(host, "dir *.* > userid.lst");
  // The listing names its own file, because the redirection creates it before the folder is read.
  EXPECT_NE(readFile(dir.file("userid.lst")).find("userid.lst"), std::string::npos);
}

/// Runs the host's own interpreter in the test's folder.
int interpret(const TempDir& dir, const std::string& line) {
  // The single quotes keep the shell from expanding the stars or acting on the redirection, so
  // `line` itself must hold no single quote. The result is the raw status of std::system, which
  // callers compare only with 0.
  std::string command = "cd '" + dir.path() + "' && '" + executablePath("veldrask-command") +
                        "' /C '" + line + "'";
  return std::system(command.c_str());
}

TEST(HostInterpreter, ListsEveryFileWithTotalsThatAddUp) {
  TempDir dir;
  writeFile(dir.file("sysfil.loc"), "C:\\\r\n");
  writeFile(dir.file("johnsmit.h12"), std::string(1234, 'j'));
  writeFile(dir.file(".hidden"), "x");
  std::filesystem::create_directory(dir.file("bbs"));
  EXPECT_EQ(interpret(dir, "dir *.* > userid.lst"), 0);
  std::string listing = readFile(dir.file("userid.lst"));
  for (const char* name : {"sysfil.loc", "johnsmit.h12", "userid.lst", "bbs"}) {
    EXPECT_NE(listing.find(name), std::string::npos) << name;
  }
  EXPECT_EQ(listing.find(".hidden"), std::string::npos);
  EXPECT_NE(listing.find("<DIR>"), std::string::npos);
  // The three files are sysfil.loc with 5 bytes, johnsmit.h12 with 1234 and userid.lst, still
  // empty while it is being written: 5 + 1234 + 0 = 1239. The hidden file is in neither the count
  // nor the sum.
  EXPECT_NE(listing.find("        3 file(s)           1239 bytes\r\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("        1 dir(s)\r\n"), std::string::npos);

  EXPECT_EQ(interpret(dir, "dir *.loc >> userid.lst"), 0);
  std::string both = readFile(dir.file("userid.lst"));
  // Appending must leave the first listing unchanged at the front, so what follows its length is
  // the second listing alone.
  EXPECT_EQ(both.substr(0, listing.size()), listing);
  std::string second = both.substr(listing.size());
  EXPECT_NE(second.find("sysfil.loc"), std::string::npos);
  EXPECT_EQ(second.find("johnsmit.h12"), std::string::npos);

  // An unknown command fails, and its message goes where the output was redirected, not to the
  // screen.
  EXPECT_NE(interpret(dir, "type x > out.txt"), 0);
  EXPECT_EQ(readFile(dir.file("out.txt")), "Bad command or file name\r\n");
}

// A door on another node that is reading userid.lst while this one lists
// again keeps reading the version it opened, whole; the new listing takes
// its place with nothing left beside it.
TEST(HostInterpreter, AReaderKeepsTheWholeListingItOpened) {
  TempDir dir;
  std::string old;
  // The 200 lines come to 5490 bytes, so after the first read of 512 most of the file is still
  // unread. Had the new listing overwritten the same file, the rest of the old text would be gone.
  for (int i = 0; i < 200; ++i) old += "an older listing, line " + std::to_string(i) + "\r\n";
  writeFile(dir.file("userid.lst"), old);
  writeFile(dir.file("notes"), "n");
  int reader = ::open(dir.file("userid.lst").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  std::string seen(512, '\0');
  ASSERT_EQ(::read(reader, seen.data(), seen.size()), 512);
  EXPECT_EQ(interpret(dir, "dir *.* > userid.lst"), 0);
  char bytes[4096];
  for (ssize_t n; (n = ::read(reader, bytes, sizeof bytes)) > 0;) {
    seen.append(bytes, static_cast<std::size_t>(n));
  }
  ::close(reader);
  EXPECT_EQ(seen, old);
  std::string listing = readFile(dir.file("userid.lst"));
  EXPECT_NE(listing.find("notes"), std::string::npos);
  // The listing shows its own file as the redirection made it: empty.
  EXPECT_NE(listing.find("        2 file(s)              1 bytes\r\n"), std::string::npos) << listing;
  // Only the two names may remain, so a temporary file used for the replacement must not be left
  // behind.
  EXPECT_EQ(test::folderEntries(dir.path()), (std::vector<std::string>{"notes", "userid.lst"}));
}

// A DOS directory holds no name with a control byte; such a name would cut
// the listing short (0x1A) or split its line (CR) for the door's reader.
TEST(HostInterpreter, LeavesOutNamesHoldingControlBytes) {
  TempDir dir;
  writeFile(dir.file("kept"), "k");
  // The literal is split because "b" is a hex digit: written together, \x1ab would be read as one
  // escape.
  writeFile(dir.file("a\x1a" "b"), "x");
  writeFile(dir.file("c\rd"), "y");
  EXPECT_EQ(interpret(dir, "dir > userid.lst"), 0);
  std::string listing = readFile(dir.file("userid.lst"));
  EXPECT_NE(listing.find("kept"), std::string::npos);
  EXPECT_EQ(listing.find('\x1a'), std::string::npos);
  EXPECT_EQ(listing.find("c\rd"), std::string::npos);
  // The two files are "kept" and userid.lst, so names that are left out are not counted either.
  EXPECT_NE(listing.find("        2 file(s)"), std::string::npos) << listing;
}

// Anyone who may write the shared folder can plant a FIFO where the listing
// goes: the interpreter refuses it at once instead of waiting for a reader,
// and leaves it as it was.
TEST(HostInterpreter, AFifoWhereTheListingGoesIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("userid.lst").c_str(), 0644), 0);
  for (const char* line : {"dir *.* > userid.lst", "dir *.* >> userid.lst"}) {
    SCOPED_TRACE(line);
    // Opening a FIFO for writing normally waits for a reader. The timeout turns such a wait into
    // an exit status other than 1, so the test fails instead of hanging.
    std::string command = "cd '" + dir.path() + "' && timeout 10 '" +
                          executablePath("veldrask-command") + "' /C '" + line + "' 2>&1";
    FILE* run = ::popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string said;
    char bytes[256];
    for (std::size_t n; (n = std::fread(bytes, 1, sizeof bytes, run)) > 0;) said.append(bytes, n);
    int status = ::pclose(run);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(said, "File creation error\r\n");
    struct stat info {};
    // lstat looks at the entry without opening it, so the check itself cannot block on the FIFO.
    ASSERT_EQ(::lstat(dir.file("userid.lst").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"userid.lst"});
  }
}

struct PatternCase {
  std::string name;
  std::string pattern;
  bool matches;
};

TEST(HostInterpreter, PatternTable) {
  // Case does not matter, and "*.*" matches even a name with no full stop, while "n?tes.*" does
  // need one. For "abcabc" against "*abc" the star must be tried again further on after the first
  // "abc" has matched too early.
  const PatternCase cases[] = {
      {"notes", "*.*", true},
      {"NOTES.TXT", "*.txt", true},
      {"notes.txt", "n?tes.*", true},
      {"notes", "n?tes.*", false},
      {"notes", "*s", true},
      {"notes", "*x", false},
      {"abcabc", "*abc", true},
      {"", "*", true},
      {"a", "", false},
      // Many stars against a long name that does not match: answered at once.
      {std::string(60, 'a'), "*a*a*a*a*a*a*a*a*b", false},
      {std::string(60, 'a') + "b", "*a*a*a*a*a*a*a*a*b", true},
  };
  for (const PatternCase& c : cases) {
    EXPECT_EQ(matchesPattern(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
}

TEST(HostInterpreter, TheRedirectionFollowsTheDoorsNameRules) {
  TempDir dir;
  // The name has no full stop, so its first eight characters become the name and the next three
  // the extension, in lower case: USERIDLI and STI, with NG dropped.
  EXPECT_EQ(interpret(dir, "dir > USERIDLISTING"), 0);
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"useridli.sti"});
  EXPECT_NE(interpret(dir, "dir > a+b"), 0);
  // The refused name "a+b" must leave the folder as it was, with no empty file made first.
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"useridli.sti"});
}

struct DateCase {
  CalendarDate date;
  const char* text;
};

// The Linux platform's own date past January 2038, where a 32-bit time_t
// would have wrapped to 1901.
TEST(LinuxDate, PastTwoThousandThirtyEight) {
  // The value is copied because the setenv below may invalidate what getenv returned. The zone is
  // put back at the end, since it is shared by the whole test process.
  std::string zone = std::getenv("TZ") ? std::getenv("TZ") : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  CalendarDate date = calendarDateAt(2'208'988'800);  // 2040-01-01 00:00 UTC
  EXPECT_EQ(date.year, 2040);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 1);
  EXPECT_EQ(calendarDateAt(2'147'483'648).year, 2038);  // one second past the wrap
  zone.empty() ? ::unsetenv("TZ") : ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
}

TEST(DateText, Table) {
  const DateCase cases[] = {{{2001, 7, 9}, "07-09-2001"},
                            {{1999, 12, 31}, "12-31-1999"},
                            {{2000, 1, 1}, "01-01-2000"},
                            {{1996, 7, 4}, "07-04-1996"},
                            {{2040, 2, 29}, "02-29-2040"}};
  for (const DateCase& c : cases) {
    sim::SimPlatform sim;
    Door door(sim);
    sim.date = c.date;
    EXPECT_EQ(dateText(door.host()), std::string_view(c.text));
  }
}

struct PauseFixture : ::testing::Test {
  sim::SimPlatform sim;
  Door door{sim};
  Host& host = door.host();
  // Returns how many simulated ticks the pause took, so the result does not depend on the speed of
  // the machine.
  std::uint64_t ticksOf(std::int32_t count) {
    std::uint64_t start = sim.nowTick();
    pauseSeconds(host, count);
    return sim.nowTick() - start;
  }
};

TEST_F(PauseFixture, TicksTable) {
  // The ticks are the count times 18.2, rounded to the nearest whole: 3 seconds give 54.6 and so
  // 55, while 2 give 36.4 and so 36. The last row, 131071, is the largest count that still has a
  // limit.
  const std::pair<std::int32_t, std::uint64_t> cases[] = {
      {1, 18}, {2, 36}, {3, 55}, {4, 73}, {5, 91}, {60, 1092}, {131071, 2385492}};
  for (auto [count, ticks] : cases) {
    SCOPED_TRACE(count);
    EXPECT_EQ(ticksOf(count), ticks);
  }
}

TEST_F(PauseFixture, CountsWithoutALimitEndOnlyByAKey) {
  // Zero, a negative count and 131072, one past the largest limited count, all wait for a key.
  for (std::int32_t count : {0, -1, 131072}) {
    SCOPED_TRACE(count);
    sim.atTick(sim.nowTick() + 5000, [&] { sim.pressLocalKeys("k"); });
    EXPECT_EQ(ticksOf(count), 5000u);
    // With no further key scheduled the simulation has nothing left to wait for and throws Idle,
    // which shows that the pause has no end of its own.
    EXPECT_THROW(pauseSeconds(host, count), sim::Idle);
  }
}

TEST_F(PauseFixture, AKeyEndsAnyPauseAtOnce) {
  for (std::int32_t count : {1, 60, 0}) {
    sim.atTick(sim.nowTick() + 3, [&] { sim.pressLocalKeys("k"); });
    EXPECT_EQ(ticksOf(count), 3u);
  }
}

TEST_F(PauseFixture, AKeyTypedBeforeThePauseDoesNotEndIt) {
  // The key is already waiting when the pause begins, so the full 18 ticks must pass; only a key
  // pressed during the pause ends it.
  sim.pressLocalKeys("k");
  EXPECT_EQ(ticksOf(1), 18u);
}

TEST_F(PauseFixture, CallerBytesNeverEndItAndStayInTheBuffer) {
  TempDir dir;
  openChannel(host, 1, "COM1:2400,N,8", Mode::Random);
  sim.atTick(sim.nowTick() + 2, [&] { sim.line(1).receive("x"); });
  EXPECT_EQ(ticksOf(1), 18u);
  // The byte that arrived at tick 2 must still be there to read after the pause.
  EXPECT_EQ(host.port(1).receiveByte(host), 'x');
}

TEST(RealClockPause, OneSecond) {
  LinuxPlatform platform(interpreterBesideExecutable());
  Door door(platform);
  // The steady clock is used so that a change to the system time cannot disturb the measurement.
  auto start = std::chrono::steady_clock::now();
  pauseSeconds(door.host(), 1);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 17 to 18 ticks of 54.9 ms; a busy machine may only make it longer.
  EXPECT_GE(seconds, 0.93);
  EXPECT_LE(seconds, 1.5);
}

}  // namespace
}  // namespace veldrask::test
