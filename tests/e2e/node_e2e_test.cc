// veldrask-node, the door's launcher for BBS hosts, on the real executables:
// the drop files real hosts write, each run to the menu and an Add whose
// header carries the caller's name; drop files it cannot read; two calls on
// one node number at once; the host's signals.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "door_fixture.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

using namespace std::string_literals;

const std::string kMenu = menuBytes();
const std::string kEntryLines = entryLinesBytes();
const std::string kAddScreen = "b\n\r" + addScreenBytes();

/// The processes a running call has: its own and every one below it.
int processesOf(pid_t top) {
  std::ifstream children("/proc/" + std::to_string(top) + "/task/" + std::to_string(top) +
                         "/children");
  int count = 1;
  pid_t child = 0;
  while (children >> child) count += processesOf(child);
  return count;
}

/// veldrask-node on a socket pair, with a working directory of user files.
struct NodeCall {
  TempDir work;
  SocketLine line;
  std::unique_ptr<DoorProcess> node;
  std::unique_ptr<StreamCaller> caller;

  /// Starts the launcher in `folder` (the call's own working directory when
  /// empty), as `account` when one is given.
  void start(std::vector<std::string> arguments, const std::string& folder = "",
             const Account* account = nullptr,
             std::map<std::string, std::string> environment = {}) {
    std::string dir = folder.empty() ? work.path() : folder;
    arguments.insert(arguments.begin(), {"--dir", dir});
    node = std::make_unique<DoorProcess>(dir, std::move(environment), "veldrask-node", "",
                                         line.door, false, arguments, account);
    ::close(line.door);
    caller = std::make_unique<StreamCaller>(line.caller);
  }
  /// From the menu, starts an Add to `file`; returns what the caller was
  /// shown, the Add screen and then the name's echo and the entry's lines.
  std::string openEntry(const std::string& file) {
    caller->send("b");
    std::string shown = caller->receive(kAddScreen.size());
    caller->send(file + "\r");
    return shown + caller->receive(file.size() + 1 + kEntryLines.size());
  }
  /// Adds one entry and quits; returns what the file holds.
  std::string addAndQuit(const std::string& folder = "") {
    EXPECT_EQ(caller->receive(kMenu.size()), kMenu);
    EXPECT_EQ(openEntry("notes"), kAddScreen + "notes\r" + kEntryLines);
    caller->send("hello\r*");
    EXPECT_EQ(caller->receive(6 + kEntryLines.size() + 1 + kMenu.size()),
              "hello\r" + kEntryLines + "*" + kMenu);
    caller->send("d");
    EXPECT_EQ(caller->receive(3), "d\n\r");
    EXPECT_EQ(node->wait(), 0);
    return readFile((folder.empty() ? work.path() : folder) + "/notes");
  }
};

struct HostFileCase {
  const char* fileName;
  std::string bytes;
  std::string name;
};

// What each row stored after the date: the caller's name exactly as the
// host wrote it.
TEST(NodeLauncher, StartsTheDoorFromTheDropFilesHostsWrite) {
  const HostFileCase cases[] = {
      {"door.sys", hostDoorSys("\r\n", "COM1:", "38400"), "JOHN SMITH"},
      {"DOOR.SYS", hostDoorSys("\n", "COM1:", "57600"), "JOHN SMITH"},
      {"door.sys", hostDoorSys("\r", "COM1", "115200"), "JOHN SMITH"},
      {"door.sys", hostDoorSys("\r\n", "COM0:", "0") + "\x1a", "JOHN SMITH"},
      {"door.sys", hostDoorSys("\n", "COM2323:", "38400", "Ann O'Neil"), "Ann O'Neil"},
      {"door32.sys",
       crlfLines(
           {"2", "5", "38400", "Some BBS", "12", "Real Name", "Handle", "20", "60", "1", "4"}),
       "Real Name"},
      {"DOOR32.SYS",
       crlfLines({"2", "5", "38400", "Some BBS", "12", "", "Handle", "20", "60", "1", "4"}),
       "Handle"},
      {"DORINFO1.DEF",
       crlfLines({"Some BBS", "SYS", "OP", "COM0", "0 BAUD,N,8,1", " 0", "JOHN", "SMITH", "CITY"}),
       "JOHN SMITH"},
  };
  for (const HostFileCase& c : cases) {
    SCOPED_TRACE(std::string(c.fileName) + " " + testing::PrintToString(c.bytes));
    TempDir host;
    writeFile(host.file(c.fileName), c.bytes);
    NodeCall call;
    call.start({host.file(c.fileName)});
    std::string stored = call.addAndQuit();
    ASSERT_GE(stored.size(), 14u);
    EXPECT_EQ(stored.substr(10), "    " + c.name + "\r\n   hello\r\n \r\n");
  }
}

