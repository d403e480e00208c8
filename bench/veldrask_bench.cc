// Prints the door's figures, each measured on the real executable over many
// runs, beside the same figure of the floor program (bench/floor.c: the
// least work the door's job needs, on the same kind of line), with the
// ratio and the goal. Not a test: it reports, it does not judge.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "door_fixture.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kMenu = menuBytes();
const std::string kRuler = std::string(75, '*') + "\n\r";

/// The program measured: the door, or the floor doing the same job.
struct Subject {
  const char* label;
  const char* executable;
  std::vector<std::string> arguments;
};
const Subject kDoor{"door", "veldrask", {}};
Subject floorFor(const char* job) { return {"floor", "veldrask_floor", {job}}; }

/// Nanoseconds of CPU the process has run, from the scheduler's account.
std::uint64_t cpuNanos(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  std::uint64_t ran = 0;
  in >> ran;
  return ran;
}

/// A field of /proc/PID/io ("syscr:", "syscw:").
long ioField(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = 0;
  while (in >> key >> value) {
    if (key == name) return value;
  }
  return -1;
}

/// Kilobytes of a /proc/PID file's field ("Pss:", "VmHWM:").
long kibOf(pid_t pid, const std::string& file, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  }
  return -1;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
  /// Measured in pairs beside another figure: the median of the pairs'
  /// ratios, which a machine whose speed drifts between pairs moves less
  /// than the ratio of the medians.
  double pairedRatio = 0;
  /// The system calls the same work made, counted in a run of its own
  /// with strace; below 0 when not counted.
  double calls = -1;
  /// What they were counted over.
  const char* callsOver = "the same unit";
};

Spread spreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

std::string shown(const Spread& s, const char* unit) {
  char text[96];
  std::snprintf(text, sizeof text, "%.3g %s (%.3g-%.3g)", s.median, unit, s.low, s.high);
  return text;
}

/// One figure: the door's spread, the floor's, their ratio and the goal.
void figure(const std::string& what, const Spread& door, const Spread& floor, const char* unit,
            const char* goal, const char* against = "floor") {
  double ratio = door.pairedRatio > 0      ? door.pairedRatio
                 : floor.median > 0 ? door.median / floor.median
                                    : 0;
  std::printf("%-44s door %-26s %-5s %-26s %5.2fx  goal: %s\n", what.c_str(),
              shown(door, unit).c_str(), against, shown(floor, unit).c_str(), ratio, goal);
  if (door.calls >= 0 && floor.calls >= 0) {
    std::string over = std::string("  system calls (strace), ") + door.callsOver;
    std::printf("%-44s door %-26.4g %-5s %-26.4g %5.2fx\n", over.c_str(), door.calls, against,
                floor.calls, floor.calls > 0 ? door.calls / floor.calls : 0);
  }
}

void single(const std::string& what, const std::string& value, const char* goal) {
  std::printf("%-44s %-66s goal: %s\n", what.c_str(), value.c_str(), goal);
}

/// While set, each figure's work is counted in system calls instead of
/// measured: the bench's own check, printed beside each figure, that a
/// floor makes no more calls than the door for the same work.
bool countingCalls = false;
int nextTrace = 0;

/// The kinds of line a door is started on.
enum class LineKind { Pty, Stdio, Telnet };

/// A program started on a fresh line of `kind` in `folder`, with the caller's
/// end to play.
struct Run {
  std::unique_ptr<PtyCaller> pty;
  std::unique_ptr<StreamCaller> stream;
  std::unique_ptr<TcpLine> tcp;
  std::unique_ptr<DoorProcess> process;
  Clock::time_point started;

  /// `counted`: the whole run under strace, its calls counted once it has
  /// ended (pid() is then strace's).
  Run(const Subject& subject, LineKind kind, const std::string& folder,
      std::map<std::string, std::string> environment = {}, bool counted = false) {
    int line = -1;
    if (kind == LineKind::Pty) {
      pty = std::make_unique<PtyCaller>();
      environment["VELDRASK_COM1"] = pty->linePath();
    } else if (kind == LineKind::Stdio) {
      SocketLine pair;
      line = pair.door;
      stream = std::make_unique<StreamCaller>(pair.caller);
      environment["VELDRASK_COM1"] = "stdio";
    } else {
      tcp = std::make_unique<TcpLine>();
      tcp->connectClient();
      tcp->accept();
      line = tcp->door;
      stream = std::make_unique<StreamCaller>(tcp->client);
      environment["VELDRASK_COM1"] = "telnet";
    }
    started = Clock::now();
    if (counted) {
      traceLog = "/tmp/veldrask-bench-count." + std::to_string(::getpid()) + "." +
                 std::to_string(nextTrace++);
      std::vector<std::string> traced{"-f", "-qq", "-c", "-o", traceLog,
                                      executablePath(subject.executable)};
      traced.insert(traced.end(), subject.arguments.begin(), subject.arguments.end());
      process = std::make_unique<DoorProcess>(folder, environment, "/usr/bin/strace", "", line,
                                              false, traced);
    } else {
      process = std::make_unique<DoorProcess>(folder, environment, subject.executable, "", line,
                                              false, subject.arguments);
    }
    if (line >= 0) ::close(line);
  }
  ~Run() {
    if (!traceLog.empty()) ::unlink(traceLog.c_str());
  }
  StreamCaller& caller() { return pty ? static_cast<StreamCaller&>(*pty) : *stream; }
  pid_t pid() const { return process->pid(); }
  /// Waits for the menu; the time it took from the start.
  double untilMenu() {
    caller().receiveUntilFound("Enter Choice\n\r");
    return millis(Clock::now() - started);
  }
  void quit() {
    caller().send("d");
    process->wait(Millis(5000));
  }
  /// The system calls of the whole run, once it has ended under strace.
  double callsOfTheRun() const {
    std::ifstream summary(traceLog);
    std::string line;
    while (std::getline(summary, line)) {
      std::istringstream fields(line);
      double percent = 0, seconds = 0, usecs = 0;
      long calls = 0;
      // "100.00    0.000000           0        84         1 total"
      if (fields >> percent >> seconds >> usecs >> calls && line.ends_with(" total")) {
        return static_cast<double>(calls);
      }
    }
    return -1;
  }
  std::string traceLog;
};

