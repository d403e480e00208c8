// The operator's console as a real terminal: a Break there ends the door,
// shows the ExitKeyPrompt and gives the terminal back as it was, also in the
// middle of a pause; a Pause holds a listing; while the command interpreter
// runs, a Break is the interpreter's, not the door's.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

using Clock = std::chrono::steady_clock;

/// The real door with a console terminal and a caller line, in a working
/// directory holding the drop files and `notes` of five lines.
struct ConsoleDoor {
  TempDir dir;
  PtyCaller caller;
  PtyCaller console;
  std::unique_ptr<DoorProcess> door;
  const std::string menu = menuBytes();

  ConsoleDoor() {
    writeDropFiles(dir);
    // The console's output unprocessed, so that its bytes are the door's own.
    termios settings = settingsOf(console.linePath());
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    setSettings(console.linePath(), settings);
    writeFile(dir.file("notes"), "line one\r\nline two\r\nline three\r\nline four\r\nline five\r\n");
  }
  void start(std::map<std::string, std::string> environment = {}) {
    environment["VELDRASK_COM1"] = caller.linePath();
    door = std::make_unique<DoorProcess>(dir.path(), environment, "veldrask", console.linePath());
    EXPECT_EQ(console.receive(15), "COM1:2400,N,8\r\n");
    EXPECT_EQ(caller.receive(menu.size()), menu);
  }
  /// Starts Read of `notes` or the file list, up to its first line.
  void startPaging(char action) {
    caller.send(std::string(1, action));
    if (action == 'a') caller.send("notes\r");
    std::string first = action == 'a' ? "line one" : "Directory of";
    ASSERT_NE(caller.receiveUntilFound(first).find(first), std::string::npos);
  }
};

// A Break in the middle of the one-second pause between two lines of Read
// or of the file list ends the door within a tick, not at the pause's end.
TEST(LocalConsole, BreakDuringAPauseEndsTheDoorAtOnce) {
  for (char action : {'a', 'c'}) {
    SCOPED_TRACE(action);
    ConsoleDoor on;
    on.start();
    on.startPaging(action);
    std::this_thread::sleep_for(Millis(150));
    auto start = Clock::now();
    on.console.send("\x03");
    std::string prompt = "*Break*\r\nHit any key to return to system";
    EXPECT_EQ(on.console.receiveUntil(prompt), prompt);
    auto taken = Clock::now() - start;
    // Well within the one-second pause that a Break seen late would wait
    // out, with room for sanitizers on a busy machine.
    EXPECT_LT(taken, Millis(900));
    EXPECT_TRUE(on.caller.seesHangUp());
    on.console.send("k");
    EXPECT_EQ(on.door->wait(), 0);
    std::printf("Break in a pause to *Break*: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<Millis>(taken).count()));
  }
}

// Ctrl+S holds the file list between two lines for as long as no other key
// comes; the key that resumes is swallowed, so it does not cut the next
// one-second pause short.
TEST(LocalConsole, PauseHoldsAListingAndTheResumingKeyIsSwallowed) {
  ConsoleDoor on;
  writeFile(on.dir.file("extra1"), "x");
  writeFile(on.dir.file("extra2"), "x");
  on.start();
  on.startPaging('c');
  on.console.send("\x13");
  on.caller.receiveQuiet(Millis(1200));
  EXPECT_EQ(on.caller.receiveQuiet(Millis(1000)), "");
  on.console.send(" ");
  auto resumed = Clock::now();
  on.caller.receive(1, Millis(2000));
  EXPECT_LT(Clock::now() - resumed, Millis(500));
  on.caller.receiveQuiet(Millis(100));
  auto shown = Clock::now();
  on.caller.receive(1, Millis(3000));
  EXPECT_GE(Clock::now() - shown, Millis(700));
  on.door->signal(SIGTERM);
  EXPECT_EQ(on.door->wait(), 0);
}

// While the interpreter runs, Ctrl+C at the console is the interpreter's,
// which holds the console's terminal: the door goes on, back at the menu
// as the Break ended the interpreter before it wrote a listing. SIGINT sent
// to the door itself is the door's Break, there as everywhere: the
// interpreter is ended and the door ends with "*Break*".
TEST(LocalConsole, CtrlCWhileTheInterpreterRunsIsItsAndSigintIsTheDoors) {
  for (bool fromConsole : {true, false}) {
    SCOPED_TRACE(fromConsole ? "Ctrl+C at the console" : "SIGINT to the door");
    ConsoleDoor on;
    writeFile(on.dir.file("slowdir.sh"),
              "#!/bin/sh\nsleep 1\nexec '" + executablePath("veldrask-command") + "' \"$@\"\n");
    ::chmod(on.dir.file("slowdir.sh").c_str(), 0755);
    on.start({{"COMSPEC", on.dir.dosPath() + "\\slowdir.sh"}});
    on.caller.send("c");
    EXPECT_EQ(on.caller.receive(3), "c\n\r");
    std::this_thread::sleep_for(Millis(300));
    if (fromConsole) {
      on.console.send("\x03");
      std::string got = on.caller.receiveUntilFound(on.menu, Millis(5000));
      EXPECT_NE(got.find(on.menu), std::string::npos) << got;
      EXPECT_EQ(on.console.receiveQuiet(Millis(100)).find("*Break*"), std::string::npos);
      on.door->signal(SIGTERM);
    } else {
      on.door->signal(SIGINT);
      std::string prompt = "*Break*\r\nHit any key to return to system";
      std::string got = on.console.receiveUntilFound(prompt, Millis(2000));
      EXPECT_NE(got.find(prompt), std::string::npos) << got;
      EXPECT_TRUE(on.caller.seesHangUp(Millis(2000)));
      on.console.send("x");
    }
    EXPECT_EQ(on.door->wait(), 0);
  }
}

}  // namespace
}  // namespace veldrask::test
