// A caller on the real line adds an entry, reads it back and lists the
// working directory; every byte is compared. The door's one-second pauses
// run on the real clock here, so the files are kept short.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <thread>

#include "door_fixture.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

const std::string kMenu = menuBytes();
const std::string kEntryLines = entryLinesBytes();

TEST(UserInfoOnTheLine, AddThenReadThenList) {
  TempDir dir;
  writeDropFiles(dir);
  PtyCaller caller;
  DoorProcess door(dir.path(), {{"VELDRASK_COM1", caller.linePath()}});
  ASSERT_EQ(caller.receive(kMenu.size()), kMenu);

  caller.send("b");
  std::string addScreen =
      "b\n\r\x0c\rEnter Filename to save. (USE FIRST 11 CHARACTERS OF USERID)\n\r";
  EXPECT_EQ(caller.receive(addScreen.size()), addScreen);
  caller.send("JOHNSMITH12\r");
  std::string named = "JOHNSMITH12\r" + kEntryLines;
  EXPECT_EQ(caller.receive(named.size()), named);
  caller.send("Hi\r");
  EXPECT_EQ(caller.receive(3 + kEntryLines.size()), "Hi\r" + kEntryLines);
  caller.send("*");
  EXPECT_EQ(caller.receive(1 + kMenu.size()), "*" + kMenu);

  std::string stored = readFile(dir.file("johnsmit.h12"));
  ASSERT_EQ(stored.size(), 36u);
  EXPECT_EQ(stored.substr(10), "    GUEST USER\r\n   Hi\r\n \r\n");

  caller.send("a");
  std::string readScreen = "a\n\r\x0c\rEnter filename to read.\n\r";
  EXPECT_EQ(caller.receive(readScreen.size()), readScreen);
  caller.send("johnsmith12\r");
  std::string shown = "johnsmith12\r" + stored.substr(0, 24) + "\n\r   Hi\n\r \n\r" +
                      "Hit any key to continue.\r";
  EXPECT_EQ(caller.receive(shown.size(), Millis(8000)), shown);
  caller.send("x");
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);

  caller.send("c");
  std::string listed = caller.receiveUntil(kMenu, Millis(20000));
  EXPECT_TRUE(listed.starts_with("c\n\r Volume in drive C has no label\n\r")) << listed;
  EXPECT_NE(listed.find("\n\rjohnsmit.h12"), std::string::npos);
  EXPECT_NE(listed.find("\n\ruserid.lst"), std::string::npos);
  EXPECT_TRUE(listed.ends_with(" dir(s)\n\r" + kMenu));

  caller.send("d");
  EXPECT_EQ(caller.receive(3), "d\n\r");
  EXPECT_TRUE(caller.seesHangUp());
  EXPECT_EQ(door.wait(), 0);
  EXPECT_EQ(door.output(), "COM1:2400,N,8\r\n");
}

// In a large folder the door reads the names ahead while the caller sits at
// the menu. A new name is then made without a read of the folder, and a
// file another node makes afterwards is still the one a name reaches: here
// by its cut, so the caller's entry goes on after what is already there.
TEST(UserInfoOnTheLine, ALargeFolderReadAheadStillFindsAFileMadeSince) {
  TempDir dir;
  writeDropFiles(dir);
  for (int i = 0; i < 2000; ++i) writeFile(dir.file("user" + std::to_string(i) + ".txt"), "x\r\n");
  ASSERT_TRUE(ageFolder(dir.path()));
  PtyCaller caller;
  DoorProcess door(dir.path(), {{"VELDRASK_COM1", caller.linePath()}});
  ASSERT_EQ(caller.receive(kMenu.size()), kMenu);
  // Time to read the folder ahead; the answers below hold either way.
  std::this_thread::sleep_for(Millis(300));
  auto add = [&](const std::string& name) {
    caller.send("b");
    caller.receiveUntil("USERID)\n\r");
    caller.send(name + "\r");
    EXPECT_EQ(caller.receive(name.size() + 1 + kEntryLines.size()), name + "\r" + kEntryLines);
    caller.send("Hi\r*");
    caller.receiveUntil(kMenu);
  };
  add("NEWCOMER");
  writeFile(dir.file("JohnSmith123"), "made by another node\r\n");
  add("JOHNSMITH12");
  caller.send("d");
  EXPECT_EQ(door.wait(), 0);
  EXPECT_EQ(readFile(dir.file("newcomer")).substr(10), "    GUEST USER\r\n   Hi\r\n \r\n");
  std::string stored = readFile(dir.file("JohnSmith123"));
  ASSERT_TRUE(stored.starts_with("made by another node\r\n")) << stored;
  EXPECT_EQ(stored.substr(22 + 10), "    GUEST USER\r\n   Hi\r\n \r\n");
  EXPECT_FALSE(fileExists(dir.file("johnsmit.h12")));
}