/// Whether a figure's system calls are counted beside it: not for memory.
enum class Counted { No, Yes };

/// Runs `measure` once more on `subject` and on `floor`, counting their
/// system calls for the same work instead of measuring it.
void countCalls(const std::function<double(const Subject&)>& measure, const Subject& subject,
                const Subject& floor, Spread& door, Spread& floorSpread) {
  countingCalls = true;
  door.calls = measure(subject);
  floorSpread.calls = measure(floor);
  countingCalls = false;
}

/// Runs `measure` on the door (or `subject`) and the floor in turn, `runs`
/// times each; then, when `counted`, once each more, counting the calls.
void sideBySide(int runs, const Subject& floor, const std::function<double(const Subject&)>& measure,
                Spread& door, Spread& floorSpread, const Subject& subject = kDoor,
                Counted counted = Counted::Yes) {
  std::vector<double> doors;
  std::vector<double> floors;
  for (int i = 0; i < runs; ++i) {
    doors.push_back(measure(subject));
    floors.push_back(measure(floor));
  }
  std::vector<double> ratios;
  for (int i = 0; i < runs; ++i) {
    if (floors[static_cast<std::size_t>(i)] > 0) {
      ratios.push_back(doors[static_cast<std::size_t>(i)] / floors[static_cast<std::size_t>(i)]);
    }
  }
  door = spreadOf(doors);
  door.pairedRatio = spreadOf(ratios).median;
  floorSpread = spreadOf(floors);
  if (counted == Counted::Yes) countCalls(measure, subject, floor, door, floorSpread);
}

/// Milliseconds from `subject`'s start on a fresh line of `kind` in
/// `folder` to its whole menu; it quits after.
double startedToMenu(const Subject& subject, LineKind kind, const std::string& folder) {
  bool counted = countingCalls;
  Run run(subject, kind, folder, {}, counted);
  double ms = run.untilMenu();
  run.quit();
  // Counted, the whole run: its start, the menu and the quit.
  return counted ? run.callsOfTheRun() : ms;
}

void startToMenu(int runs) {
  const std::pair<LineKind, const char*> kinds[] = {
      {LineKind::Stdio, "stdio (socket pair)"}, {LineKind::Pty, "pty"}, {LineKind::Telnet, "telnet"}};
  for (const auto& [kindOfLine, name] : kinds) {
    // A lambda may not take a structured binding before C++20's last
    // amendment, which not every compiler has: a plain copy it takes.
    LineKind kind = kindOfLine;
    TempDir dir;
    writeDropFiles(dir);
    Spread door;
    Spread floor;
    sideBySide(runs, floorFor("menu"), [&](const Subject& subject) {
      return startedToMenu(subject, kind, dir.path());
    }, door, floor);
    door.callsOver = "the whole run";
    figure(std::string("start to the whole menu, ") + name, door, floor, "ms", "<= 1.5x floor");
  }
}

void startInAFullFolder(int runs) {
  TempDir empty;
  writeDropFiles(empty);
  TempDir full;
  writeDropFiles(full);
  for (int i = 0; i < 10000; ++i) writeFile(full.file("user" + std::to_string(i) + ".txt"), "x");
  auto start = [&](const TempDir& dir) { return startedToMenu(kDoor, LineKind::Stdio, dir.path()); };
  std::vector<double> inFull;
  std::vector<double> inEmpty;
  for (int i = 0; i < runs; ++i) {
    inFull.push_back(start(full));
    inEmpty.push_back(start(empty));
  }
  std::printf("%-44s door %-26s empty %-26s %5.2fx  goal: <= 1.5x the empty folder\n",
              "start to the menu, 10,000 files in the folder", shown(spreadOf(inFull), "ms").c_str(),
              shown(spreadOf(inEmpty), "ms").c_str(),
              spreadOf(inFull).median / spreadOf(inEmpty).median);
}

