// Prints the door's figures, each measured on the real executable beside its
// goal: how many writes a screen takes, what a caller's byte costs, how fast
// a Break comes under a flood, what waiting costs, how fast the menu comes,
// and how fast a large file pages on the simulated clock. Not a test: it
// reports, it does not judge.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "door_fixture.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kMenu = menuBytes();
const std::string kRuler = std::string(75, '*') + "\n\r";

/// Nanoseconds of CPU the process has run, from the scheduler's account.
std::uint64_t cpuNanos(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  std::uint64_t ran = 0;
  in >> ran;
  return ran;
}

/// The write system calls the process has made, from /proc.
long writeCalls(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = 0;
  while (in >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double cpuMillis(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

void figure(const char* what, const std::string& now, const char* goal) {
  std::printf("%-58s %14s   goal: %s\n", what, now.c_str(), goal);
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

/// Starts the door; true once the whole menu has come.
bool startToMenu(DoorOnLine& line, Clock::time_point& started) {
  started = Clock::now();
  line.start();
  return line.caller.receive(kMenu.size()) == kMenu;
}

/// Starts an entry in `notes`.
void startEntry(PtyCaller& caller) {
  caller.send("b");
  caller.receiveUntil("USERID)\n\r");
  caller.send("notes\r");
  caller.receiveUntil(kRuler);
}

/// Counts the system calls a process makes while `during` runs, with strace
/// attached; -1 when strace is not there.
long systemCallsDuring(pid_t pid, const std::function<void()>& during) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return -1;
  std::string log = "/tmp/veldrask-bench-strace." + std::to_string(pid);
  pid_t tracer = ::fork();
  if (tracer == 0) {
    std::string target = std::to_string(pid);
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

void writesForAMenu() {
  DoorOnLine line;
  Clock::time_point start;
  if (!startToMenu(line, start)) return figure("the menu did not come", "", "");
  pid_t pid = line.door->pid();
  long before = writeCalls(pid);
  line.caller.send("x");
  line.caller.receive(3 + kMenu.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  long writes = writeCalls(pid) - before;
  figure("write calls for a menu key's echo and the menu", std::to_string(writes), "<= 2");
  line.caller.send("d");
  line.door->wait();
}

/// `count` lines of about 60 bytes, each ended by CR.
std::string pasteOf(int count) {
  std::string paste;
  for (int i = 0; i < count; ++i) {
    paste += "A pasted line of a user's notes, number " + std::to_string(i) + ", and more.\r";
  }
  return paste;
}

/// Sends `paste` while a second thread reads what the door sends back, until
/// the door has acknowledged `lines` lines.
void pasteAndDrain(PtyCaller& caller, const std::string& paste, int lines) {
  std::atomic<bool> done{false};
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
    done = true;
  });
  caller.send(paste);
  reader.join();
}

void costOfAPaste() {
  {
    DoorOnLine line;
    Clock::time_point start;
    startToMenu(line, start);
    startEntry(line.caller);
    std::string paste = pasteOf(40);
    long calls =
        systemCallsDuring(line.door->pid(), [&] { pasteAndDrain(line.caller, paste, 40); });
    figure("system calls per byte of a 40-line paste into Add",
           calls < 0 ? std::string("no strace") : format("%.3f", double(calls) / paste.size()),
           "<= 0.2");
    line.caller.send("*d");
    line.door->wait();
  }
  DoorOnLine line;
  Clock::time_point start;
  startToMenu(line, start);
  startEntry(line.caller);
  std::string paste = pasteOf(1);
  int count = 1;
  while (paste.size() < 70000) paste = pasteOf(++count);
  std::uint64_t before = cpuNanos(line.door->pid());
  long writesBefore = writeCalls(line.door->pid());
  pasteAndDrain(line.caller, paste, count);
  std::uint64_t after = cpuNanos(line.door->pid());
  long writes = writeCalls(line.door->pid()) - writesBefore;
  figure("CPU per caller byte in Add, 70,000 bytes pasted",
         format("%.2f us", (after - before) / 1000.0 / paste.size()), "<= 2 us");
  figure("write calls per accepted line, to the file and the line",
         format("%.2f", double(writes) / count), "1 to the file, the line batched");
  line.caller.send("*d");
  line.door->wait();
}

void breakUnderAFlood() {
  TempDir dir;
  writeDropFiles(dir);
  PtyCaller caller;
  PtyCaller console;
  DoorProcess door(dir.path(), {{"VELDRASK_COM1", caller.linePath()}}, "veldrask",
                   console.linePath());
  console.receive(15);
  caller.receive(kMenu.size());
  startEntry(caller);
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    std::string keys(4096, 'f');
    while (!stop) {
      [[maybe_unused]] ssize_t sent = ::write(caller.fd(), keys.data(), keys.size());
      char bytes[65536];
      while (::read(caller.fd(), bytes, sizeof bytes) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto pressed = Clock::now();
  console.send("\x03");
  std::string shown = console.receiveUntil("*Break*", Millis(5000));
  auto seen = Clock::now();
  stop = true;
  flood.join();
  console.send("k");
  door.wait();
  figure("Break at the console under a caller flood",
         shown.ends_with("*Break*") ? format("%.1f ms", millis(seen - pressed)) : "no Break",
         "<= 60 ms");
}

void waitingAndStarting(int seconds) {
  DoorOnLine line;
  Clock::time_point start;
  if (!startToMenu(line, start)) return figure("the menu did not come", "", "");
  auto menuAt = Clock::now();
  std::uint64_t before = cpuNanos(line.door->pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::uint64_t after = cpuNanos(line.door->pid());
  figure(("CPU while waiting " + std::to_string(seconds) + " s for a caller byte").c_str(),
         format("%.3f ms", (after - before) / 1e6), "0 (under 10 ms)");
  // A caller who hangs up ends the door: nothing is left to wait for.
  auto hungUp = Clock::now();
  line.caller.hangUp();
  line.door->wait();
  figure("a caller's hang-up ends the door after", format("%.1f ms", millis(Clock::now() - hungUp)),
         "<= 1000 ms, no CPU");
  figure("start to the last menu byte", format("%.1f ms", millis(menuAt - start)),
         "no worse (3.5 ms)");
}

void scriptedSession() {
  DoorOnLine line;
  Clock::time_point start;
  startToMenu(line, start);
  PtyCaller& caller = line.caller;
  DoorProcess& door = *line.door;
  startEntry(caller);
  caller.send("A line of notes\r");
  caller.receiveUntil(kRuler);
  caller.send("*");
  caller.receiveUntil("Enter Choice\n\r");
  caller.send("a");
  caller.receiveUntil("read.\n\r");
  caller.send("notes\r");
  caller.receiveUntil("continue.\r", Millis(10000));
  caller.send("x");
  caller.receiveUntil("Enter Choice\n\r");
  caller.send("c");
  caller.receiveUntil("Enter Choice\n\r", Millis(30000));
  caller.send("d");
  door.wait();
  std::printf("scripted session (add, read back, list): %.0f ms wall, %.1f ms CPU, peak %ld KiB\n",
              millis(Clock::now() - start), cpuMillis(door.usage()), door.usage().ru_maxrss);
}

void pagingOnTheSimulatedClock() {
  TempDir dir;
  writeDropFiles(dir);
  std::string file;
  int lines = 0;
  while (file.size() < (1u << 20)) {
    file += "   A line of a large user file, number " + std::to_string(++lines) + "\r\n";
  }
  writeFile(dir.file("big"), file);
  sim::SimPlatform sim;
  sim.callerTypes("a");
  sim.callerTypes("big\r");
  int prompts = lines / 23 + 1;
  for (int i = 0; i < prompts; ++i) sim.callerTypes("k");
  sim.callerTypes("d");
  auto start = Clock::now();
  runDoor(sim);
  std::printf("paging a %zu-byte file of %d lines on the simulated clock: %.0f ms\n", file.size(),
              lines, millis(Clock::now() - start));
}

}  // namespace
}  // namespace veldrask::test

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  veldrask::test::writesForAMenu();
  veldrask::test::costOfAPaste();
  veldrask::test::breakUnderAFlood();
  veldrask::test::waitingAndStarting(seconds);
  veldrask::test::scriptedSession();
  veldrask::test::pagingOnTheSimulatedClock();
  return 0;
}
