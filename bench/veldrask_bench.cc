// Prints the door's figures: what waiting costs, how fast the menu comes,
// what a whole session costs, and how fast a large file pages on the
// simulated clock. Not a test: it reports, it does not judge.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "door_fixture.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

using Clock = std::chrono::steady_clock;

/// Nanoseconds of CPU the process has run, from the scheduler's account.
std::uint64_t cpuNanos(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  std::uint64_t ran = 0;
  in >> ran;
  return ran;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double cpuMillis(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

/// Starts the door; true once the whole menu has come.
bool startToMenu(DoorOnLine& line, Clock::time_point& started) {
  started = Clock::now();
  line.start();
  std::string menu = menuBytes();
  return line.caller.receive(menu.size()) == menu;
}

void waitingAtTheMenu(int seconds) {
  DoorOnLine line;
  Clock::time_point start;
  if (!startToMenu(line, start)) {
    std::printf("the menu did not come\n");
    return;
  }
  PtyCaller& caller = line.caller;
  DoorProcess& door = *line.door;
  auto menuAt = Clock::now();
  std::uint64_t before = cpuNanos(door.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  std::uint64_t after = cpuNanos(door.pid());
  caller.send("d");
  door.wait();
  std::printf("start to the last byte of the menu: %.1f ms\n", millis(menuAt - start));
  std::printf("CPU while waiting %d s for a caller byte: %.3f ms (target: under 10 ms)\n", seconds,
              static_cast<double>(after - before) / 1e6);

  // The same wait after the caller has hung up the line.
  DoorOnLine second;
  startToMenu(second, start);
  second.caller.hangUp();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  before = cpuNanos(second.door->pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  after = cpuNanos(second.door->pid());
  std::printf("CPU while waiting %d s on a hung-up line: %.3f ms\n", seconds,
              static_cast<double>(after - before) / 1e6);
}

void scriptedSession() {
  DoorOnLine line;
  Clock::time_point start;
  startToMenu(line, start);
  PtyCaller& caller = line.caller;
  DoorProcess& door = *line.door;
  caller.send("b");
  caller.receiveUntil("*\n\r");
  caller.send("notes\r");
  caller.receiveUntil("*\n\r");
  caller.send("A line of notes\r");
  caller.receiveUntil("*\n\r");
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
  veldrask::test::waitingAtTheMenu(seconds);
  veldrask::test::scriptedSession();
  veldrask::test::pagingOnTheSimulatedClock();
  return 0;
}