/// Naming a file that is not there yet, for Add, in folders of 0, 10,000
/// and 100,000 files: from the name's CR to the entry prompt. A shared
/// folder of many callers' files pays it on every caller's first entry.
/// Two names: a short one, whose every possible spelling is looked up, and
/// one of eleven characters, which cuts to an 8.3 name with a full
/// extension that longer names share, so only the folder's names can tell.
/// The caller reads the menu for half a second first, as a person does,
/// and the door reads its folder meanwhile; the long name is also typed at
/// once, before that read can end, beside the floor that reads the whole
/// folder comparing each name without case.
void nameANewFile(int runs) {
  const std::string addScreen = "(USE FIRST 11 CHARACTERS OF USERID)\n\r";
  const std::string entryPrompt = "ENTER * on a blank line to end\n\r";
  auto named = [&](const TempDir& dir, const std::string& name, Millis atTheMenu,
                   const Subject& subject = kDoor) {
    Run run(subject, LineKind::Stdio, dir.path(), {}, countingCalls);
    run.untilMenu();
    std::this_thread::sleep_for(atTheMenu);
    run.caller().send("b");
    run.caller().receiveUntilFound(addScreen);
    auto sent = Clock::now();
    run.caller().send(name + "\r");
    run.caller().receiveUntilFound(entryPrompt);
    double ms = millis(Clock::now() - sent);
    run.caller().send("*");
    // The floor ends with its entry; the door shows its menu again.
    if (subject.executable == kDoor.executable) run.caller().receiveUntilFound("Enter Choice\n\r");
    run.quit();
    for (const std::string& entry : folderEntries(dir.path())) {
      if (!entry.starts_with("user") && entry != "door.sys" && entry != "sysfil.loc") {
        ::unlink(dir.file(entry).c_str());
      }
    }
    return countingCalls ? run.callsOfTheRun() : ms;
  };
  TempDir empty;
  writeDropFiles(empty);
  TempDir full[2];
  const int counts[2] = {10000, 100000};
  for (int f = 0; f < 2; ++f) {
    writeDropFiles(full[f]);
    for (int i = 0; i < counts[f]; ++i) {
      writeFile(full[f].file("user" + std::to_string(i) + ".txt"), "x");
    }
  }
  // The new files reach the disk now, not while a figure is taken.
  ::sync();
  struct Naming {
    const char* name;
    Millis atTheMenu;
    const char* goal;
  };
  for (Naming naming : {Naming{"fresh", Millis(500), "<= 1.3x the plain-open floor"},
                        Naming{"johnsmith12", Millis(500), "<= 1.3x the plain-open floor"},
                        Naming{"johnsmith12", Millis(0), "<= 1.3x the whole-folder floor"}}) {
    std::vector<double> inEmpty;
    for (int i = 0; i < runs; ++i) inEmpty.push_back(named(empty, naming.name, naming.atTheMenu));
    for (int f = 0; f < 2; ++f) {
      std::vector<double> inFull;
      std::vector<double> byFloor;
      bool atOnce = naming.atTheMenu.count() == 0;
      for (int i = 0; i < runs; ++i) {
        inFull.push_back(named(full[f], naming.name, naming.atTheMenu));
        byFloor.push_back(named(full[f], naming.name, naming.atTheMenu,
                                floorFor(atOnce ? "newname" : "newfile")));
      }
      std::string what = std::string("name new \"") + naming.name + "\", " +
                         std::to_string(counts[f]) + " files" + (atOnce ? ", at once" : "");
      Spread door = spreadOf(inFull);
      Spread floor = spreadOf(byFloor);
      countCalls([&](const Subject& subject) {
        return named(full[f], naming.name, naming.atTheMenu, subject);
      }, kDoor, floorFor(atOnce ? "newname" : "newfile"), door, floor);
      door.callsOver = "the whole run";
      figure(what, door, floor, "ms", naming.goal);
      if (atOnce) continue;
      std::printf("%-44s door %-26s empty %-26s %5.2fx  goal: <= 1.5x the empty folder\n",
                  what.c_str(), shown(spreadOf(inFull), "ms").c_str(),
                  shown(spreadOf(inEmpty), "ms").c_str(),
                  spreadOf(inFull).median / spreadOf(inEmpty).median);
    }
  }
}

/// `count` lines of about 60 bytes, each ended by CR.
std::string pasteOf(int count) {
  std::string paste;
  for (int i = 0; i < count; ++i) {
    paste += "A pasted line of a user's notes, number " + std::to_string(i) + ", and more.\r";
  }
  return paste;
}

/// Sends `paste` while a second thread reads what comes back, until `lines`
/// rulers have come.
void pasteAndDrain(StreamCaller& caller, const std::string& paste, int lines) {
  std::thread reader([&] {
    std::string tail;
    int rulers = 0;
    auto end = Clock::now() + std::chrono::seconds(60);
    while (rulers < lines && Clock::now() < end) {
      pollfd fd{caller.fd(), POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char bytes[65536];
      ssize_t n = ::read(caller.fd(), bytes, sizeof bytes);
      if (n <= 0) continue;
      tail.append(bytes, static_cast<std::size_t>(n));
      std::size_t at = 0;
      while ((at = tail.find(kRuler)) != std::string::npos) {
        ++rulers;
        tail.erase(0, at + kRuler.size());
      }
      if (tail.size() > kRuler.size()) tail.erase(0, tail.size() - kRuler.size());
    }
  });
  caller.send(paste);
  reader.join();
}

/// Starts the Add of `notes` and waits for its first ruler.
void startEntry(StreamCaller& caller) {
  caller.send("b");
  caller.receiveUntilFound("USERID)\n\r");
  caller.send("notes\r");
  caller.receiveUntilFound(kRuler);
}

/// Counts the system calls a process makes while `during` runs, with strace
/// attached; -1 when strace is not there.
long systemCallsDuring(pid_t pid, const std::function<void()>& during) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return -1;
  std::string log = "/tmp/veldrask-bench-strace." + std::to_string(pid);
  // Made before the fork: another thread may hold the allocator's lock.
  std::string target = std::to_string(pid);
  pid_t tracer = ::fork();
  if (tracer == 0) {
    ::execlp("strace", "strace", "-qq", "-o", log.c_str(), "-p", target.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  during();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(tracer, SIGINT);
  ::waitpid(tracer, nullptr, 0);
  std::ifstream in(log);
  long calls = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find('(') != std::string::npos && line.rfind("---", 0) != 0) ++calls;
  }
  ::unlink(log.c_str());
  return calls;
}