TEST(NodeLauncher, ACallerTheHostDidNotDescribeComesByName) {
  NodeCall call;
  call.start({"--node", "7", "--name", "TELNET GUEST"});
  EXPECT_EQ(call.addAndQuit().substr(10), "    TELNET GUEST\r\n   hello\r\n \r\n");
}

struct AddressCase {
  std::map<std::string, std::string> environment;
  std::vector<std::string> arguments;
  std::string node;  // as the log names it
};

// A caller by name is named in the log by the node the sysop gave, else by
// the address its server names (systemd's telnet socket, websocketd), so
// that callers at once are told apart.
TEST(NodeLauncher, ACallerByNameIsLoggedByItsAddress) {
  const AddressCase cases[] = {
      {{{"REMOTE_ADDR", "127.0.0.1"}, {"REMOTE_PORT", "41518"}}, {}, "127.0.0.1:41518"},
      {{{"REMOTE_ADDR", "::1"}, {"REMOTE_PORT", "41518"}}, {}, "[::1]:41518"},
      {{{"REMOTE_ADDR", "127.0.0.1"}, {"REMOTE_PORT", "41518"}}, {"--node", "7"}, "7"},
      {{}, {}, "1"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.node);
    TempDir logs(false);
    std::map<std::string, std::string> environment = c.environment;
    environment["VELDRASK_LOG"] = logs.file("log");
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--name", "TELNET GUEST"});
    NodeCall call;
    call.start(arguments, "", nullptr, environment);
    call.addAndQuit();
    EXPECT_NE(readFile(logs.file("log")).find("]: node " + c.node + ", TELNET GUEST: the caller quit\n"),
              std::string::npos)
        << readFile(logs.file("log"));
  }
}

struct BadFileCase {
  const char* what;
  std::string expected;  // the end of the one-line message, after the path
};

