#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "door_fixture.h"
#include "host/serial_port.h"
#include "host/text_file.h"
#include "terminal/name_entry.h"
#include "userinfo/user_info.h"

namespace veldrask::test {
namespace {

const std::string kMenu = menuBytes();
const std::string kContinue = "Hit any key to continue.\r";
const std::string kReadScreen = readScreenBytes();
const std::string kAddScreen = addScreenBytes();
const std::string kEntryLines = entryLinesBytes();

struct NameCase {
  std::string keys;
  std::string echoed;
  std::string name;
  std::string left;  // what stays in the receive buffer
};

TEST(EnterName, Table) {
  const NameCase cases[] = {
      {"\r", "\r", "%", ""},
      {"%\r", "%\r", "%", ""},
      {"%%ab\r", "%%ab\r", "ab", ""},
      {"a%\r", "a%\r", "a%", ""},
      {"%a%\r", "%a%\r", "a%", ""},
      {"ab\bc\r", "ab\bc\r", "ab\bc", ""},
      {"%\b\r", "%\b\r", "\b", ""},
      {"joe\n\r", "joe\n\r", "joe\n", ""},
      {"Joe\r", "Joe\r", "Joe", ""},
      {"a\r\n", "a\r", "a", "\n"},
      {std::string("a\0\x1a\x1b\x7f\r", 6), std::string("a\0\x1a\x1b\x7f\r", 6),
       std::string("a\0\x1a\x1b\x7f", 5), ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    TempDir dir;
    sim::SimPlatform sim;
    Door door(sim);
    openChannel(door.host(), 1, "COM1:2400,N,8", Mode::Random);
    sim.line(1).receive(c.keys);
    Text name(door.store(), "an older name");
    enterName(door.host(), name);
    EXPECT_EQ(name, std::string_view(c.name));
    door.host().serveWithoutBlocking();
    EXPECT_EQ(sim.line(1).sent, c.echoed);
    std::string left;
    while (!door.host().port(1).activeLink()->receive.empty()) {
      left.push_back(static_cast<char>(door.host().port(1).receiveByte(door.host())));
    }
    EXPECT_EQ(left, c.left);
  }
}

std::string numberedLines(int count) {
  std::string lines;
  for (int i = 1; i <= count; ++i) lines.append("L").append(std::to_string(i)).append("\r\n");
  return lines;
}

/// What the caller receives while a file of `count` numbered lines is shown.
std::string shownLines(int count) {
  std::string shown;
  for (int i = 1; i <= count; ++i) {
    shown.append("L").append(std::to_string(i)).append("\n\r");
    if (i == count || i % 23 == 0) shown += kContinue;
  }
  return shown;
}

using ReadRun = DoorRun;

TEST_F(ReadRun, PagesWithTheContinuePromptEvery23LinesAndAfterTheLast) {
  for (int count : {1, 23, 24, 46}) {
    SCOPED_TRACE(count);
    TempDir here;
    writeDropFiles(here);
    writeFile(here.file("notes"), numberedLines(count));
    sim::SimPlatform fresh;
    fresh.callerTypes("a");
    fresh.callerTypes("notes\r");
    int prompts = count / 23 + (count % 23 != 0 ? 1 : 0);
    for (int i = 0; i < prompts; ++i) fresh.callerTypes("*");
    fresh.callerTypes("d");
    std::uint64_t start = fresh.nowTick();
    EXPECT_EQ(runDoor(fresh, kUserInfoActions), 0);
    EXPECT_EQ(fresh.line(1).sent,
              kMenu + "a\n\r" + kReadScreen + "notes\r" + shownLines(count) + kMenu + "d\n\r");
    // A one-second pause follows every line shown.
    EXPECT_EQ(fresh.nowTick() - start, 18u * static_cast<unsigned>(count));
    EXPECT_EQ(readFile(here.file("notes")), numberedLines(count));
  }
}

// A caller who hangs up during Read with keys typed ahead: nobody reads
// what the door sends, so nothing is paced. The keys are still taken (each
// ends a page's wait) and the door ends at the wait that finds none left.
TEST_F(ReadRun, AHangUpWithKeysTypedAheadPagesNothing) {
  writeFile(dir.file("notes"), numberedLines(60));
  sim.callerTypes("a");
  std::uint64_t start = 0;
  sim.whenIdle([&] {
    line.receive("notes\r");
    start = sim.nowTick();
    // In the middle of the first line's pause.
    sim.atTick(start + 5, [&] {
      line.receive("xyz");
      line.hungUp = true;
    });
  });
  EXPECT_EQ(run(), 0);
  // The pause that had begun ends with the hang-up; no other is made.
  EXPECT_EQ(sim.nowTick() - start, 5u);
  EXPECT_EQ(sim.console, "COM1:2400,N,8\r\n");
  EXPECT_FALSE(line.open);
}

TEST_F(ReadRun, ANewNameCreatesAnEmptyFileAndTheMenuComesBackAtOnce) {
  types({"a", "Newbie\r", "d"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + "a\n\r" + kReadScreen + "Newbie\r" + kMenu + "d\n\r");
  EXPECT_EQ(readFile(dir.file("newbie")), "");
}

// Each entry starts from an empty name: the name typed before gives its
// room in the text store back at once, so a second long name fits as the
// first did (held until the new one was finished, it left room for one of
// little more than half its length).
TEST_F(ReadRun, ASecondLongNameFitsAsTheFirstDid) {
  std::string first(25000, 'x');
  std::string second(25000, 'y');
  // In runs the receive buffer takes, as a caller's terminal sends them.
  for (const std::string* name : {&first, &second}) {
    types({"a"});
    for (std::size_t at = 0; at < name->size(); at += 500) sim.callerTypes(name->substr(at, 500));
    types({"\r"});
  }
  types({"d"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + "a\n\r" + kReadScreen + first + "\r" + kMenu + "a\n\r" +
                           kReadScreen + second + "\r" + kMenu + "d\n\r");
  EXPECT_EQ(sim.console, "COM1:2400,N,8\r\n");
}

TEST_F(ReadRun, CarriageReturnFirstReadsTheFileNamedPercent) {
  types({"a", "\r", "d"});
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(fileExists(dir.file("%")));
}

TEST_F(ReadRun, ATerminalSendingCrLfEndsTheFirstPagePauseAtOnce) {
  writeFile(dir.file("notes"), "only\r\n");
  types({"a", "notes\r\n", "d"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + "a\n\r" + kReadScreen + "notes\ronly\n\r" + kContinue + kMenu +
                           "d\n\r");
}

// The working directory lies in a folder of its own, beside a folder
// "sub" of it, so that every name here would reach a file were it let
// through.
TEST_F(ReadRun, NamesReachingOutsideTheWorkingDirectoryCreateNothing) {
  for (const char* action : {"a", "b"}) {
    for (const char* name :
         {"../escaped\r", "sub/x\r", "..\\escaped\r", "sub\\x\r", "c:x\r", "/tmp/x\r"}) {
      SCOPED_TRACE(std::string(action) + name);
      TempDir outer(false);
      TempDir here(true, outer.path());
      ASSERT_EQ(::mkdir(here.file("sub").c_str(), 0755), 0);
      writeDropFiles(here);
      sim::SimPlatform fresh;
      for (const char* keys : {action, name, "d"}) fresh.callerTypes(keys);
      EXPECT_EQ(runDoor(fresh, kUserInfoActions), 0);
      EXPECT_EQ(folderEntries(here.path()),
                (std::vector<std::string>{"door.sys", "sub", "sysfil.loc"}));
      EXPECT_EQ(folderEntries(here.file("sub")), std::vector<std::string>{});
      EXPECT_EQ(folderEntries(outer.path()).size(), 1u);
      EXPECT_TRUE(fresh.line(1).sent.ends_with(kMenu + "d\n\r"));
      EXPECT_EQ(fresh.console, "COM1:2400,N,8\r\n");
    }
  }
}

// A caller whose keys keep coming does not hold up a Break at the console:
// the name entry looks at the local keyboard before every step.
TEST_F(ReadRun, ABreakDuringAFloodedNameEndsTheDoorAtOnce) {
  types({"b"});
  sim.whenIdle([&] {
    line.receive(std::string(400, 'x'));
    sim.pressLocalKeys("\x03");
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + "b\n\r" + kAddScreen);
  EXPECT_EQ(sim.console, "COM1:2400,N,8\r\n*Break*");
  EXPECT_FALSE(line.open);
}

/// `sysfil.loc` naming the working directory, spelled another way.
std::string respelled(const TempDir& dir, const std::string& how) {
  std::string dos = dir.dosPath();
  if (how == "linux") return dir.path();
  for (std::size_t i = 0; i < dos.size(); ++i) {
    bool upper = how == "upper" || i % 2 == 0;
    dos[i] = static_cast<char>(upper ? std::toupper(dos[i]) : std::tolower(dos[i]));
  }
  return dos;
}

// However sysfil.loc spells the folder, the drop file open on channel 9 is
// the same file, and a caller can neither read nor append to it.
TEST_F(ReadRun, TheDropFileIsNeverOpenedForACaller) {
  for (const char* how : {"mixed", "upper", "linux"}) {
    for (const char* action : {"a", "b"}) {
      SCOPED_TRACE(std::string(how) + " " + action);
      TempDir here;
      writeDropFiles(here);
      writeFile(here.file("sysfil.loc"), respelled(here, how) + "\r\n");
      std::string drop = readFile(here.file("door.sys"));
      sim::SimPlatform fresh;
      for (const char* keys : {action, "DOOR.SYS\r", "d"}) fresh.callerTypes(keys);
      EXPECT_EQ(runDoor(fresh, kUserInfoActions), 0);
      EXPECT_EQ(readFile(here.file("door.sys")), drop);
      std::string screen = std::string(action) == "a" ? kReadScreen : kAddScreen;
      EXPECT_EQ(fresh.line(1).sent,
                kMenu + action + "\n\r" + screen + "DOOR.SYS\r" + kMenu + "d\n\r");
      EXPECT_EQ(fresh.console, "COM1:2400,N,8\r\n");
    }
  }
}

using AddRun = DoorRun;

const std::string kHeader = "07-04-1996    GUEST USER\r\n";

TEST_F(AddRun, TheEntryByteForByte) {
  types({"b", "notes\r", "Hi\r", "*", "d"});
  EXPECT_EQ(run(), 0);
  std::string entry = readFile(dir.file("notes"));
  EXPECT_EQ(entry, kHeader + "   Hi\r\n \r\n");
  EXPECT_EQ(entry.size(), 36u);
  EXPECT_EQ(line.sent, kMenu + "b\n\r" + kAddScreen + "notes\r" + kEntryLines + "Hi\r" +
                           kEntryLines + "*" + kMenu + "d\n\r");
}

struct EntryCase {
  std::string keys;
  std::string stored;
};

TEST_F(AddRun, EntryTable) {
  const EntryCase cases[] = {
      {"*", kHeader + " \r\n"},
      {"abc*", kHeader + " \r\n"},
      {"\r*", kHeader + "   \r\n \r\n"},
      {"a\bb\r*", kHeader + "   a\bb\r\n \r\n"},
      {"a\x7f\x1b\n\r*", kHeader + "   a\x7f\x1b\n\r\n \r\n"},
      {"one\rtwo*", kHeader + "   one\r\n \r\n"},
      {"a\x1a" "b\r*", kHeader + "   ab\r\n \r\n"},
      {std::string(100, 'w') + "\r*", kHeader + "   " + std::string(100, 'w') + "\r\n \r\n"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    TempDir here;
    writeDropFiles(here);
    sim::SimPlatform fresh;
    for (const std::string& keys : {std::string("b"), std::string("notes\r"), c.keys,
                                    std::string("d")}) {
      fresh.callerTypes(keys);
    }
    EXPECT_EQ(runDoor(fresh, kUserInfoActions), 0);
    EXPECT_EQ(readFile(here.file("notes")), c.stored);
  }
}

// A paste is taken a run of bytes at a time. What the caller sees, what
// the file holds and where an error ends the line are those of the same
// keys typed one at a time: each case runs both ways. The long lines run
// out of string space, or past a text's length, somewhere inside a run.
TEST(AddRuns, APasteIsTakenAsTheSameKeysTypedOneByOne) {
  const std::string kLong = std::string(31000, 'x') + "\r";
  const std::vector<std::string> cases = {
      "one\rtwo\rthree\r*",
      "abc*def\r*",
      std::string("a\x1a" "b\x1a\r*"),
      std::string("\r\r\0\x7f\r*", 6),
      "done\r" + kLong,
      std::string(200, 'w') + "\r" + std::string(29990, 'y') + "*",
  };
  for (const std::string& keys : cases) {
    SCOPED_TRACE(keys.size() > 40 ? testing::PrintToString(keys.size()) : keys);
    struct Outcome {
      int ended;
      std::string sent;
      std::string stored;
      std::string console;
    };
    auto play = [&](std::size_t chunk) {
      TempDir here;
      writeDropFiles(here);
      sim::SimPlatform sim;
      sim.callerTypes("b");
      sim.callerTypes("notes\r");
      // A chunk arrives whole each time the door waits: 500 bytes fit the
      // receive buffer.
      for (std::size_t at = 0; at < keys.size(); at += chunk) sim.callerTypes(keys.substr(at, chunk));
      sim.callerTypes("d");
      int ended = -1;
      try {
        ended = runDoor(sim, kUserInfoActions);
      } catch (const sim::Idle&) {
      }
      return Outcome{ended, sim.line(1).sent,
                     fileExists(here.file("notes")) ? readFile(here.file("notes")) : "",
                     sim.console};
    };
    Outcome oneByOne = play(1);
    Outcome inRuns = play(500);
    EXPECT_EQ(inRuns.ended, oneByOne.ended);
    EXPECT_EQ(inRuns.sent, oneByOne.sent);
    EXPECT_EQ(inRuns.stored, oneByOne.stored);
    EXPECT_EQ(inRuns.console, oneByOne.console);
  }
}

TEST_F(AddRun, TwoAddsAppendAndLeaveTheFirstEntryAlone) {
  sim.date = {2026, 12, 22};
  types({"b", "notes\r", "first\r*"});
  sim.whenIdle([&] { sim.date = {2027, 1, 2}; line.receive("b"); });
  types({"NOTES\r", "second\r*", "d"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(readFile(dir.file("notes")),
            "12-22-2026    GUEST USER\r\n   first\r\n \r\n"
            "01-02-2027    GUEST USER\r\n   second\r\n \r\n");
}

TEST_F(AddRun, ALineTooLongForTheTextStoreKeepsTheCompletedLines) {
  types({"b", "notes\r", "done\r"});
  for (int i = 0; i < 70; ++i) sim.callerTypes(std::string(500, 'x'));
  EXPECT_EQ(run(), -1);
  // The 14 was trapped: the menu is back, channel 3 still open, and every
  // completed line already in the file.
  EXPECT_TRUE(line.sent.ends_with(kMenu));
  EXPECT_EQ(readFile(dir.file("notes")), kHeader + "   done\r\n");
}

TEST_F(AddRun, TheCompletedLinesReachTheFileWhenTheDoorQuits) {
  types({"b", "notes\r", "done\r"});
  for (int i = 0; i < 70; ++i) sim.callerTypes(std::string(500, 'x'));
  types({"d"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(readFile(dir.file("notes")), kHeader + "   done\r\n");
}

// A line is in the file, by one write, before the caller is shown the next
// prompt: a door killed then loses nothing the caller saw accepted.
TEST_F(AddRun, EachAcceptedLineIsOnDiskBeforeTheNextPrompt) {
  types({"b", "notes\r", "one\r"});
  std::string seen;
  int writes = 0;
  sim.whenIdle([&] {
    seen = readFile(dir.file("notes"));
    writes = sim.fileWrites;
    line.receive("two\r");
  });
  sim.whenIdle([&] {
    EXPECT_EQ(readFile(dir.file("notes")), seen + "   two\r\n");
    EXPECT_EQ(sim.fileWrites, writes + 1);
    line.receive("*d");
  });
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(seen, kHeader + "   one\r\n");
  EXPECT_NE(line.sent.find("two\r" + kEntryLines + "*"), std::string::npos);
}

// Every ruler that tells the caller a line was taken leaves only after
// a flush that found that line in the file: a power cut between the two
// loses nothing the caller saw accepted. Typed lines are flushed one by
// one; the lines of one read are flushed together, once.
TEST(AddFlushes, EachRulerFollowsTheFlushOfTheLinesBeforeIt) {
  struct FlushCase {
    std::string name;
    std::vector<std::string> reads;  // each arrives whole when the door waits
    int lines;
    int flushes;
  };
  const FlushCase cases[] = {
      {"typed", {"one\r", "two\r", "three\r"}, 3, 3},
      {"pasted", {"one\rtwo\rthree\r"}, 3, 1},
      {"pasted twice", {"a\rb\rc\rd\r", "e\rf\r"}, 6, 2},
      {"forty pasted", {std::string(40 * 4, 'x')}, 0, 0},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    writeDropFiles(here);
    sim::SimPlatform sim;
    sim.date = {1996, 7, 4};
    struct Flush {
      std::size_t sentBefore;
      std::string file;
    };
    std::vector<Flush> flushes;
    sim.onFileSync = [&] { flushes.push_back({sim.line(1).sent.size(), readFile(here.file("notes"))}); };
    for (const char* keys : {"b", "notes\r"}) sim.callerTypes(keys);
    for (const std::string& read : c.reads) sim.callerTypes(read);
    for (const char* keys : {"\r", "*d"}) sim.callerTypes(keys);
    EXPECT_EQ(runDoor(sim, kUserInfoActions), 0);
    const std::string& sent = sim.line(1).sent;
    std::string stored = readFile(here.file("notes"));
    // The n-th ruler after the first tells of the n-th stored line.
    std::size_t ruler = sent.find(kEntryLines);
    std::size_t lineEnd = stored.find("\r\n");
    int told = 0;
    while ((ruler = sent.find(kEntryLines, ruler + 1)) != std::string::npos) {
      lineEnd = stored.find("\r\n", lineEnd + 2);
      ASSERT_NE(lineEnd, std::string::npos);
      std::string upTo = stored.substr(0, lineEnd + 2);
      bool flushedFirst = std::any_of(flushes.begin(), flushes.end(), [&](const Flush& f) {
        return f.sentBefore <= ruler && f.file.starts_with(upTo);
      });
      EXPECT_TRUE(flushedFirst) << "ruler " << told + 1 << " left before its line was flushed";
      ++told;
    }
    // The header before the first ruler, one more line typed alone, and
    // the close at the end line come with every case.
    EXPECT_EQ(told, c.lines + 1);
    EXPECT_EQ(static_cast<int>(flushes.size()), c.flushes + 3);
  }
}

// A line whose flush fails was never taken: the caller sees what was echoed
// before it was written and then the menu, as the trap shows any error, and
// nothing sent after it (the prompt and the ruler that say it was stored),
// however it was typed.
TEST(AddFlushes, ALineWhoseFlushFailsIsNeverShownAsTaken) {
  struct FailedFlushCase {
    std::string name;
    std::vector<std::string> reads;  // each arrives whole when the door waits, the last
                                     // before the flush that fails
    int failing;                     // that flush, counted from 1
    std::string shown;               // what the caller sees between the name and the menu
  };
  const FailedFlushCase cases[] = {
      {"the header's", {}, 1, ""},
      {"a typed line's", {"one\r"}, 2, kEntryLines + "one\r"},
      {"the later typed line's", {"one\r", "two\r"}, 3, kEntryLines + "one\r" + kEntryLines + "two\r"},
      {"a paste's", {"one\rtwo\rthree\r"}, 2, kEntryLines + "one\r"},
      {"a paste's after a typed line", {"one\r", "two\rthree\r"}, 3,
       kEntryLines + "one\r" + kEntryLines + "two\r"},
  };
  for (const FailedFlushCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    writeDropFiles(here);
    sim::SimPlatform sim;
    sim.failingSyncs = {c.failing};
    for (const char* keys : {"b", "notes\r"}) sim.callerTypes(keys);
    for (const std::string& read : c.reads) sim.callerTypes(read);
    sim.callerTypes("d");
    EXPECT_EQ(runDoor(sim, kUserInfoActions), 0);
    EXPECT_EQ(sim.line(1).sent, kMenu + "b\n\r" + addScreenBytes() + "notes\r" + c.shown + kMenu +
                                    "d\n\r");
    EXPECT_TRUE(std::any_of(sim.events.begin(), sim.events.end(), [](const std::string& event) {
      return event.find("caught, back at the menu: Disk-media error") != std::string::npos;
    })) << testing::PrintToString(sim.events);
  }
}

// A trapped error ends the entry: its file is free for other nodes at once,
// though its channel stays open as the error left it.
TEST_F(AddRun, ATrappedErrorLetsGoOfTheFilesLock) {
  types({"b", "notes\r", "done\r"});
  for (int i = 0; i < 70; ++i) sim.callerTypes(std::string(500, 'x'));
  bool freeAtTheMenu = false;
  sim.whenIdle([&] {
    int fd = ::open(dir.file("notes").c_str(), O_RDWR | O_CLOEXEC);
    freeAtTheMenu = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    line.receive("d");
  });
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(line.sent.ends_with(kMenu + "d\n\r"));
  EXPECT_TRUE(freeAtTheMenu);
  EXPECT_EQ(readFile(dir.file("notes")), kHeader + "   done\r\n");
}

// Another node holds the file: the Add is refused once the lock has not
// come for 2 seconds, and the rest of what the caller was typing is
// dropped with it, so that none of it runs as a menu choice ("B" would
// start an Add and the keys after it name a file).
TEST_F(AddRun, KeysTypedAheadOfARefusedAddAreNoMenuChoices) {
  writeFile(dir.file("notes"), "");
  OtherNodeHoldsTheFile otherNode(dir.file("notes"));
  types({"b", "notes\rBefore th.e user", "d"});
  EXPECT_EQ(run(), 0);
  otherNode.letGo();
  EXPECT_EQ(line.sent, kMenu + "b\n\r" + kAddScreen + "notes\r" + kMenu + "d\n\r");
  EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"door.sys", "notes", "sysfil.loc"}));
  EXPECT_EQ(readFile(dir.file("notes")), "");
}

// What one call may store is bounded as a full disk bounds it: the line
// that would go past the bound is not written, its caller is back at the
// menu without its ruler, and the file ends with the last line that fit.
// The rest of the paste, still coming a tick apart, is dropped: it would
// run as menu choices, each drawing the menu again.
TEST_F(AddRun, ACallStoresNoMoreThanTheSysopLetsIt) {
  // The header (26 bytes) and two lines of 19 fit; a third does not.
  sim.storeLimit = 26 + 2 * 19 + 10;
  types({"b", "notes\r", "line 0 of many\r", "line 1 of many\r"});
  sim.whenIdle([&] {
    line.receive("line 2 of many\rline 3 of many\r");
    for (std::uint64_t tick = 1; tick <= 5; ++tick) {
      sim.atTick(sim.nowTick() + tick, [&] { line.receive("bbbb\r"); });
    }
  });
  types({"d"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(readFile(dir.file("notes")), kHeader + "   line 0 of many\r\n   line 1 of many\r\n");
  EXPECT_TRUE(line.sent.ends_with("line 1 of many\r" + kEntryLines + "line 2 of many\r" + kMenu +
                                  "d\n\r"))
      << line.sent;
}

// No Add begins where the disk has no more free than its reserve for the
// entries under way: the caller is back at the menu, and no file is made.
TEST_F(AddRun, NoAddBeginsOnADiskDownToItsReserve) {
  for (std::uint64_t free : {std::uint64_t{0}, std::uint64_t{16 * 1024 * 1024 - 1}}) {
    SCOPED_TRACE(free);
    TempDir here;
    writeDropFiles(here);
    sim::SimPlatform fresh;
    fresh.storeReserve = 16 * 1024 * 1024;
    fresh.diskFree = free;
    for (const char* keys : {"b", "notes\r", "d"}) fresh.callerTypes(keys);
    EXPECT_EQ(runDoor(fresh, kUserInfoActions), 0);
    EXPECT_EQ(fresh.line(1).sent, kMenu + "b\n\r" + kAddScreen + "notes\r" + kMenu + "d\n\r");
    EXPECT_FALSE(fileExists(here.file("notes")));
  }
  sim.storeReserve = 16 * 1024 * 1024;
  sim.diskFree = 16 * 1024 * 1024;
  types({"b", "notes\r", "*d"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(readFile(dir.file("notes")), kHeader + " \r\n");
}

struct FailedWriteCase {
  HostStatus failure;
  std::string after;    // what the next Add leaves in the file
  std::string console;  // what the operator saw
};

// A write that fails in the middle of a line, on a full disk or a failing
// one: the file ends with the last whole line and the caller is back at the
// menu. A full disk closed the channel, so the next Add starts an entry on a
// line of its own; a failing disk left it open, and the next Add ends the
// door with 55, the file still whole.
TEST_F(AddRun, AFailedWriteLeavesNoTornLine) {
  const FailedWriteCase cases[] = {
      {HostStatus::DiskFull, kHeader + "   after\r\n \r\n", "COM1:2400,N,8\r\n"},
      {HostStatus::IoError, "",
       "COM1:2400,N,8\r\n" + fatalReportFor("File already open", "ADDINFO ", "0005:0004")},
  };
  for (const FailedWriteCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failure));
    TempDir here;
    writeDropFiles(here);
    sim::SimPlatform fresh;
    fresh.date = sim.date;
    fresh.diskFailure = c.failure;
    sim::SimLine& caller = fresh.line(1);
    for (const char* keys : {"b", "notes\r"}) fresh.callerTypes(keys);
    // Room for two stored lines of 19 bytes and 7 bytes of the third.
    fresh.whenIdle([&] { fresh.diskRoom = 2 * 19 + 7; });
    for (int i = 0; i < 3; ++i) fresh.callerTypes("line " + std::to_string(i) + " of many\r");
    fresh.whenIdle([&] {
      fresh.diskRoom.reset();
      caller.receive("bnotes\rafter\r*d");
    });
    EXPECT_EQ(runDoor(fresh, kUserInfoActions), 0);
    EXPECT_EQ(readFile(here.file("notes")),
              kHeader + "   line 0 of many\r\n   line 1 of many\r\n" + c.after);
    EXPECT_NE(caller.sent.find("line 2 of many\r" + kMenu + "b\n\r"), std::string::npos);
    EXPECT_EQ(fresh.console, c.console);
  }
}

// An error trapped while a pasted line waited for its flush: the trap puts
// the line on the disk, so nothing is held back afterwards for keys the
// caller typed ahead. Read then shows its lines a second apart, not all at
// once when the typed-ahead key is taken.
TEST_F(AddRun, ATrappedErrorLeavesNoScreenHeldForAFlush) {
  writeFile(dir.file("five"), "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\n");
  sim.diskFailure = HostStatus::IoError;
  types({"b", "notes\r"});
  // The screens are looked at every tick from the paste on.
  std::map<std::string, std::uint64_t> firstSeen;
  auto lookEveryTick = [&] {
    for (std::uint64_t tick = sim.nowTick(), last = tick + 300; tick < last; ++tick) {
      sim.atTick(tick, [&, tick] {
        for (const char* shown : {"l1\n\r", "l5\n\r", kContinue.c_str()}) {
          if (line.sent.find(shown) != std::string::npos) firstSeen.emplace(shown, tick);
        }
      });
    }
  };
  // Room for the line "one" and part of "two", which fails the disk.
  sim.whenIdle([&] {
    sim.diskRoom = 8;
    line.receive("one\rtwo\rafive\rk");
    lookEveryTick();
  });
  types({"d"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(readFile(dir.file("notes")), kHeader + "   one\r\n");
  ASSERT_EQ(firstSeen.size(), 3u) << line.sent;
  // Four pauses of a second lie between the first line and the fifth.
  EXPECT_GE(firstSeen["l5\n\r"] - firstSeen["l1\n\r"], 4 * 18u);
  EXPECT_GE(firstSeen[kContinue] - firstSeen["l1\n\r"], 4 * 18u);
}

using ListRun = DoorRun;

TEST_F(ListRun, ShowsTheListingLineByLine) {
  sim.launcher = [&](std::string_view, bool, const std::vector<std::string>& arguments) {
    EXPECT_EQ(arguments, (std::vector<std::string>{"/C", "dir *.* > userid.lst"}));
    writeFile(dir.file("userid.lst"), "one\r\ntwo\r\nthree\r\n");
    return LaunchStatus::Ran;
  };
  types({"c", "d"});
  std::uint64_t start = sim.nowTick();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + "c\n\rone\n\rtwo\n\rthree\n\r" + kMenu + "d\n\r");
  EXPECT_EQ(sim.nowTick() - start, 3u * 18u);
  EXPECT_TRUE(sim.launches[0].hostDefault);
}

// A request to end, a hang-up or a Break that came while the interpreter
// ran (or was starting) ends the door as soon as the interpreter is gone:
// nothing of a listing, least of all an older call's, is shown first.
TEST_F(ListRun, AnEndingAskedWhileTheInterpreterRunsEndsTheDoorAtOnce) {
  struct RunEnding {
    std::string name;
    std::function<void(sim::SimPlatform&)> ask;
    std::string console;  // how the console's text begins
  };
  const RunEnding endings[] = {
      {"the host asks", [](sim::SimPlatform& s) { s.raiseTerminate(); }, "COM1:2400,N,8\r\n"},
      {"a hang-up", [](sim::SimPlatform& s) { s.raiseTerminate(EndCause::HungUp); },
       "COM1:2400,N,8\r\n"},
      {"a Break", [](sim::SimPlatform& s) { s.raiseInterrupt(); }, "COM1:2400,N,8\r\n*Break*"},
  };
  for (const RunEnding& ending : endings) {
    SCOPED_TRACE(ending.name);
    TempDir here;
    writeDropFiles(here);
    writeFile(here.file("userid.lst"), "an older call's listing\r\n");
    sim::SimPlatform fresh;
    fresh.launcher = [&](std::string_view, bool, const std::vector<std::string>&) {
      ending.ask(fresh);
      return LaunchStatus::Ran;
    };
    fresh.callerTypes("c");
    fresh.pressLocalKeysOnceShown("*Break*", " ");
    std::uint64_t start = fresh.nowTick();
    EXPECT_EQ(runDoor(fresh, kUserInfoActions), 0);
    EXPECT_EQ(fresh.line(1).sent, kMenu + "c\n\r");
    EXPECT_LE(fresh.nowTick() - start, 1u);
    EXPECT_TRUE(fresh.console.starts_with(ending.console)) << fresh.console;
  }
}

TEST_F(ListRun, AnErrorInListThenListAgainEndsTheDoor) {
  // An empty listing: 62 on the first read, trapped, with channel 4 left open.
  sim.launcher = [&](std::string_view, bool, const std::vector<std::string>&) {
    writeFile(dir.file("userid.lst"), "");
    return LaunchStatus::Ran;
  };
  types({"c", "c"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + "c\n\r" + kMenu + "c\n\r");
  EXPECT_EQ(sim.launches.size(), 2u);
  EXPECT_EQ(sim.console,
            "COM1:2400,N,8\r\n" + fatalReportFor("File already open", "LISTFILE", "0006:0002"));
  EXPECT_FALSE(line.open);
}

TEST_F(ListRun, ACompleteAddInBetweenClosesTheListingChannel) {
  int runs = 0;
  sim.launcher = [&](std::string_view, bool, const std::vector<std::string>&) {
    writeFile(dir.file("userid.lst"), ++runs == 1 ? "" : "listed\r\n");
    return LaunchStatus::Ran;
  };
  types({"c", "b", "notes\r", "*", "c", "d"});
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(line.sent.ends_with("*" + kMenu + "c\n\rlisted\n\r" + kMenu + "d\n\r"));
  EXPECT_EQ(sim.console, "COM1:2400,N,8\r\n");
}

TEST_F(ListRun, KeysTypedBeforeTheInterpreterRunsAreLost) {
  sim.launcher = [&](std::string_view, bool, const std::vector<std::string>&) {
    writeFile(dir.file("userid.lst"), "x\r\n");
    return LaunchStatus::Ran;
  };
  types({"ca", "d"});
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line.sent, kMenu + "c\n\rx\n\r" + kMenu + "d\n\r");
}

}  // namespace
}  // namespace veldrask::test