// A power cut or a killed writer left the file ending inside a line. The
// next entry still starts a line of its own, the old bytes stay as they
// were, and Read shows the torn line as the line it is.
TEST(UserInfoOnTheLine, AnEntryAfterATornTailStartsALineOfItsOwn) {
  TempDir dir;
  writeDropFiles(dir);
  const std::string old = "01-01-2026    BOB EARLIER\r\n   whole\r\n \r\n   half a li";
  writeFile(dir.file("notes"), old);
  PtyCaller caller;
  DoorProcess door(dir.path(), {{"VELDRASK_COM1", caller.linePath()}});
  ASSERT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("b");
  caller.receiveUntil("USERID)\n\r");
  caller.send("notes\r");
  EXPECT_EQ(caller.receive(6 + kEntryLines.size()), "notes\r" + kEntryLines);
  caller.send("Hi\r*");
  EXPECT_EQ(caller.receive(4 + kEntryLines.size() + kMenu.size()), "Hi\r" + kEntryLines + "*" + kMenu);
  std::string stored = readFile(dir.file("notes"));
  ASSERT_TRUE(stored.starts_with(old + "\r\n")) << stored;
  std::string entry = stored.substr(old.size() + 2);
  EXPECT_EQ(entry.substr(10), "    GUEST USER\r\n   Hi\r\n \r\n");

  caller.send("a");
  caller.receiveUntil("Enter filename to read.\n\r");
  caller.send("notes\r");
  std::string shown = "notes\r01-01-2026    BOB EARLIER\n\r   whole\n\r \n\r   half a li\n\r" +
                      entry.substr(0, 24) + "\n\r   Hi\n\r \n\rHit any key to continue.\r";
  EXPECT_EQ(caller.receive(shown.size(), Millis(8000)), shown);
  caller.send("x");
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("d");
  EXPECT_EQ(door.wait(), 0);
}

// The door's folder on a filesystem whose times are whole seconds, read
// ahead while the caller sits at the menu. The sysop makes "Notes" in the
// same second as the folder's last change, after the door could have read
// it: the caller's Add to "notes" still goes to the sysop's file, and no
// second file is made beside it.
TEST(UserInfoOnTheLine, AFolderOfWholeSecondTimesStillFindsAFileMadeInTheSameSecond) {
  TempDir dir;
  writeDropFiles(dir);
  WholeSecondMount coarse(dir.file("coarse"));
  if (!coarse.mounted) GTEST_SKIP() << coarse.why;
  std::string here = dir.file("coarse");
  writeFile(here + "/sysfil.loc", readFile(dir.file("sysfil.loc")));
  for (int i = 0; i < 1000; ++i) writeFile(here + "/user" + std::to_string(i), "x\r\n");
  PtyCaller caller;
  DoorProcess door(here, {{"VELDRASK_COM1", caller.linePath()}});
  ASSERT_EQ(caller.receive(kMenu.size()), kMenu);
  ASSERT_TRUE(changedEarlyInASecond(here, 100'000'000, 200'000'000));
  // A Read of a new name looks at the folder, finds it changed and makes
  // an empty file: the door reads the folder again at the menu, once it
  // has settled. Then time for a door that waits a tenth of a second.
  caller.send("a");
  caller.receiveUntil("read.\n\r");
  caller.send("zzz\r");
  caller.receiveUntil(kMenu);
  std::this_thread::sleep_for(Millis(300));
  writeFile(here + "/Notes", "the sysop's\r\n");
  caller.send("b");
  caller.receiveUntil("USERID)\n\r");
  caller.send("notes\r");
  EXPECT_EQ(caller.receive(6 + kEntryLines.size()), "notes\r" + kEntryLines);
  caller.send("Hi\r*");
  caller.receiveUntil(kMenu);
  caller.send("d");
  EXPECT_EQ(door.wait(), 0);
  std::string stored = readFile(here + "/Notes");
  EXPECT_FALSE(fileExists(here + "/notes"));
  ASSERT_TRUE(stored.starts_with("the sysop's\r\n") && stored.size() > 23) << stored;
  EXPECT_EQ(stored.substr(13 + 10), "    GUEST USER\r\n   Hi\r\n \r\n");
}

}  // namespace
}  // namespace veldrask::test