// A drop file it cannot read is one line on standard error naming the file
// and the line; no door is started and no node folder is left.
TEST(NodeLauncher, ADropFileItCannotReadStartsNoDoor) {
  const BadFileCase cases[] = {
      {"missing", ": No such file or directory\n"},
      {"no name line", ": line 10: no caller name\n"},
      {"a fifo", ": not a regular file\n"},
      {"too large", ": larger than 64 KiB\n"},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir host;
    std::string path = host.file("door.sys");
    std::string what = c.what;
    if (what == "no name line") writeFile(path, crlfLines({"COM1:", "38400", "8", "1"}));
    if (what == "a fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (what == "too large")
      writeFile(path, hostDoorSys("\r\n", "COM1:", "0") + std::string(70000, 'x'));
    NodeCall call;
    call.start({path});
    EXPECT_EQ(call.node->wait(Millis(3000)), 1);
    EXPECT_EQ(call.node->output(), "veldrask-node: " + path + c.expected);
    EXPECT_EQ(call.caller->receiveQuiet(Millis(100)), "");
    EXPECT_TRUE(call.caller->hungUp());
    EXPECT_EQ(folderEntries(call.work.path()), std::vector<std::string>{});
  }
}

// Nodes of several accounts share one folder through its group: a file the
// telnet node's account made (with the umask a BBS host's account has) is
// added to by a door run as another member of the group.
TEST(SharedFolder, AFileOneAccountMadeIsAddedToByAnotherOfTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting doors as other accounts needs root";
  constexpr gid_t kGroup = 61900;
  const Account telnetNode{61901, kGroup, {kGroup}};
  const Account bbsHost{61902, 61902, {kGroup}};
  TempDir shared;
  ASSERT_EQ(::chown(shared.path().c_str(), 0, kGroup), 0);
  ASSERT_EQ(::chmod(shared.path().c_str(), 02770), 0);
  mode_t before = ::umask(022);
  for (const Account* account : {&telnetNode, &bbsHost}) {
    SCOPED_TRACE(account->uid);
    NodeCall call;
    call.start({"--name", "USER " + std::to_string(account->uid)}, shared.path(), account);
    call.addAndQuit(shared.path());
  }
  ::umask(before);
  std::string notes = readFile(shared.file("notes"));
  EXPECT_NE(notes.find("USER 61901\r\n   hello\r\n \r\n"), std::string::npos);
  EXPECT_NE(notes.find("USER 61902\r\n   hello\r\n \r\n"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(shared.file("notes").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0664u);
  EXPECT_EQ(info.st_gid, kGroup);
}

// A host that substitutes the folder it wrote the call's drop file into
// needs no script: the drop file in it is read.
TEST(NodeLauncher, AFolderInPlaceOfTheDropFile) {
  TempDir host;
  ::mkdir(host.file("node3").c_str(), 0755);
  writeFile(host.file("node3/DOOR.SYS"), hostDoorSys("\n"));
  NodeCall call;
  call.start({host.file("node3")});
  EXPECT_EQ(call.addAndQuit().substr(10), "    JOHN SMITH\r\n   hello\r\n \r\n");
  ::mkdir(host.file("empty").c_str(), 0755);
  NodeCall none;
  none.start({host.file("empty")});
  EXPECT_EQ(none.node->wait(Millis(3000)), 1);
  EXPECT_EQ(none.node->output(), "veldrask-node: " + host.file("empty") +
                                     ": no drop file in it (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF)\n");
}

struct RefusedCallerCase {
  std::vector<std::string> arguments;  // the drop file's path stands for "DROPFILE"
  std::string doorSys;                 // what the host wrote, when a drop file is named
  std::string said;                    // after "veldrask-node: "
};

// A caller the door would refuse at start-up, after the host had put them
// through, is refused by the launcher, where the host still hears of it.
TEST(NodeLauncher, ACallerTheDoorWouldRefuseStartsNoDoor) {
  const RefusedCallerCase cases[] = {
      {{"--name", ""}, "", "--name: no caller name\n"},
      {{"--name", "A\r\nB"}, "", "--name: a line end in the caller name\n"},
      {{"--name", std::string(40000, 'N')}, "", "--name: caller name longer than 255 bytes\n"},
      {{"--node", std::string(60000, '7'), "--name", "GUEST"},
       "",
       "--name: node longer than 255 bytes\n"},
      {{"DROPFILE"},
       crlfLines(
           {"COM1:", "38400", "8", std::string(60000, '7'), "5", "6", "7", "8", "9", "JOHN SMITH"}),
       "DROPFILE: node longer than 255 bytes\n"},
  };
  for (const RefusedCallerCase& c : cases) {
    SCOPED_TRACE(c.said);
    TempDir host;
    std::string path = host.file("door.sys");
    if (!c.doorSys.empty()) writeFile(path, c.doorSys);
    std::vector<std::string> arguments = c.arguments;
    std::replace(arguments.begin(), arguments.end(), std::string("DROPFILE"), path);
    std::string said = c.said;
    if (said.starts_with("DROPFILE")) said.replace(0, 8, path);
    NodeCall call;
    call.start(arguments);
    EXPECT_EQ(call.node->wait(Millis(3000)), 1);
    EXPECT_EQ(call.node->output(), "veldrask-node: " + said);
    EXPECT_EQ(call.caller->receiveQuiet(Millis(100)), "");
    EXPECT_TRUE(call.caller->hungUp());
  }
}

// Names come from the hosts' user records, which callers choose: what the
// log shows of them never acts on the terminal a sysop reads it on. Every
// control byte, DEL and a C1 control in UTF-8 are written as text; other
// bytes, accented letters among them, stay as they are.
TEST(NodeLauncher, ControlBytesOfANameReachTheLogAsText) {
  TempDir logs(false);
  NodeCall call;
  call.start({"--node", "N\x1b[2J", "--name", "EVIL\x1b]0;owned\x07\x7f\xc2\x9b caf\xc3\xa9"}, "",
             nullptr, {{"VELDRASK_LOG", logs.file("log")}});
  call.addAndQuit();
  std::string logged = readFile(logs.file("log"));
  EXPECT_NE(logged.find("]: node N\\x1b[2J, EVIL\\x1b]0;owned\\x07\\x7f\\xc2\\x9b caf\xc3\xa9: "
                        "the caller quit\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find('\x1b'), std::string::npos);
}

// A web caller's door (--relay: a bridge's line), asked to end (websocketd
// sends it SIGTERM) while a caller who reads nothing has a paste's echoes
// waiting: the door ends at once, its lines stored, and does not wait a
// second for the caller to take what waits.
TEST(NodeLauncher, ARelayAskedToEndDoesNotWaitForACallerWhoDoesNotRead) {
  NodeCall call;
  int small = 4096;
  ::setsockopt(call.line.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ::setsockopt(call.line.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  call.start({"--relay", "--name", "WEB GUEST"});
  EXPECT_EQ(call.caller->receive(kMenu.size()), kMenu);
  EXPECT_EQ(call.openEntry("notes"), kAddScreen + "notes\r" + kEntryLines);
  std::string paste;
  for (int i = 0; i < 200; ++i) paste += "a pasted line\r";
  call.caller->send(paste);
  // Until the door has stored them all and its echoes wait for the caller.
  for (int i = 0; i < 200; ++i) {
    std::string stored = fileExists(call.work.file("notes")) ? readFile(call.work.file("notes")) : "";
    if (std::count(stored.begin(), stored.end(), '\n') >= 201) break;
    std::this_thread::sleep_for(Millis(20));
  }
  auto asked = std::chrono::steady_clock::now();
  call.node->signal(SIGTERM);
  EXPECT_EQ(call.node->wait(Millis(10000)), 0);
  auto took = std::chrono::steady_clock::now() - asked;
  // A door that waits for the caller takes a whole second at least.
  EXPECT_LT(took, Millis(800));
  std::string stored = readFile(call.work.file("notes"));
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 201) << stored.size();
}

/// Sends all of `bytes` on `fd` as a bridge writes one message: nothing is
/// read meanwhile. False when the far side let go before it had all, or
/// took nothing for 30 s.
bool sendWhole(int fd, std::string_view bytes) {
  int stalled = 0;
  while (!bytes.empty() && stalled < 30) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, 1000) == 0) ++stalled;
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    stalled = 0;
  }
  return bytes.empty();
}

struct MessageCase {
  std::size_t size;  // the paste's message, its closing "*" included
  bool whole;        // stored whole and the menu back; else the call ends
};

// A bridge's line (--relay) takes a paste in one message, as websocketd
// writes it (reading nothing of the door meanwhile), whole up to its bound
// in each direction; a message past what both directions may hold ends the call
// as a hang-up does, every line the door took stored whole.
TEST(NodeLauncher, ARelayTakesAPasteInOneMessageUpToItsBound) {
  const std::string line = std::string(30, 'x') + "\r";
  const MessageCase cases[] = {
      {1024, true}, {1024 * 1024 - 1, true}, {1024 * 1024 + 1, true}, {4 * 1024 * 1024, false}};
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.size);
    NodeCall call;
    // What one call may store is not the bound tried here.
    call.start({"--relay", "--store-kib", "0", "--name", "WEB GUEST"});
    ASSERT_EQ(call.caller->receive(kMenu.size()), kMenu);
    ASSERT_EQ(call.openEntry("paste"), kAddScreen + "paste\r" + kEntryLines);
    std::size_t lines = (c.size - 1) / line.size();
    std::string message;
    for (std::size_t i = 0; i < lines; ++i) message += line;
    message += "*";
    bool sent = sendWhole(call.line.caller, message);
    std::string stored;
    if (c.whole) {
      EXPECT_TRUE(sent);
      std::string shown = call.caller->receiveUntil(kMenu, Millis(60000));
      ASSERT_TRUE(shown.ends_with(kMenu)) << shown.size();
      call.caller->send("d");
      EXPECT_EQ(call.caller->receive(3), "d\n\r");
      EXPECT_EQ(call.node->wait(Millis(30000)), 0);
      stored = readFile(call.work.file("paste"));
      EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), static_cast<long>(lines) + 2);
    } else {
      EXPECT_FALSE(sent);
      EXPECT_TRUE(call.caller->seesHangUp(Millis(60000)));
      EXPECT_EQ(call.node->wait(Millis(30000)), 0);
      EXPECT_NE(call.node->output().find("the caller sent more at once than a call takes (over 1 "
                                         "MiB); the call is ended\r\n"),
                std::string::npos)
          << call.node->output();
      stored = readFile(call.work.file("paste"));
      EXPECT_LT(std::count(stored.begin(), stored.end(), '\n'), static_cast<long>(lines));
    }
    // After the header, only whole pasted lines (and the entry's end).
    std::size_t header = stored.find("\r\n") + 2;
    std::string body = stored.substr(header);
    std::string expectedLine = "   " + line.substr(0, 30) + "\r\n";
    std::size_t at = 0;
    for (; at + expectedLine.size() <= body.size(); at += expectedLine.size()) {
      if (body.compare(at, expectedLine.size(), expectedLine) != 0) break;
    }
    EXPECT_EQ(body.substr(at), c.whole ? " \r\n" : "");
  }
}