/// The CPU microseconds `run`'s program spends on `work`, per one of its
/// `units`; while counting, its system calls per unit.
double cpuPerUnit(Run& run, double units, const std::function<void()>& work) {
  if (countingCalls) return double(systemCallsDuring(run.pid(), work)) / units;
  std::uint64_t before = cpuNanos(run.pid());
  work();
  return (cpuNanos(run.pid()) - before) / 1000.0 / units;
}

/// The wall milliseconds `work` takes, per one of its `units`; while
/// counting, the system calls of `run`'s program per unit.
double millisPerUnit(Run& run, double units, const std::function<void()>& work) {
  if (countingCalls) return double(systemCallsDuring(run.pid(), work)) / units;
  auto started = Clock::now();
  work();
  return millis(Clock::now() - started) / units;
}

/// What `during` measures of `subject` on a fresh line of `kind`, inside
/// the Add of a new file in a folder under `under`; the entry is ended and
/// the program quits after.
double insideAnEntry(const Subject& subject, LineKind kind, const std::function<double(Run&)>& during,
                     const std::string& under = "/tmp") {
  TempDir dir(true, under);
  writeDropFiles(dir);
  Run run(subject, kind, dir.path());
  run.untilMenu();
  startEntry(run.caller());
  double measured = during(run);
  run.caller().send("*d");
  run.process->wait(Millis(5000));
  return measured;
}

/// CPU per byte of a paste into Add and per key typed, beside the floor
/// that stores lines as the door does, each on the disk before the screen
/// that tells of it (addsync): the same system calls, flushes included.
void costOfAPaste(int runs) {
  for (LineKind kind : {LineKind::Pty, LineKind::Telnet}) {
    const char* name = kind == LineKind::Pty ? "pty" : "telnet";
    std::string paste = pasteOf(1);
    int count = 1;
    while (paste.size() < 70000) paste = pasteOf(++count);
    Spread door;
    Spread floor;
    sideBySide(runs, floorFor("addsync"), [&](const Subject& subject) {
      return insideAnEntry(subject, kind, [&](Run& run) {
        return cpuPerUnit(run, double(paste.size()),
                          [&] { pasteAndDrain(run.caller(), paste, count); });
      });
    }, door, floor);
    figure(std::string("CPU per pasted byte in Add, 70,000 bytes, ") + name, door, floor, "us",
           "<= 1.5x the 512-byte floor");
    // As a person types: each key's echo comes back before the next key.
    const std::string typed = "Typed a key at a time, as a person types.\r";
    const int keys = 40 * static_cast<int>(typed.size());
    sideBySide(runs, floorFor("addsync"), [&](const Subject& subject) {
      return insideAnEntry(subject, kind, [&](Run& run) {
        return cpuPerUnit(run, keys, [&] {
          for (int k = 0; k < keys; ++k) {
            char key = typed[static_cast<std::size_t>(k) % typed.size()];
            run.caller().send(std::string_view(&key, 1));
            if (key == '\r') {
              run.caller().receiveUntilFound(kRuler);
            } else {
              run.caller().receive(1);
            }
          }
        });
      });
    }, door, floor);
    figure(std::string("CPU per key typed one at a time in Add, ") + name, door, floor, "us",
           "<= 1.15x the ppoll, read, write floor");
  }
}

/// The kind of filesystem `folder` is on, as its type number names it.
std::string filesystemOf(const std::string& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return "?";
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x794C7630: return "overlayfs";
    default: return "another filesystem";
  }
}

