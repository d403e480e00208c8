/*
 * Checks the path of a caller's details from a host's drop file to the door. One group of tables
 * covers choosing the file in a folder, reading name and node from its different formats, and
 * judging whether the door can take them. The last tests check the layout of the door's own files
 * and their handover as open, memory-backed files that LinuxFiles serves by name.
 */
#include "programs/veldrask-node/drop_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "programs/veldrask-node/call_files_linux.h"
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
    // An empty expected name marks a row that must fail, so only the line of the fault is compared
    // and the node is ignored.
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
  // The limit of 255 bytes is inclusive, for name and node alike: kLongestField passes and one
  // byte more is refused. A name of blanks counts as none, and 0x1A is treated as a line end.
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
    // Only the first 20 bytes are shown, to keep the longest names out of the failure message.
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
  // DOOR32.SYS is chosen although door.sys is listed before it, so the order of the entries does
  // not decide between those two. Case is ignored in the match, but the name comes back as the
  // folder spells it. Of the two dorinfo files, the one listed first is expected.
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
  EXPECT_EQ(sysfilFor("/veldrask-call"), "C:\\veldrask-call\r\n");
}

/// What one read of an open file gives.
std::string readHandle(LinuxFiles& files, int handle) {
  // One read of up to 512 bytes is enough for the short files used here, and `count` says how many
  // of them are filled.
  std::uint8_t bytes[512];
  TransferOutcome read = files.readFile(handle, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), read.count);
}

// The call's files are handed to the door open, each once, for reading, by
// the name the door opens it by; they are on no disk, and no command the
// door runs inherits them.
TEST(CallFiles, AreHandedToTheDoorByTheirNamesAndOnNoDisk) {
  std::optional<CallFiles> call = handCallFiles("COM1:\r\nJOHN\r\n");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->sysfil.fullName, "C:\\veldrask-call\\sysfil.loc");
  EXPECT_EQ(call->dropFile.fullName, "C:\\veldrask-call\\door.sys");
  for (const HandedFile& file : {call->sysfil, call->dropFile}) {
    // This flag closes the handle when another program is executed, which keeps the files from
    // commands the door runs.
    EXPECT_EQ(::fcntl(file.handle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // On Linux the /proc link of a memory file begins with "/memfd:", so this tells it from a file
    // on a disk.
    std::string where = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(file.handle));
    EXPECT_TRUE(where.starts_with("/memfd:")) << where;
  }
  EXPECT_FALSE(std::filesystem::exists("/veldrask-call"));

  LinuxFiles files;
  // The handed files now belong to `files`, so `call` must not be used after this line.
  files.takeCallFiles(std::move(call));
  std::string sysfil = files.sysfilName();
  EXPECT_EQ(sysfil, "C:\\veldrask-call\\sysfil.loc");
  OpenOutcome opened = files.openFile(sysfil, FileAccess::ReadOnly);
  ASSERT_EQ(opened.status, HostStatus::Ok);
  EXPECT_EQ(readHandle(files, opened.handle), "C:\\veldrask-call\r\n");
  EXPECT_FALSE(files.isCharacterDevice(opened.handle));
  files.closeFile(opened.handle, HostFiles::Sync::No);

  std::string dropFile = "C:\\veldrask-call\\door.sys";
  // The denied attempt to write must not use up the single open: the read-only open that follows
  // still has to succeed.
  EXPECT_EQ(files.openFile(dropFile, FileAccess::WriteOnly).status, HostStatus::AccessDenied);
  opened = files.openFile(dropFile, FileAccess::ReadOnly);
  ASSERT_EQ(opened.status, HostStatus::Ok);
  EXPECT_EQ(readHandle(files, opened.handle), "COM1:\r\nJOHN\r\n");
  files.closeFile(opened.handle, HostFiles::Sync::No);
  // Handed once: a second open looks on the disk, where nothing is.
  EXPECT_NE(files.openFile(dropFile, FileAccess::ReadOnly).status, HostStatus::Ok);
  files.callFilesRead();
}

}  // namespace
}  // namespace veldrask::node
