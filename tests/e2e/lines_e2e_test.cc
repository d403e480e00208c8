// The real door on the lines Linux BBS hosts give it: its standard input and
// output (a socket here), a pseudo-terminal whose far side goes away, one
// sysfil.loc per node, and telnet callers on a loopback TCP connection.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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

using Clock = std::chrono::steady_clock;

const std::string kMenu = menuBytes();
const std::string kEntryLines = entryLinesBytes();
const std::string kAddScreen = "b\n\r" + addScreenBytes();
const std::string kReadScreen = "a\n\r" + readScreenBytes();

/// The date part of a stored header line is today's; the rest is checked.
void expectEntries(const std::string& stored, const std::vector<std::string>& entries) {
  std::size_t at = 0;
  for (const std::string& entry : entries) {
    ASSERT_GE(stored.size(), at + 10 + entry.size()) << stored;
    EXPECT_EQ(stored.substr(at + 10, entry.size()), entry) << stored;
    at += 10 + entry.size();
  }
  EXPECT_EQ(stored.size(), at) << stored;
}

/// The door with a socket as its standard input and output.
struct StdioLine : ::testing::Test {
  TempDir dir;
  SocketLine line;
  std::unique_ptr<DoorProcess> door;
  std::unique_ptr<StreamCaller> caller;
  StdioLine() { writeDropFiles(dir); }
  void SetUp() override { start({}); }
  void start(std::map<std::string, std::string> environment) {
    if (door) return;
    environment["VELDRASK_COM1"] = "stdio";
    door = std::make_unique<DoorProcess>(dir.path(), environment, "veldrask", "", line.door);
    ::close(line.door);
    caller = std::make_unique<StreamCaller>(line.caller);
  }
};