/// The wall time of what a caller waits for while lines are flushed to the
/// disk: a paste of 1,000 lines, and lines typed a key at a time, in a
/// folder of the build's, on the disk the project is on (/tmp may be
/// memory). The floor flushes once for the reads that come at once, then
/// shows their screens, as the door does.
void costOfFlushing(int runs) {
  std::string under = VELDRASK_BIN_DIR;
  std::printf("(the files below are on %s)\n", filesystemOf(under).c_str());
  for (LineKind kind : {LineKind::Pty, LineKind::Telnet}) {
    const char* name = kind == LineKind::Pty ? "pty" : "telnet";
    const std::string paste = pasteOf(1000);
    Spread door;
    Spread floor;
    sideBySide(runs, floorFor("addsync"), [&](const Subject& subject) {
      return insideAnEntry(subject, kind, [&](Run& run) {
        return millisPerUnit(run, 1, [&] { pasteAndDrain(run.caller(), paste, 1000); });
      }, under);
    }, door, floor);
    figure(std::string("a 1,000-line paste into a file on the disk, ") + name, door, floor, "ms",
           "<= 1.5x before its flushes");
    const std::string typed = "Typed a key at a time.\r";
    const int lines = 20;
    sideBySide(runs, floorFor("addsync"), [&](const Subject& subject) {
      return insideAnEntry(subject, kind, [&](Run& run) {
        return millisPerUnit(run, lines, [&] {
          for (int l = 0; l < lines; ++l) {
            for (char key : typed) {
              run.caller().send(std::string_view(&key, 1));
              if (key == '\r') {
                run.caller().receiveUntilFound(kRuler);
              } else {
                run.caller().receive(1);
              }
            }
          }
        });
      }, under);
    }, door, floor);
    figure(std::string("a line typed a key at a time, on the disk, ") + name, door, floor, "ms",
           "no goal: one flush a line");
  }
}

/// CPU and system calls per line shown in Read, over 40 lines shown a line
/// a second (the door's page prompt answered), beside the floor that writes
/// each line and waits the second.
/// A run takes 40 s of real time, so every run of both programs, traced or
/// not, goes at once, each on a line and in a folder of its own.
void costOfReading(int runs) {
  constexpr int lines = 40;
  std::string file;
  for (int l = 0; l < lines; ++l) file += "   A line of a user file, number " + std::to_string(l) + "\r\n";
  struct Shown {
    bool isDoor;
    bool traced;
    double value = 0;
  };
  std::vector<Shown> shown;
  for (int i = 0; i < runs; ++i) {
    for (bool isDoor : {true, false}) {
      // The CPU of one run, and the system calls of another: strace costs
      // far more CPU than the door.
      for (bool traced : {false, true}) shown.push_back({isDoor, traced});
    }
  }
  std::vector<std::thread> readers;
  for (Shown& one : shown) {
    readers.emplace_back([&file, &one] {
      TempDir dir(false);
      writeDropFiles(dir);
      writeFile(dir.file("notes"), file);
      Run run(one.isDoor ? kDoor : floorFor("read"), LineKind::Pty, dir.path());
      run.untilMenu();
      run.caller().send("a");
      run.caller().receiveUntilFound("read.\n\r");
      // The door asks for a key after each page of 23 lines, the floor only
      // at the end: each is answered until the last line has come.
      const std::string last = "number " + std::to_string(lines - 1);
      auto show = [&] {
        run.caller().send("notes\r");
        std::string seen;
        for (;;) {
          seen += run.caller().receiveUntilFound("continue.\r", Millis(1000 * (lines + 20)));
          if (seen.find(last) != std::string::npos) break;
          run.caller().send(" ");
        }
      };
      if (one.traced) {
        one.value = double(systemCallsDuring(run.pid(), show)) / lines;
      } else {
        std::uint64_t before = cpuNanos(run.pid());
        show();
        one.value = (cpuNanos(run.pid()) - before) / 1000.0 / lines;
      }
      run.caller().send("x");
      if (one.isDoor) run.caller().receiveUntilFound("Enter Choice\n\r");
      run.quit();
    });
  }
  for (std::thread& reader : readers) reader.join();
  std::vector<double> doorCpu, floorCpu, doorCalls, floorCalls;
  for (const Shown& one : shown) {
    (one.traced ? (one.isDoor ? doorCalls : floorCalls) : (one.isDoor ? doorCpu : floorCpu))
        .push_back(one.value);
  }
  Spread door = spreadOf(doorCpu);
  Spread floor = spreadOf(floorCpu);
  door.calls = spreadOf(doorCalls).median;
  floor.calls = spreadOf(floorCalls).median;
  figure("CPU per line shown in Read (40 lines, real clock)", door, floor, "us",
         "<= 1.3x the write-and-wait floor");
}

/// The PSS of each of `count` idle programs on a node at once: what a node
/// with that many callers at their menus holds per caller. A program's
/// share of the C library's pages moves with what else runs on the machine,
/// so a door alone is measured over many runs, each beside a floor.
void memoryWhileIdle(int count) {
  TempDir dir;
  writeDropFiles(dir);
  Spread door;
  Spread floor;
  for (int alone : {1, count}) {
    sideBySide(alone == 1 ? 15 : 3, floorFor("menu"), [&](const Subject& subject) {
      std::vector<std::unique_ptr<Run>> runs;
      for (int i = 0; i < alone; ++i) {
        runs.push_back(std::make_unique<Run>(subject, LineKind::Stdio, dir.path()));
        runs.back()->untilMenu();
      }
      std::this_thread::sleep_for(Millis(50));
      std::vector<double> each;
      for (auto& run : runs) each.push_back(kibOf(run->pid(), "smaps_rollup", "Pss:"));
      for (auto& run : runs) run->quit();
      return spreadOf(each).median;
    }, door, floor, kDoor, Counted::No);
    figure("PSS of an idle door, " + std::to_string(alone) + " at once", door, floor, "KiB",
           "<= 1.5x floor");
  }
}

