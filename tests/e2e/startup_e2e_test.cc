// The real executable's start-up in a temporary working directory: what the
// operator sees when the drop file is wrong, and that the door always ends
// with exit code 0.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

std::string report(std::string_view message, std::string_view module, std::string_view where) {
  return "\r\n" + std::string(message) + " in line No line number in module " + std::string(module) +
         " at address " + std::string(where) + "\r\n";
}

struct StartupFixture : ::testing::Test {
  TempDir dir;
  /// Beside the working directory: the operator's log, which no caller
  /// may name.
  TempDir logs{false};
  /// A COM1 that is not there, so that a good start-up ends at the port.
  std::map<std::string, std::string> env{{"VELDRASK_COM1", "/nonexistent/ttyV0"}};

  std::string run() {
    DoorProcess door(dir.path(), env);
    EXPECT_EQ(door.wait(), 0);
    return door.output();
  }
};

TEST_F(StartupFixture, MissingSysfilLoc) {
  EXPECT_EQ(run(), report("File not found", "STARTUP ", "0001:0001"));
}

TEST_F(StartupFixture, WithTheOutputInAFileTheReportGoesThereAndNothingWaits) {
  std::string command = "cd '" + dir.path() + "' && VELDRASK_COM1=/nonexistent '" +
                        executablePath("veldrask") + "' > report.txt < /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(dir.file("report.txt")), report("File not found", "STARTUP ", "0001:0001"));
}

TEST_F(StartupFixture, EmptySysfilLoc) {
  writeFile(dir.file("sysfil.loc"), "");
  EXPECT_EQ(run(), report("Input past end of file", "STARTUP ", "0001:0002"));
}

TEST_F(StartupFixture, NineLineDropFile) {
  writeDropFiles(dir);
  std::string nine = readFile(dir.file("door.sys"));
  nine.erase(nine.rfind("GUEST USER"));
  writeFile(dir.file("door.sys"), nine);
  EXPECT_EQ(run(), report("Input past end of file", "STARTUP ", "0001:0005"));
}

TEST_F(StartupFixture, DropFileWithLineFeedsOnly) {
  writeDropFiles(dir);
  std::string lf;
  for (char c : readFile(dir.file("door.sys"))) {
    if (c != '\r') lf.push_back(c);
  }
  writeFile(dir.file("door.sys"), lf);
  EXPECT_EQ(run(), report("Input past end of file", "STARTUP ", "0001:0005"));
}

TEST_F(StartupFixture, FolderLineWithATrailingBackslashStillFindsTheDropFile) {
  writeDropFiles(dir);
  writeFile(dir.file("sysfil.loc"), dir.dosPath() + "\\\r\n");
  // Start-up got through both files: the door stops at the missing port.
  EXPECT_EQ(run(), report("Device unavailable", "CALLLINE", "0002:0001"));
}

TEST_F(StartupFixture, MissingFolderAndMissingDropFile) {
  writeFile(dir.file("sysfil.loc"), dir.dosPath() + "\\nowhere\r\n");
  EXPECT_EQ(run(), report("Path not found", "STARTUP ", "0001:0004"));
  writeFile(dir.file("sysfil.loc"), dir.dosPath() + "\r\n");
  EXPECT_EQ(run(), report("File not found", "STARTUP ", "0001:0004"));
  writeFile(dir.file("sysfil.loc"), "D:bbs\r\n");
  EXPECT_EQ(run(), report("Device unavailable", "STARTUP ", "0001:0004"));
}

// The folder line is the sysop's Linux path: a byte of any Linux name is
// looked for as written (a folder that is not there is not found), while a
// control byte or a ".." above the root is a bad file name.
TEST_F(StartupFixture, AFolderLineWithABadByteIsABadFileName) {
  writeDropFiles(dir);
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\BBS|NODE", "Path not found"}, {"C:\\BBS*", "Path not found"},
      {"C:\\C++", "Path not found"},      {"C:\\..\\..", "Bad file name"},
      {"C:\\BBS\x01", "Bad file name"},
  };
  for (const auto& [folder, error] : cases) {
    SCOPED_TRACE(folder);
    writeFile(dir.file("sysfil.loc"), std::string(folder) + "\r\n");
    EXPECT_EQ(run(), report(error, "STARTUP ", "0001:0004"));
  }
}

TEST_F(StartupFixture, AnEmptyFolderLineNamesTheRootFolder) {
  writeFile(dir.file("sysfil.loc"), "\r\n");
  EXPECT_EQ(run(), report("File not found", "STARTUP ", "0001:0004"));
}