// A web caller is one process, the door, as a caller on the standard
// streams is, with no more descriptors than that caller's and one: what
// lets a bridge's paste through runs in the door's own wait.
TEST(NodeLauncher, ABridgedCallIsOneProcessWithTheLinesDescriptors) {
  auto descriptors = [](pid_t pid) { return folderEntries("/proc/" + std::to_string(pid) + "/fd").size(); };
  auto children = [](pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    return readFile(path);
  };
  NodeCall plain;
  plain.start({"--name", "GUEST"});
  ASSERT_EQ(plain.caller->receive(kMenu.size()), kMenu);
  NodeCall bridged;
  bridged.start({"--relay", "--name", "WEB GUEST"});
  ASSERT_EQ(bridged.caller->receive(kMenu.size()), kMenu);
  EXPECT_EQ(children(bridged.node->pid()), "");
  EXPECT_LE(descriptors(bridged.node->pid()), descriptors(plain.node->pid()) + 1);
  for (NodeCall* call : {&plain, &bridged}) {
    call->caller->send("d");
    EXPECT_EQ(call->caller->receive(3), "d\n\r");
    EXPECT_EQ(call->node->wait(), 0);
  }
}

// A bridge that closes its side after the caller's last keys (half-close):
// the door still takes every key, stores the line, and its last screen
// still reaches the bridge before the call ends.
TEST(NodeLauncher, ARelayHandsTheDoorEveryKeyBeforeAHalfClose) {
  NodeCall call;
  call.start({"--relay", "--name", "WEB GUEST"});
  ASSERT_EQ(call.caller->receive(kMenu.size()), kMenu);
  call.caller->send("bnotes\rthe last line\r");
  ASSERT_EQ(::shutdown(call.line.caller, SHUT_WR), 0);
  std::string shown = call.caller->receiveUntil("the last line\r" + kEntryLines, Millis(5000));
  EXPECT_EQ(shown, kAddScreen + "notes\r" + kEntryLines + "the last line\r" + kEntryLines);
  EXPECT_TRUE(call.caller->seesHangUp(Millis(5000)));
  EXPECT_EQ(call.node->wait(Millis(5000)), 0);
  EXPECT_EQ(readFile(call.work.file("notes")).substr(10), "    WEB GUEST\r\n   the last line\r\n");
}

