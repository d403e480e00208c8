#include "programs/veldrask-node/drop_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "programs/veldrask-node/call_folder_linux.h"
#include "test_support.h"

namespace veldrask::node {
namespace {

using namespace std::string_literals;

using test::crlfLines;
using test::hostDoorSys;

struct HostFileCase {
  std::string path;
  std::string bytes;
  std::string name;  // empty: a fault on `faultLine`
  std::string node;
  std::size_t faultLine;
};

TEST(HostDropFiles, Table) {
  const HostFileCase cases[] = {
      {"/bbs/node3/door.sys", hostDoorSys("\r\n"), "JOHN SMITH", "3"},
      {"DOOR.SYS", hostDoorSys("\n"), "JOHN SMITH", "3"},
      {"Door.Sys", hostDoorSys("\r"), "JOHN SMITH", "3"},
      {"door.sys", hostDoorSys("\r\n") + "\x1a", "JOHN SMITH", "3"},
      {"door.sys", hostDoorSys("\n", "COM0:", "0"), "JOHN SMITH", "3"},
      {"door.sys", hostDoorSys("\r\n", "COM2323:", "115200", "  Ann  O'Neil \xe9"),
       "  Ann  O'Neil \xe9", "3"},
      {"door32.sys",
       crlfLines({"2", "5", "38400", "BBS", "1", "Real Name", "Alias", "10", "60", "1", "7"}),
       "Real Name", "7"},
      {"DOOR32.SYS", crlfLines({"2", "5", "38400", "BBS", "1", "", "Alias", "10", "60", "1", "2"}),
       "Alias", "2"},
      {"door32.sys", crlfLines({"2", "5", "38400", "BBS", "1", "Real Name", "Alias"}), "Real Name",
       "1"},
      {"DORINFO1.DEF", crlfLines({"BBS", "SYS", "OP", "COM0", "0 BAUD,N,8,1", " 0", "JOHN", "SMITH"}),
       "JOHN SMITH", "1"},
      {"dorinfo3.def", crlfLines({"BBS", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", " 0", "GUEST", ""}),
       "GUEST", "3"},
      {"DORINFOB.DEF", crlfLines({"BBS", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", " 0", "A", "B"}),
       "A B", "11"},
      // What cannot be read: the line it concerns.
      {"door.sys", crlfLines({"COM1:", "38400", "8", "1", "x", "Y", "N", "Y", "Y"}), "", "", 10},
      {"door.sys", hostDoorSys("\r\n", "COM1:", "0", " "), "", "", 10},
      {"door.sys", "", "", "", 10},
      {"door32.sys", crlfLines({"2", "5", "38400", "BBS", "1", "", ""}), "", "", 7},
      {"door32.sys", crlfLines({"2", "5", "38400", "BBS"}), "", "", 6},
      {"dorinfo1.def", crlfLines({"BBS", "SYS", "OP"}), "", "", 7},
      {"drop.txt", hostDoorSys("\r\n"), "", "", 0},
  };
  for (const HostFileCase& c : cases) {
    SCOPED_TRACE(c.path + " " + testing::PrintToString(c.bytes));
    auto read = readHostDropFile(c.path, c.bytes);
    if (c.name.empty()) {
      ASSERT_TRUE(std::holds_alternative<DropFileFault>(read));
      EXPECT_EQ(std::get<DropFileFault>(read).line, c.faultLine);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<CallerOnNode>(read)) << std::get<DropFileFault>(read).what;
    EXPECT_EQ(std::get<CallerOnNode>(read).name, c.name);
    EXPECT_EQ(std::get<CallerOnNode>(read).node, c.node);
  }
}

struct CallerCase {
  std::string name;
  std::string node;
  const char* fault;  // nullptr: the door takes it
};

TEST(CallerFault, Table) {
  const CallerCase cases[] = {
      {"JOHN SMITH", "1", nullptr},
      {std::string(kLongestField, 'n'), std::string(kLongestField, '9'), nullptr},
      {"", "1", "no caller name"},
      {"  \t", "1", "no caller name"},
      {"A\r\nB", "1", "a line end in the caller name"},
      {"A\nB", "1", "a line end in the caller name"},
      {"A\x1a", "1", "a line end in the caller name"},
      {std::string(kLongestField + 1, 'n'), "1", "caller name longer than 255 bytes"},
      {"JOHN", "1\r2", "a line end in the node"},
      {"JOHN", std::string(60000, '9'), "node longer than 255 bytes"},
  };
  for (const CallerCase& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    std::optional<std::string> fault = callerFault({c.name, c.node});
    EXPECT_EQ(fault.value_or("none"), c.fault ? c.fault : "none");
  }
}

struct FolderCase {
  std::vector<std::string> entries;
  const char* chosen;  // nullptr: none
};

TEST(DropFileAmong, Table) {
  const FolderCase cases[] = {
      {{"door.sys", "DOOR32.SYS", "dorinfo1.def"}, "DOOR32.SYS"},
      {{".", "..", "Door.Sys", "dorinfo1.def"}, "Door.Sys"},
      {{"DORINFO3.DEF", "dorinfo1.def"}, "DORINFO3.DEF"},
      {{"notes", "door.txt", "."}, nullptr},
      {{}, nullptr},
  };
  for (const FolderCase& c : cases) {
    std::optional<std::string> chosen = dropFileAmong(c.entries);
    EXPECT_EQ(chosen.value_or("none"), c.chosen ? c.chosen : "none");
  }
}

TEST(DoorDropFile, HasTheDoorsOwnLayout) {
  EXPECT_EQ(doorDropFile({"  Ann  O'Neil \xe9", "3"}),
            "COM1:\r\n19200\r\n8\r\n3\r\n19200\r\nY\r\nN\r\nY\r\nY\r\n  Ann  O'Neil \xe9\r\n");
  EXPECT_EQ(sysfilFor("/tmp/vnab12cd"), "C:\\tmp\\vnab12cd\r\n");
}

/// Lets go of a call's folder as a killed call does: its descriptors close.
void dropHold(CallFolder& folder) {
  ::close(folder.held);
  ::close(folder.parent);
}

// The folder lives only until the door has read it, but while it does no
// other account may look in; each call has its own.
TEST(CallFolder, IsTheUsersAloneAndNeverShared) {
  test::TempDir parent(false);
  std::string refusal;
  std::optional<CallFolder> first = makeCallFolder(parent.path(), refusal);
  std::optional<CallFolder> second = makeCallFolder(parent.path(), refusal);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path, second->path);
  for (const CallFolder& folder : {*first, *second}) {
    EXPECT_TRUE(std::regex_match(folder.path.substr(parent.path().size()), std::regex("/vn[a-z0-9]{6}")))
        << folder.path;
    struct stat info {};
    ASSERT_EQ(::stat(folder.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  EXPECT_TRUE(writeInCallFolder(*first, "door.sys", "JOHN\r\n"));
  EXPECT_EQ(test::readFile(first->path + "/door.sys"), "JOHN\r\n");
  EXPECT_FALSE(writeInCallFolder(*first, "door.sys", "again"));
  removeCallFolder(*first);
  EXPECT_EQ(test::folderEntries(parent.path()), std::vector<std::string>{second->name});
  dropHold(*first);
  dropHold(*second);
  EXPECT_FALSE(makeCallFolder(parent.path() + "/missing", refusal));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(refusal, "");
}

// A call killed outright (SIGKILL, a power cut) cannot remove its folder;
// the next call does, once no running call holds it: nothing of the dead
// call is left to read. A folder still held, one not yet written, another
// account's, and what only looks like a call's stay.
TEST(CallFolder, TheNextCallRemovesWhatACallKilledOutrightLeft) {
  test::TempDir parent(false);
  std::string refusal;
  std::optional<CallFolder> dead = makeCallFolder(parent.path(), refusal);
  std::optional<CallFolder> running = makeCallFolder(parent.path(), refusal);
  ASSERT_TRUE(dead && running);
  for (CallFolder* call : {&*dead, &*running}) {
    ASSERT_TRUE(writeInCallFolder(*call, "door.sys", "COM1:\r\n"));
    ASSERT_TRUE(writeInCallFolder(*call, "sysfil.loc", "C:\\tmp\r\n"));
  }
  dropHold(*dead);
  std::vector<std::string> staying{running->name, "vnnotyet", "vnother1", "vnlook-a"};
  for (const std::string& name : {"vnnotyet"s, "vnother1"s, "vnlook-a"s}) {
    ASSERT_EQ(::mkdir((parent.path() + "/" + name).c_str(), 0700), 0);
  }
  test::writeFile(parent.path() + "/vnlook-a/door.sys", "");
  test::writeFile(parent.path() + "/vnother1/door.sys", "");
  // Another account's folder can be made only as root; else none is there.
  bool otherAccount = ::geteuid() == 0 && ::chown((parent.path() + "/vnother1").c_str(), 65534, 65534) == 0;
  if (!otherAccount) {
    staying.erase(std::find(staying.begin(), staying.end(), "vnother1"s));
    std::filesystem::remove_all(parent.path() + "/vnother1");
  }

  std::optional<CallFolder> next = makeCallFolder(parent.path(), refusal);
  ASSERT_TRUE(next);
  staying.push_back(next->name);
  std::vector<std::string> left = test::folderEntries(parent.path());
  std::sort(left.begin(), left.end());
  std::sort(staying.begin(), staying.end());
  EXPECT_EQ(left, staying);
  EXPECT_EQ(test::folderEntries(running->path), (std::vector<std::string>{"door.sys", "sysfil.loc"}));
  dropHold(*running);
  dropHold(*next);
}

// The door removes the call's files through the folder the launcher hands
// it, not by path: a parent moved aside and a link put in its place, to a
// folder holding files of the same names, leaves those files alone.
TEST(CallFolder, TheDoorRemovesTheFolderItWasHandedNotWhatIsAtItsPath) {
  test::TempDir top(false);
  std::string parent = top.file("parent");
  ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
  std::string refusal;
  std::optional<CallFolder> call = makeCallFolder(parent, refusal);
  ASSERT_TRUE(call);
  ASSERT_TRUE(writeInCallFolder(*call, kCallDropFile, "COM1:\r\n"));
  ASSERT_TRUE(writeInCallFolder(*call, kCallSysfil, "C:\\tmp\r\n"));
  std::string victim = top.file("victim/" + call->name);
  std::filesystem::create_directories(victim);
  test::writeFile(victim + "/" + kCallDropFile, "kept");
  test::writeFile(victim + "/" + kCallSysfil, "kept");
  ASSERT_EQ(::rename(parent.c_str(), top.file("moved").c_str()), 0);
  ASSERT_EQ(::symlink(top.file("victim").c_str(), parent.c_str()), 0);

  ::setenv("VELDRASK_NODE_FOLDER", call->path.c_str(), 1);
  LinuxFiles files;
  files.takeCallFolder(CallFolderHold{call->parent, call->held, call->name});
  files.callFilesRead();
  EXPECT_EQ(test::folderEntries(top.file("moved")), std::vector<std::string>{});
  EXPECT_EQ(test::folderEntries(victim), (std::vector<std::string>{kCallDropFile, kCallSysfil}));
  dropHold(*call);
}

struct ParentCase {
  mode_t mode;
  bool link;            // the parent named through a link to it
  bool othersOwn;       // the parent another account's (as root only)
  std::string refusal;  // empty: the folder is made
};

// A parent another account could change is refused: there it could swap
// the fresh folder for one of its own, with a drop file of its own.
TEST(CallFolder, IsMadeOnlyWhereNoOtherAccountCanSwapIt) {
  const ParentCase cases[] = {
      {0700, false, false, ""},
      {0755, false, false, ""},
      {01777, false, false, ""},
      {01777, false, true, ""},
      {0777, false, false, "others may write in it and it has no sticky bit"},
      {0775, false, false, "others may write in it and it has no sticky bit"},
      {0755, false, true, "it is another account's"},
      {0700, true, false, "not a folder, or a link to one"},
  };
  for (const ParentCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.link ? " by a link" : "") +
                 (c.othersOwn ? " of another account" : ""));
    if (c.othersOwn && ::geteuid() != 0) continue;
    test::TempDir top(false);
    std::string parent = top.file("parent");
    ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    if (c.othersOwn) {
      ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
    }
    if (c.link) {
      ASSERT_EQ(::symlink(parent.c_str(), top.file("link").c_str()), 0);
      parent = top.file("link");
    }
    std::string refusal;
    std::optional<CallFolder> folder = makeCallFolder(parent, refusal);
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(folder.has_value(), c.refusal.empty());
    if (folder) dropHold(*folder);
    if (!c.refusal.empty()) {
      EXPECT_EQ(test::folderEntries(top.file("parent")).size(), 0u);
    }
  }
}

}  // namespace
}  // namespace veldrask::node