// A node's own sysfil file is read with sysfil.loc's rules and errors.
TEST_F(StartupFixture, ANodesOwnSysfilFile) {
  writeDropFiles(dir);
  ::mkdir(dir.file("nodes").c_str(), 0755);
  writeFile(dir.file("nodes/one.loc"), dir.dosPath() + "\r\n");
  writeFile(dir.file("nodes/sysfil-node2.loc"), dir.dosPath() + "\r\n");
  struct SysfilCase {
    std::string path;
    std::string report;
  };
  const SysfilCase cases[] = {
      {dir.file("nodes/one.loc"), report("Device unavailable", "CALLLINE", "0002:0001")},
      {"nodes/one.loc", report("Device unavailable", "CALLLINE", "0002:0001")},
      // The sysop's own Linux names, with their full stops, as written.
      {dir.file("nodes/sysfil-node2.loc"), report("Device unavailable", "CALLLINE", "0002:0001")},
      {dir.file("nodes/sysfil-node3.loc"), report("File not found", "STARTUP ", "0001:0001")},
      {dir.file("nodes/two.loc"), report("File not found", "STARTUP ", "0001:0001")},
      {dir.file("none/two.loc"), report("Path not found", "STARTUP ", "0001:0001")},
      {"/dev/null", report("Path/File access error", "STARTUP ", "0001:0001")},
  };
  for (const SysfilCase& c : cases) {
    SCOPED_TRACE(c.path);
    env["VELDRASK_SYSFIL"] = c.path;
    EXPECT_EQ(run(), c.report);
  }
}

// The demo's own folder, made by its own set-up inside a checkout or a
// folder of any name Linux takes (a release's veldrask-1.2.0, a "c++"):
// every path the sysop's files name is found as written, and the caller
// gets the menu.
TEST(DemoFolder, StartsInAFolderOfAnyName) {
  for (const char* folder : {"veldrask-1.2.0/demo", "c++/demo", "my bbs/.door"}) {
    SCOPED_TRACE(folder);
    TempDir top;
    std::string work = top.file(folder);
    std::string setUp = "bash '" VELDRASK_SOURCE_DIR "/scripts/demo-folder' '" + work + "'";
    ASSERT_EQ(std::system(setUp.c_str()), 0);
    PtyCaller caller;
    DoorProcess door(work, {{"VELDRASK_COM1", caller.linePath()}});
    EXPECT_NE(caller.receiveUntilFound("Enter Choice").find("VELDRASK MAIN MENU"), std::string::npos);
    caller.send("d");
    EXPECT_EQ(caller.receive(3), "d\n\r");
    EXPECT_EQ(door.wait(), 0);
    EXPECT_EQ(door.output(), "COM1:2400,N,8\r\n");
  }
}

// A door that refuses to start under the demo's line fails the demo, with
// the door's own reason shown, rather than ending it as a finished call.
TEST(DemoFolder, ADoorThatDoesNotStartFailsTheDemo) {
  TempDir work;
  DoorProcess demo(work.path(), {}, "veldrask-demo-line", "", -1, false,
                   {work.path(), executablePath("veldrask")});
  EXPECT_EQ(demo.wait(), 1);
  EXPECT_NE(demo.output().find("The door did not start; the end of " + work.path() +
                               ".log says why:\r\n\r\nFile not found"),
            std::string::npos)
      << demo.output();
}

// A line setting the door does not know is named, with what it may be, on
// the operator's console and in its log; the line is refused as before.
TEST_F(StartupFixture, AnUnknownLineSettingIsNamed) {
  writeDropFiles(dir);
  struct SettingCase {
    const char* name;
    const char* value;
    std::string said;
  };
  const SettingCase cases[] = {
      {"VELDRASK_CHARSET", "latin1",
       "VELDRASK_CHARSET=latin1: not a character set the door knows (cp437, utf-8)\r\n"},
      {"VELDRASK_CLEAR", "vt100",
       "VELDRASK_CLEAR=vt100: not a way to clear the screen the door knows (ff, ansi)\r\n"},
      {"VELDRASK_IDLE_MINUTES", "ten",
       "VELDRASK_IDLE_MINUTES=ten: not a number of minutes (0 to 1440; 0 or unset: no limit)\r\n"},
      {"VELDRASK_IDLE_MINUTES", "1441",
       "VELDRASK_IDLE_MINUTES=1441: not a number of minutes (0 to 1440; 0 or unset: no limit)\r\n"},
      {"VELDRASK_STORE_KIB", "1048577",
       "VELDRASK_STORE_KIB=1048577: not a number of KiB (0 to 1048576; 0: no bound; unset: "
       "1024)\r\n"},
      {"VELDRASK_STORE_KIB", "1M",
       "VELDRASK_STORE_KIB=1M: not a number of KiB (0 to 1048576; 0: no bound; unset: 1024)\r\n"},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> saved = env;
    env[c.name] = c.value;
    env["VELDRASK_LOG"] = logs.file("settings.log");
    EXPECT_EQ(run(), c.said + report("Device unavailable", "CALLLINE", "0002:0001"));
    std::string logged = readFile(logs.file("settings.log"));
    EXPECT_NE(logged.find("]: " + c.said.substr(0, c.said.size() - 2) + "\n"), std::string::npos)
        << logged;
    ::unlink(logs.file("settings.log").c_str());
    env = saved;
  }
}

