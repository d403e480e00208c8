// The real door on a pseudo-terminal, with the test playing the caller.

#include <signal.h>

#include <gtest/gtest.h>

#include "door_fixture.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

const std::string kMenu = menuBytes();

struct LineFixture : ::testing::Test {
  TempDir dir;
  PtyCaller caller;
  std::unique_ptr<DoorProcess> door;

  LineFixture() { writeDropFiles(dir); }
  void start() {
    door = std::make_unique<DoorProcess>(
        dir.path(), std::map<std::string, std::string>{{"VELDRASK_COM1", caller.linePath()}});
  }
};

TEST_F(LineFixture, TheMenuByteForByte) {
  start();
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("d");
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
    std::string expected = key + "\n\r" + kMenu;
    EXPECT_EQ(caller.receive(expected.size()), expected);
  }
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
  EXPECT_EQ(door->output(), "com1:2400,N,8\r\n");
}

TEST_F(LineFixture, HangingUpSignalEndsTheDoorAndReleasesTheLine) {
  start();
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  door->signal(SIGHUP);
  EXPECT_TRUE(caller.seesHangUp());
  EXPECT_EQ(door->wait(), 0);
  EXPECT_EQ(door->output(), "COM1:2400,N,8\r\n");
}

TEST_F(LineFixture, TheInterruptSignalIsABreak) {
  start();
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  door->signal(SIGINT);
  EXPECT_TRUE(caller.seesHangUp());
  EXPECT_EQ(door->wait(), 0);
  EXPECT_EQ(door->output(), "COM1:2400,N,8\r\n*Break*");
}

TEST_F(LineFixture, TheCallerHangingUpLeavesTheDoorWaitingUntilTheBbsEndsIt) {
  start();
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.hangUp();
  EXPECT_EQ(door->wait(Millis(300)), -1) << "the door should still be waiting";
}

}  // namespace
}  // namespace veldrask::test
