// The real door under faults: killed in the middle of an entry, a disk that
// fills, special files where its configuration files should be, and a second
// door started on a line that is taken.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "door_fixture.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

const std::string kMenu = menuBytes();
const std::string kEntryLines = entryLinesBytes();
const std::string kAddScreen = "b\n\r" + addScreenBytes();

/// Starts an entry in `notes` on a door that is on its menu.
void startEntry(PtyCaller& caller) {
  caller.send("b");
  EXPECT_EQ(caller.receive(kAddScreen.size()), kAddScreen);
  caller.send("notes\r");
  EXPECT_EQ(caller.receive(6 + kEntryLines.size()), "notes\r" + kEntryLines);
}

using Clock = std::chrono::steady_clock;

std::string typedLine(int i) { return "line " + std::to_string(i) + " of the entry"; }

// Once the caller has been shown the next prompt, the line is in the file,
// whatever kills the door afterwards.
TEST(KilledDoor, KeepsEveryAcknowledgedLine) {
  for (int lines : {1, 3, 12}) {
    SCOPED_TRACE(lines);
    DoorOnLine on;
    on.start();
    ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
    startEntry(on.caller);
    std::string expected;
    for (int i = 0; i < lines; ++i) {
      on.caller.send(typedLine(i) + "\r");
      std::string ack = typedLine(i) + "\r" + kEntryLines;
      ASSERT_EQ(on.caller.receive(ack.size()), ack);
      expected += "   " + typedLine(i) + "\r\n";
    }
    on.caller.send("half a line");
    on.door->signal(SIGKILL);
    on.door->wait();
    std::string stored = readFile(on.dir.file("notes"));
    ASSERT_GE(stored.size(), 26u);
    EXPECT_EQ(stored.substr(10, 16), "    GUEST USER\r\n");
    EXPECT_EQ(stored.substr(26), expected);
  }
}

/// A small tmpfs mounted on a fresh folder for as long as it lives.
struct SmallDisk {
  TempDir dir;
  bool mounted = false;
  SmallDisk() {
    mounted = ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") == 0;
    // The working directory is the folder under the mount until it is
    // entered again.
    if (mounted) {
      EXPECT_EQ(::chdir(dir.path().c_str()), 0);
    }
  }
  ~SmallDisk() {
    if (!mounted) return;
    EXPECT_EQ(::chdir("/"), 0);
    ::umount2(dir.path().c_str(), MNT_DETACH);
  }
  /// Fills the disk, then frees `room` bytes of it.
  void fillLeaving(std::size_t room) {
    std::ofstream filler(dir.file("filler"), std::ios::binary);
    std::string block(4096, 'f');
    std::size_t written = 0;
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
           filler.flush()) {
      written += block.size();
    }
    filler.close();
    EXPECT_EQ(::truncate(dir.file("filler").c_str(),
                         static_cast<off_t>(written > room ? written - room : 0)),
              0);
  }
};

TEST(FullDisk, EveryAcknowledgedLineIsStoredAndTheFileEndsInALineEnd) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "this machine cannot mount a tmpfs";
  writeDropFiles(disk.dir);
  disk.fillLeaving(4096);
  PtyCaller caller;
  DoorProcess door(disk.dir.path(), {{"VELDRASK_COM1", caller.linePath()}});
  ASSERT_EQ(caller.receive(kMenu.size()), kMenu);
  startEntry(caller);
  int acknowledged = 0;
  for (int i = 0; i < 400; ++i) {
    caller.send(typedLine(i) + "\r");
    std::string ack = typedLine(i) + "\r" + kEntryLines;
    std::string got = caller.receive(ack.size());
    if (got != ack) {
      // The line that did not fit: the caller is back at the menu.
      EXPECT_EQ(got + caller.receive(typedLine(i).size() + 1 + kMenu.size() - got.size()),
                typedLine(i) + "\r" + kMenu);
      break;
    }
    ++acknowledged;
  }
  ASSERT_GT(acknowledged, 10);
  ASSERT_LT(acknowledged, 400);
  caller.send("d");
  EXPECT_EQ(caller.receive(3), "d\n\r");
  EXPECT_EQ(door.wait(), 0);
  std::string stored = readFile(disk.dir.file("notes"));
  std::string expected;
  for (int i = 0; i < acknowledged; ++i) expected += "   " + typedLine(i) + "\r\n";
  ASSERT_GE(stored.size(), 26u);
  EXPECT_EQ(stored.substr(26), expected);
}

