// The operator's console as a real terminal: a Break there ends the door,
// shows the ExitKeyPrompt and gives the terminal back as it was.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "door_fixture.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

termios settingsOf(const std::string& terminal) {
  int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
  termios settings{};
  ::tcgetattr(fd, &settings);
  ::close(fd);
  return settings;
}

void setSettings(const std::string& terminal, const termios& settings) {
  int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ::tcsetattr(fd, TCSANOW, &settings);
  ::close(fd);
}

TEST(LocalConsole, BreakEndsTheDoorWithThePromptAndRestoresTheTerminal) {
  TempDir dir;
  writeDropFiles(dir);
  PtyCaller caller;
  PtyCaller console;
  termios before = settingsOf(console.linePath());
  // The console's output unprocessed, so that its bytes are the door's own.
  before.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  setSettings(console.linePath(), before);

  DoorProcess door(dir.path(), {{"VELDRASK_COM1", caller.linePath()}}, "veldrask",
                   console.linePath());
  EXPECT_EQ(console.receive(15), "COM1:2400,N,8\r\n");
  std::string menu = menuBytes();
  EXPECT_EQ(caller.receive(menu.size()), menu);
  console.send("\x03");
  std::string prompt = "*Break*\r\nHit any key to return to system";
  EXPECT_EQ(console.receive(prompt.size()), prompt);
  EXPECT_TRUE(caller.seesHangUp());
  console.send("k");
  EXPECT_EQ(console.receive(2), "\r\n");
  EXPECT_EQ(door.wait(), 0);

  termios after = settingsOf(console.linePath());
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
}

TEST(LocalConsole, PauseHoldsTheMenuUntilAKey) {
  TempDir dir;
  writeDropFiles(dir);
  PtyCaller caller;
  PtyCaller console;
  DoorProcess door(dir.path(), {{"VELDRASK_COM1", caller.linePath()}}, "veldrask",
                   console.linePath());
  std::string menu = menuBytes();
  EXPECT_EQ(caller.receive(menu.size()), menu);
  console.send("\x13");
  // Let the door take the Pause before the caller's key comes.
  console.receiveQuiet(Millis(200));
  caller.send("e");
  EXPECT_EQ(caller.receiveQuiet(Millis(300)), "");
  console.send(" ");
  std::string redrawn = "e\n\r" + menu;
  EXPECT_EQ(caller.receive(redrawn.size()), redrawn);
  caller.send("d");
  EXPECT_EQ(door.wait(), 0);
}

}  // namespace
}  // namespace veldrask::test