// An idle limit or a store limit the door would refuse is named with its
// range, not just answered with the usage.
TEST(NodeLauncher, ABadLimitIsNamedWithItsRange) {
  struct BadLimit {
    const char* option;
    const char* value;
    const char* range;
  };
  const BadLimit cases[] = {
      {"--idle-minutes", "ten", "not a number of minutes (0 to 1440; 0: no limit)"},
      {"--idle-minutes", "1441", "not a number of minutes (0 to 1440; 0: no limit)"},
      {"--idle-minutes", "-1", "not a number of minutes (0 to 1440; 0: no limit)"},
      {"--idle-minutes", "", "not a number of minutes (0 to 1440; 0: no limit)"},
      {"--store-kib", "big", "not a number of KiB (0 to 1048576; 0: no bound)"},
      {"--store-kib", "1048577", "not a number of KiB (0 to 1048576; 0: no bound)"},
      {"--store-kib", "-1", "not a number of KiB (0 to 1048576; 0: no bound)"},
      {"--store-kib", "", "not a number of KiB (0 to 1048576; 0: no bound)"},
  };
  for (const BadLimit& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    NodeCall call;
    call.start({c.option, c.value, "--name", "GUEST"});
    EXPECT_EQ(call.node->wait(Millis(3000)), 2);
    EXPECT_EQ(call.node->output(), "veldrask-node: " + std::string(c.option) + " " + c.value + ": " +
                                       c.range + "\n");
  }
}

