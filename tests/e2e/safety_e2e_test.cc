// The real door under faults and hostile callers: killed in the middle of an
// entry, a disk that fills, special files where its configuration files
// should be, a second door started on a line that is taken, floods and
// compression from a telnet client, links out of the folder, names that
// several folders fold to, and a caller who hangs up while the interpreter
// runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

/// How soon the door must end once told to, when what it was doing (a
/// flood, an interpreter asleep for 30 s, a 60-line Read) would otherwise
/// keep it for many seconds. On an idle machine it takes tens of
/// milliseconds; sanitizers and a busy machine stretch that (eight
/// sanitized copies on one CPU took 1.75 s), so the bound only tells a
/// prompt end from a deaf one.
constexpr Millis kPromptly{3000};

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

/// How many write calls a process has made so far, from /proc.
long writeCalls(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string field;
  long value = 0;
  while (io >> field >> value) {
    if (field == "syscw:") return value;
  }
  return -1;
}

// A line reaches the file in one write whatever its length, so no kill can
// ever leave half of it there: the Enter that ends a 2,000-byte line costs
// the door as many writes as one that ends a short line.
TEST(KilledDoor, ALongLineReachesTheFileInOneWrite) {
  DoorOnLine on;
  on.start();
  ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
  startEntry(on.caller);
  auto writesForLine = [&](const std::string& line) {
    on.caller.send(line);
    EXPECT_EQ(on.caller.receive(line.size()), line);
    long before = writeCalls(on.door->pid());
    on.caller.send("\r");
    EXPECT_EQ(on.caller.receive(1 + kEntryLines.size()), "\r" + kEntryLines);
    return writeCalls(on.door->pid()) - before;
  };
  long shortLine = writesForLine("short");
  long longLine = writesForLine(std::string(2000, 'x'));
  EXPECT_EQ(longLine, shortLine);
  on.caller.send("*d");
  EXPECT_EQ(on.door->wait(), 0);
  EXPECT_EQ(readFile(on.dir.file("notes")).substr(26),
            "   short\r\n   " + std::string(2000, 'x') + "\r\n \r\n");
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
  // The disk runs out under the door (another writer, a quota): no reserve
  // keeps the door from beginning there.
  DoorProcess door(disk.dir.path(),
                   {{"VELDRASK_COM1", caller.linePath()}, {"VELDRASK_RESERVE_KIB", "0"}});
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

// A listing that does not fit on the disk is not shown as the listing before
// it: the interpreter leaves userid.lst empty, and the caller is back at the
// menu as for any listing that cannot be shown.
TEST(FullDisk, AListingThatDoesNotFitIsNotTheOldOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "this machine cannot mount a tmpfs";
  writeDropFiles(disk.dir);
  writeFile(disk.dir.file("userid.lst"), "AN OLDER LISTING\r\n");
  disk.fillLeaving(0);
  PtyCaller caller;
  DoorProcess door(disk.dir.path(),
                   {{"VELDRASK_COM1", caller.linePath()}, {"VELDRASK_COM2", "/nonexistent"}});
  ASSERT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("c");
  EXPECT_EQ(caller.receive(3 + kMenu.size()), "c\n\r" + kMenu);
  caller.send("d");
  EXPECT_EQ(caller.receive(3), "d\n\r");
  EXPECT_EQ(door.wait(), 0);
  EXPECT_EQ(readFile(disk.dir.file("userid.lst")), "");
  EXPECT_EQ(door.output(), "COM1:2400,N,8\r\n");
}

// A FIFO or a device where the drop file should be is refused at once: the
// door neither blocks in opening it nor reads it for ever.
/// A listening Unix socket bound at `path`, as a daemon leaves one.
int bindSocketAt(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(SpecialFiles, WhereTheDropFileShouldBeAreRefusedAtOnce) {
  for (const char* kind : {"fifo", "zero", "socket", "sysfil socket"}) {
    SCOPED_TRACE(kind);
    TempDir dir;
    writeDropFiles(dir);
    std::string what = kind;
    std::string where = dir.file(what == "sysfil socket" ? "sysfil.loc" : "door.sys");
    ::unlink(where.c_str());
    int socket = -1;
    if (what == "fifo") {
      ASSERT_EQ(::mkfifo(where.c_str(), 0644), 0);
    } else if (what == "zero") {
      ASSERT_EQ(::symlink("/dev/zero", where.c_str()), 0);
    } else {
      socket = bindSocketAt(where);
    }
    auto start = Clock::now();
    DoorProcess door(dir.path(), {{"VELDRASK_COM1", "/nonexistent"}});
    EXPECT_EQ(door.wait(Millis(3000)), 0);
    EXPECT_LT(Clock::now() - start, Millis(2000));
    std::string step = what == "sysfil socket" ? "0001:0001" : "0001:0004";
    EXPECT_EQ(door.output(), fatalReportFor("Path/File access error", "STARTUP ", step));
    if (socket >= 0) ::close(socket);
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

// A FIFO planted where the listing goes neither holds the interpreter nor
// the door: the caller is back at the menu at once.
TEST(SpecialFiles, AFifoWhereTheListingGoesOnlyBringsTheMenuBack) {
  DoorOnLine on;
  ASSERT_EQ(::mkfifo(on.dir.file("userid.lst").c_str(), 0644), 0);
  on.start();
  ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
  on.caller.send("c");
  EXPECT_EQ(on.caller.receive(3 + kMenu.size(), Millis(5000)), "c\n\r" + kMenu);
  on.caller.send("d");
  EXPECT_EQ(on.caller.receive(3), "d\n\r");
  EXPECT_EQ(on.door->wait(), 0);
}

// SIGTERM ends the door at once while a long line waits for a caller who
// reads nothing. The bound is loose, for a busy machine.
/// How long the door takes to end after SIGTERM; it must end with exit 0.
Clock::duration endingAfterSigterm(DoorOnLine& on) {
  auto start = Clock::now();
  on.door->signal(SIGTERM);
  EXPECT_EQ(on.door->wait(Millis(3000)), 0);
  return Clock::now() - start;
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
  EXPECT_LT(endingAfterSigterm(on), kPromptly);
}

/// Sends `block` again and again without reading, until told to stop.
struct Flood {
  std::atomic<bool> stop{false};
  std::thread sender;
  Flood(int fd, std::string block) {
    sender = std::thread([this, fd, block] {
      while (!stop) {
        if (::send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, 10);
      }
    });
  }
  ~Flood() {
    stop = true;
    sender.join();
  }
};

std::string repeated(std::string_view bytes, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all.append(bytes);
  return all;
}

// A client that floods option requests and reads none of the answers, while
// the interpreter runs and after: the door's memory stays small and it
// still ends at once when asked.
TEST(HostileTelnet, AFloodAfterTheFileListHoldsNoMemoryAndStopsNoSignal) {
  TempDir scripts;
  std::string slow = scripts.file("slowdir.sh");
  writeFile(slow, "#!/bin/sh\nsleep 1\nexec '" + executablePath("veldrask-command") + "' \"$@\"\n");
  ::chmod(slow.c_str(), 0755);
  std::string comspec = "C:" + slow;
  std::replace(comspec.begin(), comspec.end(), '/', '\\');
  TelnetDoor on({{"COMSPEC", comspec}});
  on.expectWire(kTelnetOffers + onTheWire(kMenu));
  long before = peakKiB(on.door->pid());
  on.caller->send("c");
  on.expectWire(onTheWire("c\n\r"));
  Clock::duration ending{};
  long grown = 0;
  {
    Flood flood(on.caller->fd(), repeated("\xff\xfd\x27", 1365));
    std::this_thread::sleep_for(Millis(3000));
    grown = peakKiB(on.door->pid()) - before;
    auto start = Clock::now();
    on.door->signal(SIGTERM);
    EXPECT_EQ(on.door->wait(Millis(5000)), 0);
    ending = Clock::now() - start;
  }
  EXPECT_LT(grown, 16 * 1024);
  EXPECT_LT(ending, kPromptly);
  std::printf("flood after the file list: peak grew %ld KiB, SIGTERM to the end %lld ms\n", grown,
              static_cast<long long>(std::chrono::duration_cast<Millis>(ending).count()));
}

/// A caller who floods the door and reads everything it sends back, so that
/// the door's line is ready in every wait.
struct FloodAndRead {
  std::atomic<bool> stop{false};
  std::thread worker;
  FloodAndRead(int fd, std::string block) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    struct stat info {};
    bool socket = ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
    worker = std::thread([this, fd, block, socket] {
      std::size_t at = 0;
      char sink[65536];
      while (!stop) {
        pollfd line{fd, POLLIN | POLLOUT, 0};
        if (::poll(&line, 1, 10) <= 0) continue;
        if ((line.revents & POLLIN) != 0 && ::read(fd, sink, sizeof sink) == 0) return;
        if ((line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return;
        if ((line.revents & POLLOUT) == 0) continue;
        const char* from = block.data() + at;
        std::size_t size = block.size() - at;
        ssize_t n = socket ? ::send(fd, from, size, MSG_NOSIGNAL) : ::write(fd, from, size);
        if (n < 0 && errno != EAGAIN) return;
        if (n > 0) at = (at + static_cast<std::size_t>(n)) % block.size();
      }
    });
  }
  ~FloodAndRead() {
    stop = true;
    worker.join();
  }
};

struct FloodCase {
  const char* what;
  Route route;
  std::string_view keys;   // typed before the flood
  std::string_view block;  // then sent again and again
};

constexpr std::string_view kNulKeys{"\0\0\0\0\0\0\0\0", 8};
constexpr std::string_view kPastedLine = "pasted text 0123456789";

const FloodCase kFloods[] = {
    {"NUL keys at the menu over telnet", Route::Telnet, "", kNulKeys},
    {"a paste into Add over telnet", Route::Telnet, "bnotes\r\n", "pasted text 0123456789\r\n"},
    {"NUL keys at the menu on a socket", Route::Socket, "", kNulKeys},
    {"a paste into Add on a socket", Route::Socket, "bnotes\r", "pasted text 0123456789\r"},
    {"NUL keys at the menu on a pty", Route::Pty, "", kNulKeys},
    {"a paste into Add on a pty", Route::Pty, "bnotes\r", "pasted text 0123456789\r"},
};

/// Where the door is when it is told to end.
enum class Point { Menu, ReadPause, AddEntry, InterpreterStarting, InterpreterRunning };

/// How it is told: a Break, the host's requests, or the caller gone.
enum class Ending { Break, Terminate, HangUpSignal, LineGone };

struct EndingCase {
  const char* what;
  Point point;
  Ending ending;
  Route route = Route::Socket;
};

constexpr EndingCase kEndings[] = {
    {"SIGINT at the menu", Point::Menu, Ending::Break},
    {"SIGTERM at the menu", Point::Menu, Ending::Terminate},
    {"SIGHUP at the menu", Point::Menu, Ending::HangUpSignal},
    {"the line gone at the menu", Point::Menu, Ending::LineGone},
    {"SIGINT in a pause of Read", Point::ReadPause, Ending::Break},
    {"SIGTERM in a pause of Read", Point::ReadPause, Ending::Terminate},
    {"SIGHUP in a pause of Read", Point::ReadPause, Ending::HangUpSignal},
    {"the line gone in a pause of Read", Point::ReadPause, Ending::LineGone},
    {"SIGINT in an entry", Point::AddEntry, Ending::Break},
    {"SIGTERM in an entry", Point::AddEntry, Ending::Terminate},
    {"SIGHUP in an entry", Point::AddEntry, Ending::HangUpSignal},
    {"the line gone in an entry", Point::AddEntry, Ending::LineGone},
    {"SIGINT before the interpreter's exec", Point::InterpreterStarting, Ending::Break},
    {"SIGTERM before the interpreter's exec", Point::InterpreterStarting, Ending::Terminate},
    {"SIGHUP before the interpreter's exec", Point::InterpreterStarting, Ending::HangUpSignal},
    {"the line gone before the interpreter's exec", Point::InterpreterStarting, Ending::LineGone},
    {"SIGINT while the interpreter runs", Point::InterpreterRunning, Ending::Break},
    {"SIGTERM while the interpreter runs", Point::InterpreterRunning, Ending::Terminate},
    {"SIGHUP while the interpreter runs", Point::InterpreterRunning, Ending::HangUpSignal},
    {"the line gone while the interpreter runs", Point::InterpreterRunning, Ending::LineGone},
    {"SIGTERM at the menu, on telnet", Point::Menu, Ending::Terminate, Route::Telnet},
    {"SIGHUP in a pause of Read, on telnet", Point::ReadPause, Ending::HangUpSignal, Route::Telnet},
    {"SIGINT in an entry, on telnet", Point::AddEntry, Ending::Break, Route::Telnet},
    {"SIGTERM before the interpreter's exec, on telnet", Point::InterpreterStarting,
     Ending::Terminate, Route::Telnet},
    {"the line gone while the interpreter runs, on telnet", Point::InterpreterRunning,
     Ending::LineGone, Route::Telnet},
};

/// Brings the door to `point`, its caller on `caller`. A telnet client
/// reads the screens among the door's offers, and ends its lines in CR LF.
void bringTo(Point point, Route route, StreamCaller& caller) {
  bool telnet = route == Route::Telnet;
  std::string enter = telnet ? "\r\n" : "\r";
  auto expectShown = [&](const std::string& screen) {
    std::string got = caller.receiveUntilFound(telnet ? screen.substr(screen.size() / 2, 12) : screen);
    if (!telnet) {
      EXPECT_EQ(got, screen);
    }
  };
  expectShown(kMenu);
  if (point == Point::ReadPause) {
    caller.send("a");
    caller.send("long" + enter);
    caller.receiveUntilFound("line 2 ");
  } else if (point == Point::AddEntry) {
    caller.send("b");
    expectShown(kAddScreen);
    caller.send("notes" + enter);
    caller.receiveUntilFound(kEntryLines.substr(0, 12));
    caller.send("half a line");
  } else if (point != Point::Menu) {
    caller.send("c");
    caller.receiveUntilFound("c\n\r");
  }
  // The door has reached its wait (the interpreter its exec, or its hold).
  std::this_thread::sleep_for(Millis(200));
}

// A Break, the host's requests to end and a caller gone end the door at
// once at every point of a call, the interpreter's start and run included,
// and the caller's line closes with it. The interpreter is held 10 s before
// its exec, or runs 30 s after it: a door that waited for either would be
// far past the bound, which is loose for a busy machine; on an idle one each
// ending takes a few milliseconds (printed).
TEST(Signals, EveryEndingEndsTheDoorAndItsLineAtOnceAtEveryPoint) {
  TempDir scripts;
  writeFile(scripts.file("slow.sh"), "#!/bin/sh\nexec sleep 30\n");
  ::chmod(scripts.file("slow.sh").c_str(), 0755);
  std::string longFile;
  for (int i = 1; i <= 60; ++i) longFile += "line " + std::to_string(i) + " of the file\r\n";
  for (const EndingCase& c : kEndings) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> environment{{"COMSPEC", scripts.dosPath() + "\\slow.sh"}};
    if (c.point == Point::InterpreterStarting) {
      environment["LD_PRELOAD"] = VELDRASK_FAULT_SHIM;
      environment["VELDRASK_FAULT_EXEC_HOLD"] = "10000";
      // The door's sanitizer runtime would insist on being loaded first.
      environment["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1:verify_asan_link_order=0";
    }
    DoorOnRoute on(c.route, environment);
    writeFile(on.dir.file("long"), longFile);
    StreamCaller caller(on.fd);
    bringTo(c.point, c.route, caller);
    auto start = Clock::now();
    switch (c.ending) {
      case Ending::Break: on.door->signal(SIGINT); break;
      case Ending::Terminate: on.door->signal(SIGTERM); break;
      case Ending::HangUpSignal: on.door->signal(SIGHUP); break;
      case Ending::LineGone: caller.hangUp(); break;
    }
    Clock::duration lineClosed{};
    if (c.ending != Ending::LineGone) {
      EXPECT_TRUE(caller.seesHangUp(kPromptly));
      lineClosed = Clock::now() - start;
    }
    EXPECT_EQ(on.door->wait(kPromptly), 0);
    Clock::duration ended = Clock::now() - start;
    EXPECT_LT(ended, kPromptly);
    EXPECT_EQ(on.door->output().find("*Break*") != std::string::npos, c.ending == Ending::Break)
        << on.door->output();
    std::printf("%s: the line closed after %lld ms, the door ended after %lld ms\n", c.what,
                static_cast<long long>(std::chrono::duration_cast<Millis>(lineClosed).count()),
                static_cast<long long>(std::chrono::duration_cast<Millis>(ended).count()));
  }
}

/// Whether `file` is one entry's header and whole pasted lines.
void expectWholePastedLines(const std::string& file) {
  std::size_t end = file.find("\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(file.substr(10, end - 10), "    GUEST USER");
  std::string line = "   " + std::string(kPastedLine) + "\r\n";
  std::size_t lines = 0;
  for (std::size_t at = end + 2; at < file.size(); at += line.size(), ++lines) {
    ASSERT_EQ(file.substr(at, line.size()), line) << "at byte " << at;
  }
  EXPECT_GT(lines, 0u);
}

// A caller who floods the door and reads all it sends keeps the line ready
// in every wait; the host's request to end is still obeyed at once, and
// every line of the paste that reached the file is whole.
TEST(Signals, EndTheDoorUnderAFloodTheCallerReads) {
  for (const FloodCase& c : kFloods) {
    for (int signal : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.what) + ", " + strsignal(signal));
      DoorOnRoute on(c.route);
      ASSERT_EQ(::write(on.fd, c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
      Clock::duration ending{};
      {
        FloodAndRead flood(on.fd, std::string(c.block));
        std::this_thread::sleep_for(Millis(500));
        auto start = Clock::now();
        on.door->signal(signal);
        EXPECT_EQ(on.door->wait(Millis(5000)), 0);
        ending = Clock::now() - start;
      }
      // Deaf to the signal, the door would run as long as the flood lasts.
      EXPECT_LT(ending, kPromptly);
      std::printf("%s: %s to the end %lld ms\n", c.what, strsignal(signal),
                  static_cast<long long>(std::chrono::duration_cast<Millis>(ending).count()));
      if (!c.keys.empty()) expectWholePastedLines(readFile(on.dir.file("notes")));
    }
  }
}

/// Whether process `pid` is still there (a zombie is gone).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  std::size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

// The programs an interpreter started end with the run when the caller
// hangs up or the host asks the door to end: nothing of it outlives the door.
TEST(Signals, NothingTheInterpreterStartedOutlivesTheDoor) {
  for (bool hangUp : {true, false}) {
    SCOPED_TRACE(hangUp ? "a hang-up" : "SIGTERM");
    TempDir scripts;
    std::string pids = scripts.file("pids");
    writeFile(scripts.file("shell.sh"), "#!/bin/sh\nsleep 30 & echo $! >" + pids +
                                            "\nsleep 30 & echo $! >>" + pids + "\nwait\n");
    ::chmod(scripts.file("shell.sh").c_str(), 0755);
    DoorOnRoute on(Route::Socket, {{"COMSPEC", scripts.dosPath() + "\\shell.sh"}});
    StreamCaller caller(on.fd);
    ASSERT_EQ(caller.receive(kMenu.size()), kMenu);
    caller.send("c");
    EXPECT_EQ(caller.receive(3), "c\n\r");
    std::vector<pid_t> started;
    for (int i = 0; i < 200 && started.size() < 2; ++i) {
      std::this_thread::sleep_for(Millis(10));
      std::ifstream file(pids);
      started.clear();
      for (pid_t pid; file >> pid;) started.push_back(pid);
    }
    ASSERT_EQ(started.size(), 2u);
    if (hangUp) {
      caller.hangUp();
    } else {
      on.door->signal(SIGTERM);
    }
    EXPECT_EQ(on.door->wait(Millis(5000)), 0);
    for (int i = 0; i < 100 && (running(started[0]) || running(started[1])); ++i) {
      std::this_thread::sleep_for(Millis(10));
    }
    EXPECT_FALSE(running(started[0]));
    EXPECT_FALSE(running(started[1]));
  }
}

// An interpreter that ignores the request to end, and all it started, is
// made to end when one grace period is over, counted from the request:
// the door ends then, not a second grace period later. The fault shim
// counts the door's sleeps: the one grace is its wait for the
// interpreter, and no sleep follows it.
TEST(Signals, AnInterpreterDeafToTheEndHasOneGracePeriod) {
  TempDir scripts;
  std::string pids = scripts.file("pids");
  writeFile(scripts.file("deaf.sh"),
            "#!/bin/sh\ntrap '' TERM\nsleep 30 & echo $! >" + pids + "\nwait\n");
  ::chmod(scripts.file("deaf.sh").c_str(), 0755);
  DoorOnRoute on(Route::Socket,
                 {{"COMSPEC", scripts.dosPath() + "\\deaf.sh"},
                  {"LD_PRELOAD", VELDRASK_FAULT_SHIM},
                  // The door's sanitizer runtime would insist on being loaded first.
                  {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"},
                  {"VELDRASK_FAULT_COUNTS", scripts.file("counts")}});
  StreamCaller caller(on.fd);
  ASSERT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("c");
  EXPECT_EQ(caller.receive(3), "c\n\r");
  pid_t started = 0;
  for (int i = 0; i < 200 && started == 0; ++i) {
    std::this_thread::sleep_for(Millis(10));
    std::ifstream(pids) >> started;
  }
  ASSERT_NE(started, 0);
  auto start = Clock::now();
  on.door->signal(SIGTERM);
  EXPECT_EQ(on.door->wait(kPromptly), 0);
  auto ended = Clock::now() - start;
  // The grace is 50 ms; above, the bound is loose for a busy machine.
  EXPECT_GE(ended, Millis(45));
  EXPECT_LT(ended, kPromptly);
  for (int i = 0; i < 100 && running(started); ++i) std::this_thread::sleep_for(Millis(10));
  EXPECT_FALSE(running(started));
  EXPECT_NE(readFile(scripts.file("counts")).find("\nnanosleep 0\n"), std::string::npos)
      << readFile(scripts.file("counts"));
  std::printf("SIGTERM to the end, the interpreter deaf to it: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<Millis>(ended).count()));
}

// With no descriptor left for starting the interpreter, the file list fails
// as a start that failed, 5, not as a want of memory: trapped the first
// time, the FatalReport the second.
TEST(Interpreter, NoDescriptorToStartItIsAnIllegalFunctionCall) {
  DoorOnLine on;
  on.start({{"LD_PRELOAD", VELDRASK_FAULT_SHIM},
            // The door's sanitizer runtime would insist on being loaded first.
            {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1:verify_asan_link_order=0"},
            {"VELDRASK_FAULT", "pipe2:0:" + std::to_string(EMFILE)}});
  ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
  on.caller.send("c");
  EXPECT_EQ(on.caller.receive(3 + kMenu.size()), "c\n\r" + kMenu);
  on.caller.send("c");
  EXPECT_EQ(on.caller.receive(3), "c\n\r");
  EXPECT_EQ(on.door->wait(), 0);
  EXPECT_EQ(on.door->output(),
            "COM1:2400,N,8\r\n" + fatalReportFor("Illegal function call", "LISTFILE", "0006:0001"));
}

// The host's request to end while Add waits for another node's lock ends
// the door at once: it does not wait for the lock a second time while it
// closes the file, and the operator's log shows no failure.
TEST(Signals, EndTheDoorAtOnceWhileAnotherNodeHoldsTheFile) {
  DoorOnLine on;
  writeFile(on.dir.file("notes"), "");
  int otherNode = ::open(on.dir.file("notes").c_str(), O_RDWR);
  ASSERT_EQ(::flock(otherNode, LOCK_EX), 0);
  on.start();
  ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
  on.caller.send("b");
  EXPECT_EQ(on.caller.receive(kAddScreen.size()), kAddScreen);
  on.caller.send("notes\r");
  EXPECT_EQ(on.caller.receive(6), "notes\r");
  std::this_thread::sleep_for(Millis(300));
  auto ending = endingAfterSigterm(on);
  // Below the 2 seconds a writer waits for another's lock: the ending
  // must not wait for it.
  EXPECT_LT(ending, Millis(1900));
  std::printf("SIGTERM while another node holds the file: the door ended after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<Millis>(ending).count()));
  EXPECT_EQ(on.door->output(), "COM1:2400,N,8\r\n");
  ::close(otherNode);
  EXPECT_EQ(readFile(on.dir.file("notes")), "");
}

// A caller who hangs up during Read with keys typed ahead: nobody reads the
// pages any more, so they are not paced; the keys are taken and the door
// ends at once instead of paging into the dead line a line a second.
TEST(GoneLine, AHangUpWithKeysTypedAheadDuringReadEndsTheDoorAtOnce) {
  DoorOnRoute on(Route::Socket);
  std::string lines;
  for (int i = 1; i <= 60; ++i) lines += "line " + std::to_string(i) + "\r\n";
  writeFile(on.dir.file("notes"), lines);
  StreamCaller caller(on.fd);
  EXPECT_EQ(caller.receive(kMenu.size()), kMenu);
  caller.send("anotes\r");
  caller.receiveUntilFound("line 1\n\r");
  caller.send("xyz");
  auto start = Clock::now();
  caller.hangUp();
  EXPECT_EQ(on.door->wait(Millis(5000)), 0);
  auto ending = Clock::now() - start;
  EXPECT_LT(ending, kPromptly);
  std::printf("a hang-up with 3 keys typed ahead during Read: the door ended after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<Millis>(ending).count()));
}

// The door never offers compression: a client's start of it is consumed,
// and what follows (here what would inflate to "d", quit) arrives as keys.
TEST(HostileTelnet, ACompressionStartIsConsumedAndWhatFollowsIsPlainKeys) {
  TelnetDoor on;
  on.expectWire(kTelnetOffers + onTheWire(kMenu));
  std::string compressedQuit("\x78\x9c\x4b\x01\x00\x00\x65\x00\x65", 9);
  on.caller->send(std::string("\xff\xfa\x56\xff\xf0", 5) + compressedQuit);
  std::string got = on.readUntil(onTheWire("x\n\r" + kMenu), Millis(5000));
  EXPECT_TRUE(got.starts_with("x\n\r" + kMenu)) << got.size();
  EXPECT_FALSE(on.caller->hungUp());
  on.caller->send("d");
  EXPECT_TRUE(on.caller->seesHangUp(Millis(2000)));
  EXPECT_EQ(on.door->wait(), 0);
  const rusage& used = on.door->usage();
  EXPECT_LT(used.ru_utime.tv_sec + used.ru_stime.tv_sec, 2);
}

struct NodeFolderCase {
  std::vector<const char*> nodes;  // the node folders there are
  const char* named;               // the folder sysfil.loc names
  std::string console;             // what the operator sees
};

// Node folders whose names cut alike: the folder sysfil.loc names is that
// very folder or none, never another node's, whose caller would be the
// name on every entry stored.
TEST(NodeFolders, TheFolderSysfilNamesIsThatFolderOrNone) {
  const NodeFolderCase cases[] = {
      {{"sbbs-node-01"}, "sbbs-node-02", fatalReportFor("Path not found", "STARTUP ", "0001:0004")},
      {{"sbbs-node-01", "sbbs-node-02"}, "sbbs-node-02", "COM1:1200,N,8\r\n"},
      {{"sbbs-node-01", "sbbs-node-02"}, "sbbs-node-01", "COM1:300,N,8\r\n"},
      {{"veldrask-1.2.0"}, "veldrask-1.2.0", "COM1:300,N,8\r\n"},
  };
  for (const NodeFolderCase& c : cases) {
    SCOPED_TRACE(c.named);
    TempDir dir;
    for (const char* node : c.nodes) {
      std::filesystem::create_directory(dir.file(node));
      std::string speed = std::string(node).ends_with("02") ? "1200" : "300";
      writeFile(dir.file(std::string(node) + "/door.sys"),
                crlfLines({"COM1:", speed, "3", "4", "5", "6", "7", "8", "9", node}));
    }
    writeFile(dir.file("sysfil.loc"), dir.dosPath() + "\\" + c.named + "\r\n");
    PtyCaller caller;
    DoorProcess door(dir.path(), {{"VELDRASK_COM1", caller.linePath()}});
    if (c.console.starts_with("COM1")) {
      ASSERT_EQ(caller.receive(kMenu.size()), kMenu);
      caller.send("d");
      EXPECT_EQ(caller.receive(3), "d\n\r");
    }
    EXPECT_EQ(door.wait(), 0);
    EXPECT_EQ(door.output(), c.console);
  }
}

// A link in the working directory that leads out of it is refused: the
// caller is back at the menu and the file outside is untouched.
TEST(Links, AnAddThroughALinkOutOfTheFolderWritesNothing) {
  DoorOnLine on;
  TempDir outside;
  writeFile(outside.file("passwd"), "root:x:0:0\n");
  ASSERT_EQ(::symlink(outside.file("passwd").c_str(), on.dir.file("notes").c_str()), 0);
  ASSERT_EQ(::chdir(on.dir.path().c_str()), 0);
  on.start();
  ASSERT_EQ(on.caller.receive(kMenu.size()), kMenu);
  on.caller.send("b");
  EXPECT_EQ(on.caller.receive(kAddScreen.size()), kAddScreen);
  on.caller.send("notes\r");
  EXPECT_EQ(on.caller.receive(6 + kMenu.size()), "notes\r" + kMenu);
  on.caller.send("d");
  EXPECT_EQ(on.door->wait(), 0);
  EXPECT_EQ(readFile(outside.file("passwd")), "root:x:0:0\n");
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