/// A telnet caller put through veldrask-node, as the telnet node runs it.
Subject nodeFor(const std::string& folder) {
  return {"node", "veldrask-node", {"--dir", folder, "--line", "telnet", "--name", "BENCH CALLER"}};
}

/// The processes under `top`, itself among them.
std::vector<pid_t> processTree(pid_t top) {
  std::vector<pid_t> tree{top};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    std::ifstream children("/proc/" + std::to_string(tree[i]) + "/task/" +
                           std::to_string(tree[i]) + "/children");
    pid_t child = 0;
    while (children >> child) tree.push_back(child);
  }
  return tree;
}

/// How many descriptors `pid` holds open.
int descriptorsOf(pid_t pid) {
  std::error_code error;
  auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
  return error ? -1 : static_cast<int>(std::distance(entries, std::filesystem::directory_iterator()));
}

/// What callers idle at their menus hold each, `together` at once: their
/// processes, PSS and descriptors, over `reps` rounds.
struct Idle {
  std::vector<double> processes, pss, descriptors;
};
Idle idleCallers(const Subject& subject, LineKind kind, const std::string& folder, int together,
                 int reps) {
  Idle idle;
  for (int i = 0; i < reps; ++i) {
    std::vector<std::unique_ptr<Run>> calls;
    for (int call = 0; call < together; ++call) {
      calls.push_back(std::make_unique<Run>(subject, kind, folder));
      calls.back()->untilMenu();
    }
    std::this_thread::sleep_for(Millis(50));
    double processes = 0;
    double pss = 0;
    double descriptors = 0;
    for (auto& call : calls) {
      std::vector<pid_t> tree = processTree(call->pid());
      processes += static_cast<double>(tree.size());
      for (pid_t pid : tree) {
        pss += kibOf(pid, "smaps_rollup", "Pss:");
        descriptors += descriptorsOf(pid);
      }
    }
    idle.processes.push_back(processes / together);
    idle.pss.push_back(pss / together);
    idle.descriptors.push_back(descriptors / together);
    for (auto& call : calls) call->quit();
  }
  return idle;
}

/// What one telnet caller through veldrask-node costs the machine: start to
/// the menu beside the door started directly on the same kind of line, and,
/// idle at the menu, its processes, their PSS and descriptors beside the
/// floor's; then `crowd` callers arriving at once, each one's start to menu.
void wholeTelnetCaller(int runs, int crowd) {
  TempDir dir;
  writeDropFiles(dir);
  Subject node = nodeFor(dir.path());
  Spread direct;
  Spread viaNode;
  auto onTelnet = [&](const Subject& subject) {
    return startedToMenu(subject, LineKind::Telnet, dir.path());
  };
  sideBySide(runs * 12, node, onTelnet, direct, viaNode, kDoor, Counted::No);
  std::printf("%-44s node %-26s door %-26s %5.2fx  goal: <= 1.2x the door started directly\n",
              "telnet caller, start to menu via the node", shown(viaNode, "ms").c_str(),
              shown(direct, "ms").c_str(), 1 / direct.pairedRatio);
  // The whole hand-over beside the least a start needs: read the two files,
  // send the menu.
  Spread handedOver;
  Spread leastStart;
  sideBySide(runs * 12, floorFor("menu"), onTelnet, handedOver, leastStart, node);
  handedOver.callsOver = "the whole run";
  figure("telnet caller via the node, beside the floor", handedOver, leastStart, "ms",
         "<= 1.3x the floor that reads the two files");
  // Per caller with several idle at once, as a node holds them: the
  // program's pages are shared between its callers. One alone is shown too.
  for (int together : {1, 10, 100, 1000}) {
    Idle idle[2];
    for (int i = 0; i < (together == 1 ? runs : together == 10 ? 3 : 1); ++i) {
      for (int which : {0, 1}) {
        Idle one = idleCallers(which == 0 ? node : floorFor("menu"), LineKind::Telnet, dir.path(),
                               together, 1);
        idle[which].processes.push_back(one.processes[0]);
        idle[which].pss.push_back(one.pss[0]);
        idle[which].descriptors.push_back(one.descriptors[0]);
      }
    }
    std::string name = "idle telnet caller via the node, " + std::to_string(together) + " at once: ";
    figure(name + "processes", spreadOf(idle[0].processes), spreadOf(idle[1].processes), "", "1");
    figure(name + "PSS", spreadOf(idle[0].pss), spreadOf(idle[1].pss), "KiB",
           together == 1 ? "no goal, pages unshared" : "<= 1.3x floor");
    figure(name + "descriptors", spreadOf(idle[0].descriptors), spreadOf(idle[1].descriptors), "",
           "no goal");
  }
  for (const Subject* subject : {static_cast<const Subject*>(&node), static_cast<const Subject*>(nullptr)}) {
    Subject floorMenu = floorFor("menu");
    // Every caller arrives at the same moment: each is started by a thread
    // of its own once all the threads are ready.
    std::vector<std::unique_ptr<Run>> calls(static_cast<std::size_t>(crowd));
    std::vector<double> times(calls.size());
    std::latch ready(crowd);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      readers.emplace_back([&, i] {
        ready.arrive_and_wait();
        calls[i] = std::make_unique<Run>(subject ? *subject : floorMenu, LineKind::Telnet,
                                         dir.path());
        times[i] = calls[i]->untilMenu();
      });
    }
    for (std::thread& reader : readers) reader.join();
    for (auto& call : calls) call->quit();
    std::sort(times.begin(), times.end());
    double p50 = times[times.size() / 2];
    double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    std::printf("%-44s p50 %.3g ms, p99 %.3g ms\n",
                (std::to_string(crowd) + " arriving at once, " +
                 (subject ? "via the node" : "the floor") + ", start to menu")
                    .c_str(),
                p50, p99);
  }
}