// A BBS's pseudo-terminal as the door's standard streams: raw while the door
// has it, its own settings back when the door lets it go.
TEST(StdioTerminal, IsSetRawAndGivenItsSettingsBack) {
  TempDir dir;
  writeDropFiles(dir);
  PtyCaller caller;
  int terminal = ::open(caller.linePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(terminal, &before), 0);
  DoorProcess door(dir.path(), {{"VELDRASK_COM1", "stdio"}}, "veldrask", "", terminal);
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  termios during{};
  ASSERT_EQ(::tcgetattr(terminal, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  caller.send("d");
  EXPECT_EQ(caller.receive(3), "d\n\r");
  EXPECT_EQ(door.wait(), 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(terminal, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  ::close(terminal);
}

// A BBS that hands its door one terminal or socket for all three standard
// streams: the operator's messages go nowhere rather than to the caller.
TEST(StdioLineForAllThreeStreams, TheCallerGetsExactlyTheMenu) {
  TempDir dir;
  writeDropFiles(dir);
  SocketLine line;
  DoorProcess door(dir.path(), {{"VELDRASK_COM1", "stdio"}}, "veldrask", "", line.door, true);
  ::close(line.door);
  StreamCaller caller(line.caller);
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("d");
  EXPECT_EQ(caller.receive(100, Millis(2000)), "d\n\r");
  EXPECT_EQ(door.wait(), 0);
}

/// The same, with an interpreter that writes to its standard output and
/// takes its time.
struct StdioLineWithChattyInterpreter : StdioLine {
  void SetUp() override {
    writeFile(dir.file("chatty.sh"), "#!/bin/sh\necho LEAKED\nsleep 0.5\n");
    ::chmod(dir.file("chatty.sh").c_str(), 0755);
    start({{"COMSPEC", dir.dosPath() + "\\chatty.sh"}});
  }
};

// The interpreter neither writes to the caller nor reads the caller's keys,
// and what the caller types while it runs is lost, as on a serial line.
TEST_F(StdioLineWithChattyInterpreter, TheInterpreterStaysOffTheCallersLine) {
  EXPECT_EQ(caller->receive(kMenu.size()), kMenu);
  caller->send("c");
  EXPECT_EQ(caller->receive(3), "c\n\r");
  std::this_thread::sleep_for(Millis(150));
  caller->send("x");
  // No userid.lst was written: the trapped error brings the menu back.
  EXPECT_EQ(caller->receive(kMenu.size(), Millis(3000)), kMenu);
  caller->send("d");
  EXPECT_EQ(caller->receive(3), "d\n\r");
  EXPECT_EQ(door->wait(), 0);
  EXPECT_EQ(door->output(), "COM1:2400,N,8\r\nLEAKED\n");
}

TEST_F(StdioLine, TheMenuOnTheSocketAndThePortSpecOnStandardError) {
  EXPECT_EQ(caller->receive(kMenu.size()), kMenu);
  caller->send("d");
  EXPECT_EQ(caller->receive(3), "d\n\r");
  EXPECT_TRUE(caller->seesHangUp(Millis(2000)));
  EXPECT_EQ(door->wait(), 0);
  EXPECT_EQ(door->output(), "COM1:2400,N,8\r\n");
}

TEST_F(StdioLine, EndOfFileOnTheSocketEndsTheDoor) {
  EXPECT_EQ(caller->receive(kMenu.size()), kMenu);
  caller->hangUp();
  EXPECT_EQ(door->wait(Millis(3000)), 0);
}

// A caller who sends a whole entry and closes the line at once (a script,
// `nc -N`) has every key taken: the lines are all in the file before the
// door ends.
TEST_F(StdioLine, KeysSentJustBeforeTheLineClosesAreStillTaken) {
  caller->send("b" "notes\r" "l1\rl2\rl3\rl4\r*");
  ::shutdown(caller->fd(), SHUT_WR);
  EXPECT_EQ(door->wait(Millis(5000)), 0);
  expectEntries(readFile(dir.file("notes")), {"    GUEST USER\r\n   l1\r\n   l2\r\n   l3\r\n   l4\r\n \r\n"});
}

TEST(TelnetLine, KeysSentJustBeforeTheConnectionClosesAreStillTaken) {
  TelnetDoor on;
  on.caller->send("b" "notes\r\n" "l1\r\nl2\r\nl3\r\nl4\r\n*");
  ::shutdown(on.caller->fd(), SHUT_WR);
  EXPECT_EQ(on.door->wait(Millis(5000)), 0);
  expectEntries(readFile(on.dir.file("notes")), {"    GUEST USER\r\n   l1\r\n   l2\r\n   l3\r\n   l4\r\n \r\n"});
}

// A screen sent over TCP goes at once: a client that holds back its
// acknowledgement (40 ms at a time) no longer holds back every screen that
// follows a large one, as it did a telnet paste's echoes.
TEST(TelnetLine, EachScreenGoesAtOnceOverTcp) {
  TempDir dir;
  writeDropFiles(dir);
  TcpLine tcp;
  tcp.connectClient();
  tcp.accept();
  int doorsSocket = ::dup(tcp.door);
  int atOnce = -1;
  socklen_t size = sizeof atOnce;
  ASSERT_EQ(::getsockopt(doorsSocket, IPPROTO_TCP, TCP_NODELAY, &atOnce, &size), 0);
  EXPECT_EQ(atOnce, 0);
  DoorProcess door(dir.path(), {{"VELDRASK_COM1", "telnet"}}, "veldrask", "", tcp.door);
  ::close(tcp.door);
  tcp.door = -1;
  StreamCaller caller(tcp.client);
  caller.receiveUntilFound("Enter Choice");
  ASSERT_EQ(::getsockopt(doorsSocket, IPPROTO_TCP, TCP_NODELAY, &atOnce, &size), 0);
  EXPECT_EQ(atOnce, 1);
  caller.send("d");
  EXPECT_EQ(door.wait(), 0);
  ::close(doorsSocket);
}

/// What a UTF-8 terminal shows for the code page bytes 0x80 to 0xFF, in
/// order: the characters of code page 437.
const std::string kHighHalfInUtf8 =
      "\xc3\x87\xc3\xbc\xc3\xa9\xc3\xa2\xc3\xa4\xc3\xa0\xc3\xa5\xc3\xa7"
      "\xc3\xaa\xc3\xab\xc3\xa8\xc3\xaf\xc3\xae\xc3\xac\xc3\x84\xc3\x85"
      "\xc3\x89\xc3\xa6\xc3\x86\xc3\xb4\xc3\xb6\xc3\xb2\xc3\xbb\xc3\xb9"
      "\xc3\xbf\xc3\x96\xc3\x9c\xc2\xa2\xc2\xa3\xc2\xa5\xe2\x82\xa7\xc6\x92"
      "\xc3\xa1\xc3\xad\xc3\xb3\xc3\xba\xc3\xb1\xc3\x91\xc2\xaa\xc2\xba"
      "\xc2\xbf\xe2\x8c\x90\xc2\xac\xc2\xbd\xc2\xbc\xc2\xa1\xc2\xab\xc2\xbb"
      "\xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x94\x82\xe2\x94\xa4\xe2\x95\xa1\xe2\x95\xa2\xe2\x95\x96"
      "\xe2\x95\x95\xe2\x95\xa3\xe2\x95\x91\xe2\x95\x97\xe2\x95\x9d\xe2\x95\x9c\xe2\x95\x9b\xe2\x94\x90"
      "\xe2\x94\x94\xe2\x94\xb4\xe2\x94\xac\xe2\x94\x9c\xe2\x94\x80\xe2\x94\xbc\xe2\x95\x9e\xe2\x95\x9f"
      "\xe2\x95\x9a\xe2\x95\x94\xe2\x95\xa9\xe2\x95\xa6\xe2\x95\xa0\xe2\x95\x90\xe2\x95\xac\xe2\x95\xa7"
      "\xe2\x95\xa8\xe2\x95\xa4\xe2\x95\xa5\xe2\x95\x99\xe2\x95\x98\xe2\x95\x92\xe2\x95\x93\xe2\x95\xab"
      "\xe2\x95\xaa\xe2\x94\x98\xe2\x94\x8c\xe2\x96\x88\xe2\x96\x84\xe2\x96\x8c\xe2\x96\x90\xe2\x96\x80"
      "\xce\xb1\xc3\x9f\xce\x93\xcf\x80\xce\xa3\xcf\x83\xc2\xb5\xcf\x84"
      "\xce\xa6\xce\x98\xce\xa9\xce\xb4\xe2\x88\x9e\xcf\x86\xce\xb5\xe2\x88\xa9"
      "\xe2\x89\xa1\xc2\xb1\xe2\x89\xa5\xe2\x89\xa4\xe2\x8c\xa0\xe2\x8c\xa1\xc3\xb7\xe2\x89\x88"
      "\xc2\xb0\xe2\x88\x99\xc2\xb7\xe2\x88\x9a\xe2\x81\xbf\xc2\xb2\xe2\x96\xa0\xc2\xa0";

/// The door with a socket as its line, spoken to as a UTF-8 terminal.
struct Utf8Line : StdioLine {
  void SetUp() override { start({{"VELDRASK_CHARSET", "utf-8"}}); }
};

// The menu is plain ASCII and reaches a UTF-8 caller unchanged; every byte
// from 0x80 to 0xFF of an old file is shown as its character.
TEST_F(Utf8Line, OldFilesShowTheirCharacters) {
  std::string high;
  for (int b = 0x80; b <= 0xFF; ++b) high.push_back(static_cast<char>(b));
  writeFile(dir.file("high"), high + "\r\n");
  EXPECT_EQ(caller->receive(kMenu.size()), kMenu);
  caller->send("a");
  EXPECT_EQ(caller->receive(kReadScreen.size()), kReadScreen);
  caller->send("high\r");
  std::string shown = "high\r" + kHighHalfInUtf8 + "\n\rHit any key to continue.\r";
  EXPECT_EQ(caller->receive(shown.size(), Millis(5000)), shown);
  caller->send("x");
  EXPECT_EQ(caller->receive(kMenu.size()), kMenu);
  caller->send("d");
  EXPECT_EQ(door->wait(), 0);
}

// What a UTF-8 caller types is stored as a code page 437 caller's keys
// would be: accented letters and box drawing as their bytes, a character
// the code page lacks as "?", a malformed byte as "?"; a name cut to 8.3
// after an accented letter keeps it as one byte.
TEST_F(Utf8Line, WhatTheCallerTypesIsStoredAsCodePageBytes) {
  EXPECT_EQ(caller->receive(kMenu.size()), kMenu);
  caller->send("b");
  EXPECT_EQ(caller->receive(kAddScreen.size()), kAddScreen);
  caller->send("aaaaaaa\xc3\xa9" "bc\r");
  std::string echoed = "aaaaaaa\xc3\xa9" "bc\r" + kEntryLines;
  EXPECT_EQ(caller->receive(echoed.size()), echoed);
  std::string typed = "caf\xc3\xa9 Stra\xc3\x9f" "e \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xf0\x9f\x98\x80 \xc3(";
  caller->send(typed + "\r*");
  std::string back = "caf\xc3\xa9 Stra\xc3\x9f" "e \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 ? ?(\r" +
                     kEntryLines + "*" + kMenu;
  EXPECT_EQ(caller->receive(back.size()), back);
  caller->send("d");
  EXPECT_EQ(door->wait(), 0);
  std::string name = "aaaaaaa\x82.bc";
  EXPECT_TRUE(fileExists(dir.file(name)));
  expectEntries(readFile(dir.file(name)),
                {"    GUEST USER\r\n   caf\x82 Stra\xe1" "e \xc9\xcd\xbb ? ?(\r\n \r\n"});
}

// A telnet caller in UTF-8: the same, below the telnet protocol.
TEST(TelnetLine, AUtf8CallersKeysAreStoredAsCodePageBytes) {
  TelnetDoor on(std::map<std::string, std::string>{{"VELDRASK_CHARSET", "utf-8"}});
  on.expectWire(kTelnetOffers + onTheWire(kMenu));
  on.caller->send("b" "notes\r\n" "caf\xc3\xa9\r\n*d");
  EXPECT_EQ(on.door->wait(), 0);
  expectEntries(readFile(on.dir.file("notes")), {"    GUEST USER\r\n   caf\x82\r\n \r\n"});
}

// With ANSI clearing, every screen starts with ESC [ H ESC [ 2 J and holds
// no FF; by default the door sends FF as it always has.
TEST(ScreenClearing, AnsiReplacesTheFormFeedOnlyWhenAsked) {
  for (const char* clear : {"ansi", "ff"}) {
    SCOPED_TRACE(clear);
    TempDir dir;
    writeDropFiles(dir);
    SocketLine line;
    DoorProcess door(dir.path(), {{"VELDRASK_COM1", "stdio"}, {"VELDRASK_CLEAR", clear}}, "veldrask",
                     "", line.door);
    ::close(line.door);
    StreamCaller caller(line.caller);
    std::string menu = kMenu;
    if (std::string(clear) == "ansi") menu.replace(0, 1, "\x1b[H\x1b[2J");
    EXPECT_EQ(caller.receive(menu.size()), menu);
    caller.send("d");
    EXPECT_EQ(door.wait(), 0);
  }
}

// The caller drops in the middle of an entry: the door ends at once, every
// completed line is in the file, and the file is free for the next caller.
TEST(GoneLine, APseudoTerminalClosingInTheMiddleOfAnEntry) {
  DoorOnLine on;
  on.start();
  ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
  on.caller.send("b");
  EXPECT_EQ(on.caller.receive(kAddScreen.size()), kAddScreen);
  on.caller.send("notes\r");
  EXPECT_EQ(on.caller.receive(6 + kEntryLines.size()), "notes\r" + kEntryLines);
  for (const char* typed : {"one", "two"}) {
    on.caller.send(std::string(typed) + "\r");
    EXPECT_EQ(on.caller.receive(4 + kEntryLines.size()), std::string(typed) + "\r" + kEntryLines);
  }
  on.caller.send("thr");
  on.caller.receive(3);
  on.caller.hangUp();
  EXPECT_EQ(on.door->wait(Millis(3000)), 0);
  expectEntries(readFile(on.dir.file("notes")), {"    GUEST USER\r\n   one\r\n   two\r\n"});

  PtyCaller next;
  DoorProcess again(on.dir.path(), {{"VELDRASK_COM1", next.linePath()}});
  ASSERT_EQ(next.receive(kMenu.size()), kMenu);
  next.send("b");
  EXPECT_EQ(next.receive(kAddScreen.size()), kAddScreen);
  next.send("notes\r");
  EXPECT_EQ(next.receive(6 + kEntryLines.size()), "notes\r" + kEntryLines);
  next.send("x\r*d");
  EXPECT_TRUE(next.seesHangUp());
  EXPECT_EQ(again.wait(), 0);
  expectEntries(readFile(on.dir.file("notes")),
                {"    GUEST USER\r\n   one\r\n   two\r\n", "    GUEST USER\r\n   x\r\n \r\n"});
}

/// A node's folder with its own drop file, and the node's sysfil file.
std::string makeNode(const TempDir& dir, const std::string& node, const std::string& caller) {
  std::filesystem::create_directory(dir.file(node));
  std::string drop = "COM1:\r\n2400\r\n";
  for (int line = 3; line <= 9; ++line) drop += "Y\r\n";
  drop += caller + "\r\n";
  writeFile(dir.file(node) + "/door.sys", drop);
  std::string dos = "C:" + dir.file(node);
  std::replace(dos.begin(), dos.end(), '/', '\\');
  writeFile(dir.file(node + ".loc"), dos + "\r\n");
  return dir.file(node + ".loc");
}

// Two nodes share one working directory of user files; each reads its own
// sysfil file, so each entry carries its own caller's name.
TEST(NodeSysfil, TwoDoorsInOneWorkingDirectoryEachWithItsOwn) {
  TempDir dir;
  std::string first = makeNode(dir, "node1", "FIRST CALLER");
  std::string second = makeNode(dir, "node2", "SECOND CALLER");
  PtyCaller one;
  PtyCaller two;
  DoorProcess doorOne(dir.path(), {{"VELDRASK_COM1", one.linePath()}, {"VELDRASK_SYSFIL", first}});
  DoorProcess doorTwo(dir.path(), {{"VELDRASK_COM1", two.linePath()}, {"VELDRASK_SYSFIL", second}});
  for (PtyCaller* caller : {&one, &two}) {
    ASSERT_EQ(caller->receive(kMenu.size()), kMenu);
    caller->send("b");
    EXPECT_EQ(caller->receive(kAddScreen.size()), kAddScreen);
    caller->send("shared\r");
    EXPECT_EQ(caller->receive(7 + kEntryLines.size()), "shared\r" + kEntryLines);
    caller->send("hello\r*");
    EXPECT_EQ(caller->receive(6 + kEntryLines.size() + 1 + kMenu.size()),
              "hello\r" + kEntryLines + "*" + kMenu);
  }
  one.send("d");
  two.send("d");
  EXPECT_EQ(doorOne.wait(), 0);
  EXPECT_EQ(doorTwo.wait(), 0);
  EXPECT_FALSE(fileExists(dir.file("sysfil.loc")));
  expectEntries(readFile(dir.file("shared")), {"    FIRST CALLER\r\n   hello\r\n \r\n",
                                               "    SECOND CALLER\r\n   hello\r\n \r\n"});
}

// A caller on one node reads a file that a caller on another node is adding
// to: the reader is shown the whole lines on disk and stays in the call. A
// second writer waits for the first, then is sent back to the menu with
// nothing of it written, and the first entry stays whole.
TEST(ReadersBesideWriters, AReaderSeesTheLinesAndASecondWriterIsRefused) {
  TempDir dir;
  std::string first = makeNode(dir, "node1", "FIRST CALLER");
  std::string second = makeNode(dir, "node2", "SECOND CALLER");
  PtyCaller writer;
  PtyCaller other;
  DoorProcess doorOne(dir.path(), {{"VELDRASK_COM1", writer.linePath()}, {"VELDRASK_SYSFIL", first}});
  DoorProcess doorTwo(dir.path(), {{"VELDRASK_COM1", other.linePath()}, {"VELDRASK_SYSFIL", second}});
  ASSERT_EQ(writer.receive(kMenu.size()), kMenu);
  ASSERT_EQ(other.receive(kMenu.size()), kMenu);
  writer.send("b");
  EXPECT_EQ(writer.receive(kAddScreen.size()), kAddScreen);
  writer.send("shared\r");
  EXPECT_EQ(writer.receive(7 + kEntryLines.size()), "shared\r" + kEntryLines);
  writer.send("hello\r");
  EXPECT_EQ(writer.receive(6 + kEntryLines.size()), "hello\r" + kEntryLines);

  other.send("a");
  EXPECT_EQ(other.receive(kReadScreen.size()), kReadScreen);
  other.send("shared\r");
  std::string stored = readFile(dir.file("shared"));
  ASSERT_EQ(stored.size(), 28u + 10);
  std::string shown = "shared\r" + stored.substr(0, 26) + "\n\r   hello\n\rHit any key to continue.\r";
  EXPECT_EQ(other.receive(shown.size(), Millis(6000)), shown);
  other.send("x");
  EXPECT_EQ(other.receive(kMenu.size()), kMenu);

  other.send("b");
  EXPECT_EQ(other.receive(kAddScreen.size()), kAddScreen);
  auto start = Clock::now();
  other.send("shared\r");
  EXPECT_EQ(other.receive(7 + kMenu.size(), Millis(6000)), "shared\r" + kMenu);
  EXPECT_GE(Clock::now() - start, Millis(1900));

  writer.send("*");
  EXPECT_EQ(writer.receive(1 + kMenu.size()), "*" + kMenu);
  writer.send("d");
  other.send("d");
  EXPECT_EQ(doorOne.wait(), 0);
  EXPECT_EQ(doorTwo.wait(), 0);
  expectEntries(readFile(dir.file("shared")), {"    FIRST CALLER\r\n   hello\r\n \r\n"});
}

/// A virtual line with the modem lines of a serial port: the door is
/// started with the test-only shim that answers the modem-line ioctls on
/// the line from a file the test rewrites, and logs DTR and RTS.
struct ModemLine {
  std::string folder;
  DoorOnLine on;
  ModemLine() {
    char name[] = "/tmp/vdmXXXXXX";
    folder = ::mkdtemp(name);
    EXPECT_EQ(::chdir(on.dir.path().c_str()), 0);
  }
  ~ModemLine() { std::filesystem::remove_all(folder); }
  void set(std::string_view lines) { writeFile(folder + "/lines", lines); }
  std::string log() const {
    return fileExists(folder + "/log") ? readFile(folder + "/log") : std::string();
  }
  void start(std::map<std::string, std::string> environment = {}) {
    environment["LD_PRELOAD"] = VELDRASK_MODEM_SHIM;
    // The door's sanitizer runtime would insist on being loaded first.
    environment["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1:verify_asan_link_order=0";
    environment["VELDRASK_TEST_MODEM_TTY"] = on.caller.linePath();
    environment["VELDRASK_TEST_MODEM_LINES"] = folder + "/lines";
    environment["VELDRASK_TEST_MODEM_LOG"] = folder + "/log";
    on.start(std::move(environment));
  }
  /// Reads until nothing more comes for a while; how long that took.
  std::string drainCaller() { return on.caller.receiveQuiet(Millis(300)); }
};

/// Starts a Read of a file too long for the line to take at once, and lets
/// the caller stop reading so that the door's transmit ring fills.
void startLongRead(ModemLine& modem) {
  writeFile(modem.on.dir.file("long"), std::string(20000, 'L') + "\r\n");
  modem.start();
  ASSERT_EQ(modem.on.caller.receive(kMenu.size()), kMenu);
  modem.on.caller.send("a");
  ASSERT_EQ(modem.on.caller.receive(kReadScreen.size()), kReadScreen);
  modem.on.caller.send("long\r");
  std::this_thread::sleep_for(Millis(300));
}

// CTS drops as the caller presses a key, so the key's echo and the menu
// are queued and held while the door waits for the next key; when CTS
// comes back 300 ms later, they leave within a tick, with no key from the
// caller.
TEST(ModemLines, ACtsBlipWhileWaitingForAKeyHoldsTheOutputOnlyThatLong) {
  ModemLine modem;
  modem.set("CTS DSR DCD");
  modem.start();
  ASSERT_EQ(modem.on.caller.receive(kMenu.size()), kMenu);
  modem.set("DSR DCD");
  modem.on.caller.send("x");
  EXPECT_EQ(modem.on.caller.receiveQuiet(Millis(300)), "");
  modem.set("CTS DSR DCD");
  auto back = Clock::now();
  std::string redrawn = "x\n\r" + kMenu;
  EXPECT_EQ(modem.on.caller.receive(redrawn.size(), Millis(3000)), redrawn);
  auto released = Clock::now() - back;
  // The lines are looked at once a tick: a busy machine may take a few
  // ticks more, but not the seconds of a port that kept holding.
  EXPECT_LT(released, Millis(1500));
  std::printf("CTS back to the held menu: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<Millis>(released).count()));
  modem.on.caller.send("d");
  EXPECT_EQ(modem.on.door->wait(), 0);
}

// The door's port has no parity and no "PE": a parity error the line's
// counters show is ignored, the key taken as it came; a framing error is a
// line error, "Device I/O error" on the read it came with.
TEST(ModemLines, AParityErrorIsIgnoredWithoutParityAndAFramingErrorIsNot) {
  for (const char* counts : {"parity 3", "frame 1"}) {
    SCOPED_TRACE(counts);
    ModemLine modem;
    modem.start({{"VELDRASK_TEST_MODEM_COUNTS", modem.folder + "/counts"}});
    ASSERT_EQ(modem.on.caller.receive(kMenu.size()), kMenu);
    writeFile(modem.folder + "/counts", counts);
    modem.on.caller.send("a");
    std::string shown = modem.drainCaller();
    // The framing error is trapped: the menu again, then the key.
    bool ignored = std::string_view(counts).starts_with("parity");
    EXPECT_EQ(shown, (ignored ? "" : kMenu) + kReadScreen);
    EXPECT_EQ(modem.on.door->output(), "COM1:2400,N,8\r\n");
    modem.on.door->signal(SIGTERM);
    EXPECT_EQ(modem.on.door->wait(), 0);
  }
}

// CTS off for good, with a screen larger than the ring (a long line of
// Read) or one that fits it (the menu drawn again for a key): 24 "Device
// timeout" after about a second, which the trap takes; the menu's first
// byte times out again, and that one ends the door with DTR and RTS
// dropped.
TEST(ModemLines, CtsOffForGoodTimesOutTrappedThenFatal) {
  for (bool fitsTheRing : {false, true}) {
    SCOPED_TRACE(fitsTheRing ? "a screen that fits the ring" : "a screen larger than the ring");
    ModemLine modem;
    modem.set("CTS DSR DCD");
    if (fitsTheRing) {
      modem.start();
      ASSERT_EQ(modem.on.caller.receive(kMenu.size()), kMenu);
    } else {
      startLongRead(modem);
    }
    modem.set("DSR DCD");
    auto off = Clock::now();
    if (fitsTheRing) modem.on.caller.send("x");
    modem.drainCaller();
    EXPECT_EQ(modem.on.door->wait(Millis(8000)), 0);
    auto ended = Clock::now() - off;
    EXPECT_GE(ended, Millis(1800));
    EXPECT_LT(ended, Millis(6000));
    EXPECT_EQ(modem.on.door->output(),
              "COM1:2400,N,8\r\n" + fatalReportFor("Device timeout", "MAINMENU", "0003:0001"));
    EXPECT_TRUE(modem.log().ends_with("DTR-\nRTS-\n")) << modem.log();
    std::printf("CTS off to the door's end: %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<Millis>(ended).count()));
  }
}

// No DSR at opening: 24 after the 10-second wait, with DTR and RTS dropped
// and nothing sent to the caller.
TEST(ModemLines, NoDsrAtOpeningTimesOutAfterTenSeconds) {
  ModemLine modem;
  modem.set("CTS DCD");
  auto start = Clock::now();
  modem.start();
  EXPECT_EQ(modem.on.door->wait(Millis(15000)), 0);
  auto ended = Clock::now() - start;
  EXPECT_GE(ended, Millis(9900));
  EXPECT_LT(ended, Millis(13000));
  EXPECT_EQ(modem.on.door->output(), fatalReportFor("Device timeout", "CALLLINE", "0002:0001"));
  EXPECT_EQ(modem.log(), "DTR+\nRTS-\nDTR+\nRTS+\nDTR-\nRTS-\n");
  EXPECT_EQ(modem.on.caller.receiveQuiet(Millis(100)), "");
}

// DSR lost while the interpreter runs: the port's reopening waits its 10
// seconds for DSR and gives up without a word; the listing's first byte
// then times out (trapped), and so does the menu's (fatal).
TEST(ModemLines, DsrLostAcrossTheInterpreterTimesOutOnTheNextSend) {
  ModemLine modem;
  modem.set("CTS DSR DCD");
  modem.start();
  ASSERT_EQ(modem.on.caller.receive(kMenu.size()), kMenu);
  // DSR is on for the one look that lets the key's echo go, and off from
  // then on: lost when the port is handed to the interpreter.
  modem.set("CTS DSR DCD\nCTS DCD\n");
  auto lost = Clock::now();
  modem.on.caller.send("c");
  EXPECT_EQ(modem.on.door->wait(Millis(20000)), 0);
  auto ended = Clock::now() - lost;
  EXPECT_GE(ended, Millis(11800));
  EXPECT_LT(ended, Millis(16000));
  EXPECT_EQ(modem.on.door->output(), "COM1:2400,N,8\r\n" +
                                         fatalReportFor("Device timeout", "MAINMENU", "0003:0001"));
  EXPECT_TRUE(modem.log().ends_with("RTS-\nDTR+\nRTS+\nDTR-\nRTS-\n")) << modem.log();
  std::printf("DSR lost to the door's end: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<Millis>(ended).count()));
}

struct TelnetFixture : ::testing::Test, TelnetDoor {};

TEST_F(TelnetFixture, OffersItsOptionsThenTheMenu) {
  expectWire(kTelnetOffers + onTheWire(kMenu));
  caller->send("d");
  expectWire("d\n\r\0"s);
  EXPECT_TRUE(caller->seesHangUp(Millis(2000)));
  EXPECT_EQ(door->wait(), 0);
  EXPECT_EQ(door->output(), "COM1:2400,N,8\r\n");
}

// Enter as CR LF or CR NUL is one CR for the door; IAC IAC is one 0xFF in
// the file, and doubled again in the echo.
TEST_F(TelnetFixture, LineEndsAndTheByteFFAddAnExactEntry) {
  expectWire(kTelnetOffers + onTheWire(kMenu));
  caller->send("b");
  expectWire(onTheWire(kAddScreen));
  caller->send("notes\r\n");
  expectWire(onTheWire("notes\r" + kEntryLines));
  caller->send(
      "a\xff\xff"
      "b\r\0"s);
  expectWire(
      onTheWire("a\xff"
                "b\r" +
                kEntryLines));
  caller->send("*");
  expectWire(onTheWire("*" + kMenu));
  caller->send("a");
  expectWire(onTheWire(kReadScreen));
  caller->send("notes\r\0"s);
  std::string stored = readFile(dir.file("notes"));
  expectEntries(stored, {"    GUEST USER\r\n   a\xff"
                         "b\r\n \r\n"});
  // Each line, then a second's pause; the NUL after CR did not answer the
  // prompt, which waits for a key.
  std::string shown = "notes\r" + stored.substr(0, 24) +
                      "\n\r   a\xff"
                      "b\n\r \n\rHit any key to continue.\r";
  expectWire(onTheWire(shown), Millis(5000));
  EXPECT_EQ(caller->receiveQuiet(Millis(300)), "");
  caller->send("x");
  expectWire(onTheWire(kMenu));
  caller->send("d");
  EXPECT_TRUE(caller->seesHangUp(Millis(2000)));
  EXPECT_EQ(door->wait(), 0);
}

TEST_F(TelnetFixture, ADroppedConnectionEndsTheDoor) {
  expectWire(kTelnetOffers + onTheWire(kMenu));
  caller->send("b");
  expectWire(onTheWire(kAddScreen));
  caller->send("notes\r\0"s);
  expectWire(onTheWire("notes\r" + kEntryLines));
  caller->send("kept\r\0"s);
  expectWire(onTheWire("kept\r" + kEntryLines));
  caller->hangUp();
  EXPECT_EQ(door->wait(Millis(3000)), 0);
  expectEntries(readFile(dir.file("notes")), {"    GUEST USER\r\n   kept\r\n"});
}

// Unknown commands, a subnegotiation left open for a long stretch and a
// flood of option requests: all consumed, memory stays bounded, and the
// door still answers the caller.
TEST_F(TelnetFixture, BadInputIsConsumed) {
  expectWire(kTelnetOffers + onTheWire(kMenu));
  long before = peakKiB(door->pid());
  caller->send("\xff\xf1\xff\xfd\x63\xff\xfb\xc8\xff\xf4"s);
  std::string open = "\xff\xfa\x18";
  open += std::string(5000, 'z');
  caller->send(open + "\xff\xf0");
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += "\xff\xfd\x63";
  caller->send(flood);
  // Answers to the requests come back; then the echo of the key and the menu.
  caller->send("x");
  std::string got = readUntil(onTheWire(kMenu), Millis(10000));
  EXPECT_TRUE(got.ends_with("x\n\r" + kMenu)) << got.size();
  EXPECT_LT(peakKiB(door->pid()) - before, 4096);
  caller->send("d");
  EXPECT_TRUE(caller->seesHangUp(Millis(2000)));
  EXPECT_EQ(door->wait(), 0);
}


TEST(RealTelnetClient, ReachesTheMenuAddsAnEntryAndQuits) {
  if (!haveTelnetClient()) GTEST_SKIP() << "no telnet client (Debian package telnet)";
  TempDir dir;
  writeDropFiles(dir);
  TcpLine tcp;
  TelnetClient client(tcp.port);
  tcp.accept();
  DoorProcess door(dir.path(), {{"VELDRASK_COM1", "telnet"}}, "veldrask", "", tcp.door);
  ::close(tcp.door);
  // The client shows the door's bytes on its terminal, with a NUL after a CR
  // here and there (a terminal shows nothing for it), so the screen is read
  // for its texts.
  StreamCaller& screen = client.terminal;
  std::string seen = screen.receiveUntilFound("Enter Choice");
  EXPECT_NE(seen.find("VELDRASK MAIN MENU"), std::string::npos) << seen;
  screen.send("b");
  EXPECT_NE(screen.receiveUntilFound("(USE FIRST 11 CHARACTERS OF USERID)").find("Enter Filename"),
            std::string::npos);
  screen.send("notes\r");
  EXPECT_NE(screen.receiveUntilFound(std::string(75, '*')).find("notes"), std::string::npos);
  screen.send("hello telnet\r");
  EXPECT_NE(screen.receiveUntilFound(std::string(75, '*')).find("hello telnet"), std::string::npos);
  screen.send("*");
  EXPECT_NE(screen.receiveUntilFound("Enter Choice").find("VELDRASK MAIN MENU"), std::string::npos);
  screen.send("d");
  EXPECT_EQ(door.wait(), 0);
  EXPECT_NE(screen.receiveUntilFound("Connection closed").find("Connection closed"),
            std::string::npos);
  expectEntries(readFile(dir.file("notes")), {"    GUEST USER\r\n   hello telnet\r\n \r\n"});
}

/// Reads from `caller` until `text` has come `times` times since the call
/// began; what came so far is kept in `seen`.
void awaitShown(StreamCaller& caller, std::string& seen, std::string_view text, int times) {
  auto count = [&] {
    int found = 0;
    for (std::size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) {
      ++found;
    }
    return found;
  };
  auto deadline = Clock::now() + Millis(10000);
  while (count() < times && Clock::now() < deadline) seen += caller.receiveAny(Millis(20));
  ASSERT_GE(count(), times) << "waited for " << testing::PrintToString(std::string(text));
}

struct EnterOnLine {
  const char* what;
  Route route;
  std::string enter;  // what the caller's client sends for Enter
  std::string lines;  // what the entry then stores after its header
};

// Every Enter a client sends, on every kind of line a host or a network
// hands the door: one Enter to the door wherever a client's CR NUL or CR LF
// is passed on as it comes (a pseudo-terminal, standard streams, telnet,
// and a raw TCP line, where LF alone is Enter too). A bridge takes its
// browser terminal's CR; what else it is sent it takes as sent, as a
// serial port does (a terminal that sends CR LF there stores each LF).
TEST(Enter, EveryEnterAClientSendsIsStoredAsOneLineEnd) {
  using namespace std::string_literals;
  const std::string whole = "   one\r\n   two\r\n \r\n";
  const EnterOnLine cases[] = {
      {"pty, CR", Route::Pty, "\r", whole},
      {"pty, CR NUL", Route::Pty, "\r\0"s, whole},
      {"pty, CR LF", Route::Pty, "\r\n", whole},
      {"stdio, CR", Route::Socket, "\r", whole},
      {"stdio, CR NUL", Route::Socket, "\r\0"s, whole},
      {"stdio, CR LF", Route::Socket, "\r\n", whole},
      {"telnet, CR", Route::Telnet, "\r", whole},
      {"telnet, CR NUL", Route::Telnet, "\r\0"s, whole},
      {"telnet, CR LF", Route::Telnet, "\r\n", whole},
      {"raw, CR", Route::Raw, "\r", whole},
      {"raw, CR NUL", Route::Raw, "\r\0"s, whole},
      {"raw, CR LF", Route::Raw, "\r\n", whole},
      {"raw, LF", Route::Raw, "\n", whole},
      {"bridge, CR", Route::Bridge, "\r", whole},
      {"bridge, CR LF", Route::Bridge, "\r\n", "   \none\r\n   \ntwo\r\n \r\n"},
  };
  const std::string ruler(75, '*');
  for (const EnterOnLine& c : cases) {
    SCOPED_TRACE(c.what);
    DoorOnRoute on(c.route);
    StreamCaller caller(on.fd);
    // A pseudo-terminal's menu was read as the door was started.
    std::string seen = c.route == Route::Pty ? kMenu : "";
    awaitShown(caller, seen, "Enter Choice", 1);
    caller.send("b");
    awaitShown(caller, seen, "USERID)", 1);
    caller.send("notes" + c.enter);
    awaitShown(caller, seen, ruler, 1);
    caller.send("one" + c.enter);
    awaitShown(caller, seen, ruler, 2);
    caller.send("two" + c.enter);
    awaitShown(caller, seen, ruler, 3);
    caller.send("*");
    awaitShown(caller, seen, "Enter Choice", 2);
    caller.send("d");
    EXPECT_EQ(on.door->wait(Millis(10000)), 0);
    std::string stored = readFile(on.dir.file("notes"));
    ASSERT_GE(stored.size(), 26u) << testing::PrintToString(stored);
    EXPECT_EQ(stored.substr(10, 16), "    GUEST USER\r\n");
    EXPECT_EQ(stored.substr(26), c.lines);
    std::printf("%-14s Enter %-8s stored %s\n", c.what, testing::PrintToString(c.enter).c_str(),
                testing::PrintToString(stored.substr(26)).c_str());
  }
}

// A call as a host that passes the caller's bytes on as they come hands it
// over on standard I/O: a telnet client's every Enter is CR NUL. The entry
// stores no NUL, and Read shows each line as it was typed.
TEST(Enter, ATelnetClientThroughAHostThatPassesItsBytesOn) {
  using namespace std::string_literals;
  DoorOnRoute on(Route::Socket);
  StreamCaller caller(on.fd);
  std::string seen;
  awaitShown(caller, seen, "Enter Choice", 1);
  for (std::string keys : {"b"s, "notes\r\0"s, "a line\r\0"s, "another\r\0"s, "*"s}) {
    caller.send(keys);
  }
  awaitShown(caller, seen, "Enter Choice", 2);
  caller.send("a");
  caller.send("notes\r\0"s);
  awaitShown(caller, seen, "Hit any key to continue.", 1);
  caller.send("k");
  awaitShown(caller, seen, "Enter Choice", 3);
  caller.send("d");
  EXPECT_EQ(on.door->wait(Millis(10000)), 0);
  std::string stored = readFile(on.dir.file("notes"));
  ASSERT_GE(stored.size(), 26u);
  EXPECT_EQ(stored.substr(26), "   a line\r\n   another\r\n \r\n");
  std::string header = stored.substr(0, 24);
  EXPECT_NE(seen.find("notes\r" + header + "\n\r   a line\n\r   another\n\r \n\rHit any key"),
            std::string::npos)
      << testing::PrintToString(seen);
}

}  // namespace
}  // namespace veldrask::test