/// The entries made and removed in `folder` since the last look, as
/// "+name" and "-name".
struct FolderWatch {
  int fd;
  explicit FolderWatch(const std::string& folder)
      : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE);
  }
  ~FolderWatch() { ::close(fd); }
  std::vector<std::string> changes() {
    std::vector<std::string> seen;
    alignas(inotify_event) char events[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, events, sizeof events)) > 0) {
      for (char* at = events; at < events + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        seen.push_back(((event->mask & IN_CREATE) != 0 ? "+" : "-") + std::string(event->name));
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  }
};

// Three calls at once, two of them on the same node number: the launcher
// has become the door, and the calls write nothing of themselves anywhere,
// not in TMPDIR (even one that others may write) nor in the working
// directory, so that nothing of a call is left however it ends: by
// quitting, by the host's SIGHUP, or killed.
TEST(NodeLauncher, CallsAtOnceLeaveNothingHoweverTheyEnd) {
  TempDir tmp(false);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0777), 0);
  FolderWatch watch(tmp.path());
  NodeCall calls[3];
  const char* nodes[] = {"1", "1", "2"};
  for (int i = 0; i < 3; ++i) {
    calls[i].start({"--node", nodes[i], "--name", "CALLER " + std::to_string(i)}, "", nullptr,
                   {{"TMPDIR", tmp.path()}});
    ASSERT_EQ(calls[i].caller->receive(kMenu.size()), kMenu);
    EXPECT_EQ(watch.changes(), std::vector<std::string>{});
    EXPECT_EQ(folderEntries(calls[i].work.path()), std::vector<std::string>{});
    pid_t door = calls[i].node->pid();
    EXPECT_EQ(processesOf(door), 1);
    std::ifstream name("/proc/" + std::to_string(door) + "/comm");
    std::string comm;
    std::getline(name, comm);
    EXPECT_EQ(comm, "veldrask");
  }
  calls[0].caller->send("d");
  EXPECT_EQ(calls[0].node->wait(), 0);
  calls[1].node->signal(SIGHUP);
  EXPECT_EQ(calls[1].node->wait(Millis(3000)), 0);
  EXPECT_TRUE(calls[1].caller->seesHangUp(Millis(2000)));
  calls[2].node->signal(SIGKILL);
  calls[2].node->wait(Millis(3000));
  EXPECT_TRUE(calls[2].caller->seesHangUp(Millis(2000)));
  EXPECT_EQ(folderEntries(tmp.path()), std::vector<std::string>{});
}

// A call ended in its first milliseconds, before or while the door reads
// its drop files, leaves nothing of itself, SIGKILL included: the signals
// come 0 to 19 ms after the start, across the launcher's start, its making
// of the call's files and the door's first look.
TEST(NodeLauncher, ACallEndedInItsFirstMomentsLeavesNothingOfItself) {
  for (auto [signal, relay] : {std::pair{SIGHUP, false}, {SIGTERM, false}, {SIGINT, false},
                               {SIGKILL, false}, {SIGTERM, true}, {SIGKILL, true}}) {
    SCOPED_TRACE(std::string(strsignal(signal)) + (relay ? ", relayed" : ""));
    TempDir tmp(false);
    for (int i = 0; i < 40; ++i) {
      NodeCall call;
      std::vector<std::string> arguments{"--name", "CALLER " + std::to_string(i)};
      if (relay) arguments.insert(arguments.begin(), "--relay");
      call.start(arguments, "", nullptr, {{"TMPDIR", tmp.path()}});
      std::this_thread::sleep_for(std::chrono::microseconds(500 * i));
      call.node->signal(signal);
      call.node->wait(Millis(5000));
      ASSERT_EQ(folderEntries(tmp.path()), std::vector<std::string>{}) << "after " << i / 2 << " ms";
      ASSERT_EQ(folderEntries(call.work.path()), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace veldrask::test