/// A web caller as websocketd starts one (veldrask-node --relay, the line
/// on the standard streams; here a socket pair, where websocketd's pipes
/// are one descriptor more), idle at the menu, beside a telnet caller
/// through the node: processes, PSS and descriptors each, alone and with
/// 10 and 100 at once.
void wholeWebCaller(int runs) {
  TempDir dir;
  writeDropFiles(dir);
  Subject web{"web", "veldrask-node", {"--relay", "--dir", dir.path(), "--name", "WEB GUEST"}};
  Subject telnet = nodeFor(dir.path());
  for (int together : {1, 10, 100}) {
    int reps = together == 1 ? runs : together == 10 ? 3 : 1;
    Idle byWeb = idleCallers(web, LineKind::Stdio, dir.path(), together, reps);
    Idle byTelnet = idleCallers(telnet, LineKind::Telnet, dir.path(), together, reps);
    std::string name = "idle web caller, " + std::to_string(together) + " at once: ";
    figure(name + "processes", spreadOf(byWeb.processes), spreadOf(byTelnet.processes), "",
           "1, as the telnet caller", "tel.");
    figure(name + "PSS", spreadOf(byWeb.pss), spreadOf(byTelnet.pss), "KiB",
           together == 10 ? "<= 1.3x the telnet caller" : "no goal", "tel.");
    figure(name + "descriptors", spreadOf(byWeb.descriptors), spreadOf(byTelnet.descriptors), "",
           "<= the telnet caller's + 1", "tel.");
  }
}