// With VELDRASK_LOG the operator's log is that file: one line an event, with
// its time, the door's process, node and caller, and no CR; beside it, the
// console still shows the FatalReport as ever. Under systemd, whose journal
// stream standard error is, each line goes there with its priority.
TEST_F(StartupFixture, TheOperatorsLogToAFileOrTheJournal) {
  writeDropFiles(dir, "COM1:", "2400", "JOHN SMITH");
  env["VELDRASK_LOG"] = logs.file("door.log");
  std::string report = "Device unavailable in line No line number in module CALLLINE at address "
                       "0002:0001";
  EXPECT_EQ(run(), "\r\n" + report + "\r\n");
  std::string logged = readFile(logs.file("door.log"));
  EXPECT_TRUE(logged.ends_with("]: node Y, JOHN SMITH: " + report + "\n")) << logged;
  EXPECT_EQ(logged[4], '-');
  EXPECT_EQ(logged.find(" veldrask["), 19u);
  EXPECT_EQ(logged.find('\r'), std::string::npos);

  // The journal, like the file, shows a name's control bytes as text.
  writeDropFiles(dir, "COM1:", "2400", "EVIL\x1b[2J");
  env.erase("VELDRASK_LOG");
  std::string command = "cd '" + dir.path() + "' && VELDRASK_COM1=/nonexistent/ttyV0 sh -c " +
                        "'JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\"' '" +
                        executablePath("veldrask") + "' 2>journal >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(dir.file("journal")), "<3>node Y, EVIL\\x1b[2J: " + report + "\n");
}

// A log that is a file of the working directory, by its name or through a
// link, is one every caller could read (other calls' names and errors) and
// add to (lines forged in a caller's entry): the door says so at start-up
// and keeps no log there, nor makes the file.
TEST_F(StartupFixture, ALogInTheWorkingDirectoryIsRefused) {
  writeDropFiles(dir);
  ASSERT_EQ(::symlink(dir.file("door.log").c_str(), logs.file("linked.log").c_str()), 0);
  std::string report = "Device unavailable in line No line number in module CALLLINE at address "
                       "0002:0001";
  for (std::string named : {dir.file("door.log"), std::string("door.log"), logs.file("linked.log")}) {
    SCOPED_TRACE(named);
    env["VELDRASK_LOG"] = named;
    EXPECT_EQ(run(), "VELDRASK_LOG=" + named +
                         ": a file of the door's working directory, which callers can read and add "
                         "to: not used\r\n\r\n" +
                         report + "\r\n");
    EXPECT_FALSE(fileExists(dir.file("door.log")));
  }
}

// Every program answers --help with its usage and --version with its name
// and version, on standard output, with status 0.
TEST(Programs, AnswerHelpAndVersion) {
  TempDir dir;
  for (const char* program : {"veldrask", "veldrask-command", "veldrask-node"}) {
    SCOPED_TRACE(program);
    DoorProcess help(dir.path(), {}, program, "", -1, false, {"--help"});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_TRUE(help.output().starts_with("usage: " + std::string(program))) << help.output();
    DoorProcess version(dir.path(), {}, program, "", -1, false, {"--version"});
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.output(), std::string(program) + " " + VELDRASK_VERSION + "\n");
  }
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{});
}

TEST_F(StartupFixture, AHugeFirstLineRunsOutOfStringSpace) {
  writeFile(dir.file("sysfil.loc"), std::string(40000, 'x'));
  EXPECT_EQ(run(), report("Out of string space", "STARTUP ", "0001:0002"));
}

}  // namespace
}  // namespace veldrask::test