// A FIFO or a device where the drop file should be is refused at once: the
// door neither blocks in opening it nor reads it for ever.
TEST(SpecialFiles, WhereTheDropFileShouldBeAreRefusedAtOnce) {
  for (const char* kind : {"fifo", "zero"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    writeDropFiles(dir);
    ::unlink(dir.file("door.sys").c_str());
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(dir.file("door.sys").c_str(), 0644), 0);
    } else {
      ASSERT_EQ(::symlink("/dev/zero", dir.file("door.sys").c_str()), 0);
    }
    auto start = Clock::now();
    DoorProcess door(dir.path(), {{"VELDRASK_COM1", "/nonexistent"}});
    EXPECT_EQ(door.wait(Millis(3000)), 0);
    EXPECT_LT(Clock::now() - start, Millis(2000));
    EXPECT_EQ(door.output(), fatalReportFor("Path/File access error", "STARTUP ", "0001:0004"));
  }
}

TEST(SpecialFiles, AUserFileThatIsAFifoOnlyBringsTheMenuBack) {
  DoorOnLine on;
  ASSERT_EQ(::mkfifo(on.dir.file("pipe").c_str(), 0644), 0);
  on.start();
  ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
  on.caller.send("a");
  std::string screen = "a\n\r\x0c\rEnter filename to read.\n\r";
  EXPECT_EQ(on.caller.receive(screen.size()), screen);
  on.caller.send("pipe\r");
  EXPECT_EQ(on.caller.receive(5 + kMenu.size()), "pipe\r" + kMenu);
  on.caller.send("d");
  EXPECT_EQ(on.door->wait(), 0);
}

// SIGTERM ends the door at once wherever it is: while the command
// interpreter runs, and while a long line waits for a caller who reads
// nothing. The bounds are loose, for a busy machine, yet below what the door
// took before: 30 s for the interpreter, a second on the stalled line.
/// How long the door takes to end after SIGTERM; it must end with exit 0.
Clock::duration endingAfterSigterm(DoorOnLine& on) {
  auto start = Clock::now();
  on.door->signal(SIGTERM);
  EXPECT_EQ(on.door->wait(Millis(3000)), 0);
  return Clock::now() - start;
}

TEST(Signals, EndTheDoorWhileTheInterpreterRuns) {
  DoorOnLine on;
  writeFile(on.dir.file("slow.sh"), "#!/bin/sh\nexec sleep 30\n");
  ::chmod(on.dir.file("slow.sh").c_str(), 0755);
  on.start({{"COMSPEC", on.dir.dosPath() + "\\slow.sh"}});
  ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
  on.caller.send("c");
  EXPECT_EQ(on.caller.receive(3), "c\n\r");
  std::this_thread::sleep_for(Millis(200));
  EXPECT_LT(endingAfterSigterm(on), Millis(2000));
}

TEST(Signals, EndTheDoorInALongSendToACallerWhoReadsNothing) {
  DoorOnLine on;
  writeFile(on.dir.file("long"), std::string(20000, 'L') + "\r\n");
  on.start();
  ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
  on.caller.send("a");
  on.caller.send("long\r");
  // The caller stops reading; the door fills the line and waits for room.
  std::this_thread::sleep_for(Millis(300));
  EXPECT_LT(endingAfterSigterm(on), Millis(800));
}

TEST(OneDoorPerLine, ASecondDoorOnATakenLineEndsBeforeItSendsAnything) {
  DoorOnLine first;
  first.start();
  ASSERT_EQ(first.caller.receive(kMenu.size()), kMenu);
  TempDir other;
  writeDropFiles(other);
  DoorProcess second(other.path(), {{"VELDRASK_COM1", first.caller.linePath()}});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.output(), fatalReportFor("Device unavailable", "CALLLINE", "0002:0001"));
  EXPECT_EQ(first.caller.receiveQuiet(Millis(200)), "");
  first.caller.send("x");
  EXPECT_EQ(first.caller.receive(3 + kMenu.size()), "x\n\r" + kMenu);
  first.caller.send("d");
  EXPECT_EQ(first.door->wait(), 0);
}

}  // namespace
}  // namespace veldrask::test