void breakUnderAFlood(int runs) {
  std::vector<double> taken;
  int insideAdd = 0;
  for (int i = 0; i < runs; ++i) {
    TempDir dir;
    writeDropFiles(dir);
    PtyCaller caller;
    PtyCaller console;
    DoorProcess door(dir.path(), {{"VELDRASK_COM1", caller.linePath()}}, "veldrask",
                     console.linePath());
    console.receive(15);
    caller.receiveUntilFound("Enter Choice\n\r");
    startEntry(caller);
    std::atomic<bool> stop{false};
    // Short lines, each ended by Enter, so that the door stays in Add.
    std::thread flood([&] {
      std::string keys = pasteOf(60);
      while (!stop) {
        [[maybe_unused]] ssize_t sent = ::write(caller.fd(), keys.data(), keys.size());
        char bytes[65536];
        while (::read(caller.fd(), bytes, sizeof bytes) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto grown = fileExists(dir.file("notes")) ? readFile(dir.file("notes")).size() : 0;
    auto pressed = Clock::now();
    console.send("\x03");
    std::string notice = console.receiveUntil("*Break*", Millis(5000));
    auto seen = Clock::now();
    stop = true;
    flood.join();
    // A key typed before the exit prompt shows is dropped, as the door
    // drops the operator's keys typed ahead of it.
    console.receiveUntilFound("Hit any key to return to system", Millis(5000));
    console.send("k");
    door.wait();
    // Still inside Add when the Break came: lines were being stored, and the
    // entry has no end line.
    std::string stored = readFile(dir.file("notes"));
    if (grown > 100 && !stored.ends_with("\r\n \r\n")) ++insideAdd;
    if (notice.ends_with("*Break*")) taken.push_back(millis(seen - pressed));
  }
  Spread s = spreadOf(taken);
  single("Break at the console under a flood, inside Add",
         shown(s, "ms") + ", inside Add in " + std::to_string(insideAdd) + " of " +
             std::to_string(runs),
         "<= 60 ms");
}

/// The time from a request to end to the door's end, where the
/// interpreter of List is concerned, on each kind of line: SIGTERM a few
/// milliseconds after the key (the interpreter still starting), and SIGTERM
/// to an interpreter that ignores it (its grace period).
void endingsAroundTheInterpreter(int runs) {
  TempDir scripts(false);
  writeFile(scripts.file("deaf.sh"), "#!/bin/sh\ntrap '' TERM\nexec sleep 30\n");
  ::chmod(scripts.file("deaf.sh").c_str(), 0755);
  const std::pair<const char*, LineKind> kinds[] = {
      {"stdio", LineKind::Stdio}, {"pty", LineKind::Pty}, {"telnet", LineKind::Telnet}};
  for (bool deaf : {false, true}) {
    for (const auto& [kindName, kind] : kinds) {
      std::vector<double> taken;
      int shownAListing = 0;
      for (int i = 0; i < runs; ++i) {
        TempDir dir(false);
        writeDropFiles(dir);
        // An older call's listing, which a door that went on would show.
        writeFile(dir.file("userid.lst"), "an older call's listing\r\n");
        std::map<std::string, std::string> environment;
        if (deaf) environment["COMSPEC"] = scripts.dosPath() + "\\deaf.sh";
        Run run(kDoor, kind, dir.path(), environment);
        run.untilMenu();
        run.caller().send("c");
        run.caller().receiveUntilFound("c\n\r");
        std::this_thread::sleep_for(deaf ? Millis(200) : Millis(i % 7));
        auto asked = Clock::now();
        ::kill(run.pid(), SIGTERM);
        run.process->wait(Millis(10000));
        taken.push_back(millis(Clock::now() - asked));
        if (run.caller().receiveAny(Millis(0)).find("older") != std::string::npos) ++shownAListing;
      }
      std::sort(taken.begin(), taken.end());
      char text[128];
      std::snprintf(text, sizeof text, "worst %.1f ms, median %.1f ms; a listing shown in %d of %d",
                    taken.back(), taken[taken.size() / 2], shownAListing, runs);
      single(std::string(deaf ? "SIGTERM, interpreter deaf to it, " : "SIGTERM 0-6 ms after C, ") +
                 kindName,
             text, deaf ? "one grace (50 ms)" : "<= 100 ms, nothing shown");
    }
  }
}

void scriptedSession() {
  DoorOnLine line;
  auto start = Clock::now();
  line.start();
  PtyCaller& caller = line.caller;
  caller.receiveUntilFound("Enter Choice\n\r");
  startEntry(caller);
  caller.send("A line of notes\r");
  caller.receiveUntilFound(kRuler);
  caller.send("*");
  caller.receiveUntilFound("Enter Choice\n\r");
  caller.send("a");
  caller.receiveUntilFound("read.\n\r");
  caller.send("notes\r");
  caller.receiveUntilFound("continue.\r", Millis(10000));
  caller.send("x");
  caller.receiveUntilFound("Enter Choice\n\r");
  caller.send("c");
  caller.receiveUntilFound("Enter Choice\n\r", Millis(30000));
  double own = cpuNanos(line.door->pid()) / 1e6;
  long peak = kibOf(line.door->pid(), "status", "VmHWM:");
  caller.send("d");
  line.door->wait();
  // The ended door's account includes the interpreter it waited for.
  double all = (line.door->usage().ru_utime.tv_sec + line.door->usage().ru_stime.tv_sec) * 1e3 +
               (line.door->usage().ru_utime.tv_usec + line.door->usage().ru_stime.tv_usec) / 1e3;
  std::printf(
      "scripted session (add, read back, list): %.0f ms wall; CPU: door %.1f ms, its interpreter "
      "%.1f ms; door's peak %ld KiB\n",
      millis(Clock::now() - start), own, std::max(0.0, all - own), peak);
}

void waitingAndHangingUp(int seconds) {
  DoorOnLine line;
  line.start();
  line.caller.receiveUntilFound("Enter Choice\n\r");
  long before = ioField(line.door->pid(), "syscw:");
  line.caller.send("x");
  line.caller.receiveUntilFound("Enter Choice\n\r");
  std::this_thread::sleep_for(Millis(100));
  single("write calls for a menu key's echo and the menu",
         std::to_string(ioField(line.door->pid(), "syscw:") - before), "<= 2");
  std::uint64_t cpu = cpuNanos(line.door->pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  char text[64];
  std::snprintf(text, sizeof text, "%.3f ms", (cpuNanos(line.door->pid()) - cpu) / 1e6);
  single("CPU while waiting " + std::to_string(seconds) + " s for a caller byte", text,
         "0 (under 10 ms)");
  auto hungUp = Clock::now();
  line.caller.hangUp();
  line.door->wait();
  std::snprintf(text, sizeof text, "%.1f ms", millis(Clock::now() - hungUp));
  single("a caller's hang-up ends the door after", text, "<= 1000 ms, no CPU");
}

}  // namespace
}  // namespace veldrask::test

int main(int argc, char** argv) {
  using namespace veldrask::test;
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  // The figures to print: all of them, or those named after the seconds.
  const std::pair<std::string_view, std::function<void()>> figures[] = {
      {"start", [] { startToMenu(60); }},
      {"folder", [] { startInAFullFolder(30); }},
      {"newname", [] { nameANewFile(15); }},
      {"paste", [] { costOfAPaste(21); }},
      {"flush", [] { costOfFlushing(15); }},
      {"read", [] { costOfReading(6); }},
      {"memory", [] { memoryWhileIdle(10); }},
      {"node", [] { wholeTelnetCaller(15, 100); }},
      {"web", [] { wholeWebCaller(5); }},
      {"break", [] { breakUnderAFlood(5); }},
      {"ending", [] { endingsAroundTheInterpreter(100); }},
      {"idle", [seconds] { waitingAndHangingUp(seconds); }},
      {"session", [] { scriptedSession(); }},
  };
  std::vector<std::string_view> wanted(argv + std::min(argc, 2), argv + argc);
  for (std::string_view name : wanted) {
    if (std::none_of(std::begin(figures), std::end(figures),
                     [name](const auto& figure) { return figure.first == name; })) {
      std::fprintf(stderr, "no figure named %.*s\n", static_cast<int>(name.size()), name.data());
      return 2;
    }
  }
  std::printf("Each figure: median (min-max) over its runs, the door beside its floor.\n");
  for (const auto& [name, print] : figures) {
    if (wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end()) print();
  }
  return 0;
}
