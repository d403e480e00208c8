// The real door on a pseudo-terminal, with the test playing the caller.

#include <signal.h>

#include <gtest/gtest.h>

#include "door_fixture.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

// Runs the door with the test as its caller, and checks the bytes the caller receives, the door's
// exit status and its own output. A test calls start(), trades keys for screens, then calls wait()
// before it compares output(). Reads are sized from the expected bytes, so one exchange ends
// exactly where the next begins.
const std::string kMenu = menuBytes();

// GoogleTest builds a new fixture for each test, so no door or line carries over between them.
struct LineFixture : ::testing::Test, DoorOnLine {};

TEST_F(LineFixture, TheMenuByteForByte) {
  start();
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("d");
  // Waiting for quiet, rather than reading three bytes, also catches stray output after the echo.
  EXPECT_EQ(caller.receiveQuiet(Millis(300)), "d\n\r");
  EXPECT_TRUE(caller.seesHangUp());
  EXPECT_EQ(door->wait(), 0);
  EXPECT_EQ(door->output(), "COM1:2400,N,8\r\n");
}

TEST_F(LineFixture, CapitalDQuitsToo) {
  start();
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("D");
  EXPECT_EQ(caller.receive(3), "D\n\r");
  EXPECT_TRUE(caller.seesHangUp());
  EXPECT_EQ(door->wait(), 0);
}

TEST_F(LineFixture, OtherKeysRedrawTheWholeMenu) {
  start();
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  for (std::string key : {std::string("\r"), std::string("e"), std::string("\x1b"),
                          std::string("\xe1")}) {
    SCOPED_TRACE(testing::PrintToString(key));
    caller.send(key);
    // The key comes back unchanged, even 0xe1 with its high bit set: "e" expects "e\n\r" and then
    // the menu.
    std::string expected = key + "\n\r" + kMenu;
    EXPECT_EQ(caller.receive(expected.size()), expected);
  }
  // Both keys arrive in one send, so "d" must survive the redraw that "e" causes.
  caller.send("ed");
  std::string both = "e\n\r" + kMenu + "d\n\r";
  EXPECT_EQ(caller.receive(both.size()), both);
  EXPECT_TRUE(caller.seesHangUp());
  EXPECT_EQ(door->wait(), 0);
}

TEST_F(LineFixture, APortLineThatNamesNoPortSendsTheCallerNothing) {
  for (const char* port : {"COM0:", "COM3:", "COM1", ""}) {
    SCOPED_TRACE(port);
    writeDropFiles(dir, port);
    start();
    EXPECT_EQ(door->wait(), 0);
    EXPECT_EQ(door->output(), fatalReportFor("Bad file name", "CALLLINE", "0002:0001"));
    EXPECT_EQ(caller.receiveQuiet(Millis(100)), "");
  }
  // COM1: opens in other tests, so here the third value alone brings the failure.
  writeDropFiles(dir, "COM1:", "38400");
  start();
  EXPECT_EQ(door->wait(), 0);
  EXPECT_EQ(door->output(), fatalReportFor("Bad file name", "CALLLINE", "0002:0001"));
  EXPECT_EQ(caller.receiveQuiet(Millis(100)), "");
}

TEST_F(LineFixture, ALowerCasePortLineOpensTheFirstPort) {
  writeDropFiles(dir, "com1:");
  start();
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("d");
  EXPECT_EQ(door->wait(), 0);
  // The port keeps the case the drop file gave it.
  EXPECT_EQ(door->output(), "com1:2400,N,8\r\n");
}

TEST(LineSignals, EachEndsTheDoorAndReleasesTheLine) {
  // SIGINT is a Break; SIGHUP and SIGTERM are the BBS asking the door to end.
  const std::pair<int, const char*> cases[] = {
      {SIGHUP, ""}, {SIGTERM, ""}, {SIGINT, "*Break*"}};
  for (auto [number, notice] : cases) {
    SCOPED_TRACE(number);
    DoorOnLine line;
    line.start();
    // Having the menu first means the signal meets a running door, not one still starting.
    EXPECT_EQ(line.caller.receive(kMenu.size()), kMenu);
    line.door->signal(number);
    EXPECT_TRUE(line.caller.seesHangUp());
    EXPECT_EQ(line.door->wait(), 0);
    EXPECT_EQ(line.door->output(), std::string("COM1:2400,N,8\r\n") + notice);
  }
}

// A line whose far side is gone ends the door as the BBS's SIGHUP would:
// nothing is left to wait for.
TEST_F(LineFixture, TheCallerHangingUpEndsTheDoor) {
  start();
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.hangUp();
  // No key was sent, so only the hang-up can end the door.
  EXPECT_EQ(door->wait(Millis(3000)), 0);
  EXPECT_EQ(door->output(), "COM1:2400,N,8\r\n");
}

// The sysop's idle limit counts minutes of the door's clock: one minute,
// on a clock the fault shim runs a hundred times as fast, ends a silent
// caller after 0.6 s of real time, not sooner. The bound above is loose.
TEST(IdleLimit, OneMinuteIsSixtySecondsOfTheDoorsClock) {
  DoorOnLine on;
  TempDir aux(false);
  on.start({{"VELDRASK_IDLE_MINUTES", "1"},
            {"LD_PRELOAD", VELDRASK_FAULT_SHIM},
            {"VELDRASK_FAULT_TIME_SCALE", "100"},
            // The door's sanitizer runtime would insist on being loaded first.
            {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"},
            {"VELDRASK_LOG", aux.file("log")}});
  ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
  auto silent = std::chrono::steady_clock::now();
  EXPECT_EQ(on.door->wait(Millis(20000)), 0);
  auto ended = std::chrono::steady_clock::now() - silent;
  EXPECT_GE(ended, Millis(560));
  EXPECT_LT(ended, Millis(15000));
  EXPECT_TRUE(readFile(aux.file("log")).ends_with("ended: the caller sent nothing for 1 minute\n"))
      << readFile(aux.file("log"));
}

}  // namespace
}  // namespace veldrask::test
