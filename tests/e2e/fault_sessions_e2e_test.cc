// Every system call of a scripted session, failed once. Each session is
// first played as it should go, with the fault shim counting the calls of
// each kind; then once for every call point and every errno that matters
// for its kind, each run failing that one call. After each run the door
// must have ended with exit code 0, within seconds, with any error it
// reported named as the door names it; the files must hold every line the
// caller was shown as stored, whole and once; and nothing of the call may
// be left in the folder or among the processes. The one-second pauses run
// a hundred times as fast on the shim's clock.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "door_fixture.h"
#include "e2e/disk_trace.h"
#include "e2e/door_process.h"
#include "test_support.h"

namespace veldrask::test {
namespace {

const std::string kMenu = menuBytes();
const std::string kEntryLines = entryLinesBytes();
const std::string kContinue = "Hit any key to continue.\r";
constexpr std::string_view kOldEntry = "01-01-2026    GUEST USER\r\n   an earlier entry\r\n \r\n";
constexpr int kTypedLines = 3;
constexpr int kReadLines = 30;

/// The errnos tried for each kind of call: those the call can give, as the
/// machine gives them (a full disk, a quota, a signal, no memory, no
/// descriptor left, a failing disk).
struct CallKind {
  std::string name;
  std::vector<int> errnos;
};

const std::vector<CallKind> kCallKinds = {
    {"open", {EIO, ENOSPC, EDQUOT, EINTR, EMFILE, ENOMEM}},
    {"read", {EIO, EINTR, EAGAIN}},
    {"write", {EIO, ENOSPC, EDQUOT, EINTR, EAGAIN}},
    {"fsync", {EIO, ENOSPC, EDQUOT}},
    {"close", {EIO, EINTR, ENOSPC, EDQUOT}},
    {"lseek", {EIO}},
    {"flock", {EINTR, EAGAIN, ENOMEM}},
    {"ftruncate", {EIO, EINTR}},
    {"poll", {EINTR, ENOMEM}},
    {"pipe2", {EMFILE, ENFILE}},
    {"fork", {EAGAIN, ENOMEM}},
    {"getdents64", {EIO, ENOMEM}},
    {"malloc", {ENOMEM}},
};

/// The messages of the door's errors, as its reports name them.
const std::vector<std::string> kErrorMessages = {
    "Illegal function call", "Out of memory", "Out of string space", "Device timeout",
    "Device fault", "Bad file name or number", "File not found", "Bad file mode",
    "File already open", "Device I/O error", "Disk full", "Input past end of file",
    "Bad file name", "Too many files", "Device unavailable", "Communication-buffer overflow",
    "Permission denied", "Disk not ready", "Disk-media error", "Path/File access error",
    "Path not found"};

/// The one message a failure of `kind` with `error` must be reported with,
/// where the door's rules name one: want of memory is 7, and a start of the
/// interpreter that fails for another reason is 5.
/// The door's: the interpreter's own failures reach the door only as the
/// listing they leave.
std::optional<std::string> requiredMessage(const std::string& program, const std::string& kind) {
  if (program != "veldrask") return std::nullopt;
  if (kind == "malloc" || kind == "fork") return "Out of memory";
  if (kind == "pipe2") return "Illegal function call";
  return std::nullopt;
}

enum class Outcome { WentOn, Trapped, Fatal, Ended, NotReached };
const char* const kOutcomeNames[] = {"went on", "trapped", "fatal", "ended", "not reached"};

class Call;

struct Session {
  std::string name;
  std::string program;  // the program whose calls fail
  bool fromMenu;        // counting starts once the menu is shown
  std::function<void(const std::string& folder)> prepare;
  std::function<void(Call&)> play;
  /// Checks the files after the run; returns the acknowledged lines lost.
  std::function<int(Call&, std::vector<std::string>& problems)> check;
};

/// One run of the real door on a virtual line, the caller played by the
/// session's script, which stops at the first screen that does not come.
class Call {
 public:
  Call(const Session& session, const std::string& fault, const std::string& marker) {
    writeDropFiles(dir);
    session.prepare(dir.path());
    before = folderEntries(dir.path());
    std::map<std::string, std::string> environment = {
        {"VELDRASK_COM1", caller.linePath()},
        {"LD_PRELOAD", VELDRASK_FAULT_SHIM},
        // The door's sanitizer runtime would insist on being loaded first.
        // Any sanitizer report, the interpreter's too, lands beside the
        // run's counts, where the check finds it.
        {"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1:verify_asan_link_order=0:log_path=" +
                             aux.file("sanitizer")},
        {"UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1:log_path=" + aux.file("sanitizer")},
        {"VELDRASK_FAULT_PROGRAM", session.program},
        {"VELDRASK_FAULT_COUNTS", aux.file("counts")},
        {"VELDRASK_FAULT_LOG", aux.file("failed")},
        {"VELDRASK_FAULT_TIME_SCALE", "100"},
        {"VELDRASK_FAULT_RUN", marker},
        {"VELDRASK_FAULT_TRACE", aux.file("trace")},
        {"VELDRASK_LOG", aux.file("log")}};
    if (!fault.empty()) environment["VELDRASK_FAULT"] = fault;
    if (session.fromMenu) environment["VELDRASK_FAULT_ARM"] = aux.file("armed");
    door = std::make_unique<DoorProcess>(dir.path(), environment);
  }

  /// Sends `keys`, then reads until `expected` has come; false (and the
  /// script stops) when the door went elsewhere: the menu drawn afresh,
  /// the line let go, or the door quiet for half a second (its pauses run
  /// a hundred times as fast, so it is waiting for a key it will not get).
  bool step(std::string_view keys, std::string_view expected) {
    if (diverged_) return false;
    if (!keys.empty()) caller.send(keys);
    std::size_t from = seen.size();
    bool menuExpected = expected.find(kMenu) != std::string_view::npos;
    auto quietSince = std::chrono::steady_clock::now();
    for (;;) {
      std::string_view fresh = std::string_view(seen).substr(from);
      if (fresh.find(expected) != std::string_view::npos) return true;
      if (!menuExpected && fresh.find(kMenu) != std::string_view::npos) break;
      if (caller.hungUp() || !door->running()) {
        seen += caller.receiveAny(Millis(0));
        if (std::string_view(seen).substr(from).find(expected) != std::string_view::npos) return true;
        break;
      }
      std::string more = caller.receiveAny(Millis(20));
      auto now = std::chrono::steady_clock::now();
      if (!more.empty()) quietSince = now;
      if (now - quietSince > Millis(500)) break;
      seen += more;
    }
    diverged_ = true;
    return false;
  }

  /// Counting starts from here on, for a session that counts from the menu.
  void arm() { writeFile(aux.file("armed"), ""); }

  /// Quits from the menu once the door has gone quiet, or hangs up, and
  /// waits for the door's end.
  void finish() {
    completed = !diverged_;
    // A script that went its whole way ended at the menu; one that went
    // elsewhere is first let finish whatever it was drawing.
    auto quietSince = std::chrono::steady_clock::now();
    while (diverged_ && !caller.hungUp() && door->running() &&
           std::chrono::steady_clock::now() - quietSince < Millis(100)) {
      std::string more = caller.receiveAny(Millis(20));
      if (!more.empty()) quietSince = std::chrono::steady_clock::now();
      seen += more;
    }
    if (!caller.hungUp() && seen.ends_with(kMenu)) caller.send("d");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!caller.hungUp() && door->running() && std::chrono::steady_clock::now() < end) {
      seen += caller.receiveAny(Millis(20));
    }
    if (!caller.hungUp()) caller.hangUp();
    // Bounded loosely: a door that hangs is still caught, and a busy
    // machine running many of these at once does not fail the check.
    exitCode = door->wait(Millis(20000));
    if (door->stuck().empty()) return;
    // A door held after its own exit handlers ran (by the sanitizer's leak
    // check, whose stop of the process can hang on a loaded machine) has
    // done all of its own: its status is the one it exited with. (The
    // counts may be the interpreter's, which the door started.)
    std::map<std::string, long> counted = counts();
    if (counted.contains("exit") && counted["pid"] == door->pid()) {
      exitCode = static_cast<int>(counted["exit"]);
      heldAfterExit = true;
    }
  }

  /// The shim's counts of the program's calls, with its pid and exit status.
  std::map<std::string, long> counts() const {
    std::map<std::string, long> counted;
    std::istringstream lines(auxFile("counts"));
    std::string kind;
    for (long n; lines >> kind >> n;) counted[kind] = n;
    return counted;
  }

  std::string auxFile(std::string_view name) const {
    return fileExists(aux.file(name)) ? readFile(aux.file(name)) : "";
  }

  TempDir dir{false};
  TempDir aux{false};
  PtyCaller caller;
  std::unique_ptr<DoorProcess> door;
  std::vector<std::string> before;
  std::string seen;
  bool completed = false;
  int exitCode = -1;
  bool heldAfterExit = false;
  // What the caller was shown as stored: the entry's header, its lines,
  // and its end.
  bool headerShown = false;
  int linesShown = 0;
  bool endShown = false;

 private:
  bool diverged_ = false;
};

/// The first error the door reported or logged as caught: a later one may
/// follow from it (after a caught error, a channel the failed step had
/// closed is missing).
std::optional<std::string> firstMessageIn(const std::string& text) {
  std::optional<std::string> first;
  std::size_t firstAt = std::string::npos;
  for (const std::string& message : kErrorMessages) {
    std::size_t at = text.find(message + " in line No line number");
    if (at < firstAt) {
      firstAt = at;
      first = message;
    }
  }
  return first;
}

/// Whether a process started for the run (the door, its interpreter) is
/// still there: each carries the run's marker in its environment.
bool processLeft(const std::string& marker) {
  std::string wanted = "VELDRASK_FAULT_RUN=" + marker;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool left = false;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream environ(std::string("/proc/") + entry->d_name + "/environ");
    std::string all((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (all.find(wanted + '\0') != std::string::npos) left = true;
  }
  ::closedir(proc);
  return left;
}

std::string typedLine(int i) { return "line " + std::to_string(i) + " of the entry"; }

std::string readLine(int i) {
  char line[40];
  std::snprintf(line, sizeof line, "note %02d about the caller", i);
  return line;
}

std::string readFileBytes() {
  std::string file;
  for (int i = 1; i <= kReadLines; ++i) file += readLine(i) + "\r\n";
  return file;
}

std::string shownLines(int from, int to) {
  std::string shown;
  for (int i = from; i <= to; ++i) shown += readLine(i) + "\n\r";
  return shown;
}

/// Files that the session may leave besides those it started with.
int folderProblems(Call& call, const std::set<std::string>& mayAppear,
                   std::vector<std::string>& problems) {
  std::set<std::string> allowed(call.before.begin(), call.before.end());
  allowed.insert(mayAppear.begin(), mayAppear.end());
  for (const std::string& name : folderEntries(call.dir.path())) {
    if (allowed.count(name) == 0) problems.push_back("left in the folder: " + name);
  }
  return 0;
}

int unchanged(Call& call, const std::string& name, const std::string& bytes,
              std::vector<std::string>& problems) {
  if (readFile(call.dir.file(name)) == bytes) return 0;
  problems.push_back(name + " changed");
  return 1;
}

/// The entry Add appended after the earlier one: its header, some of the
/// typed lines in order, and the end line only after all of them. Every
/// part the caller was shown as stored must be there.
int entryProblems(Call& call, std::vector<std::string>& problems) {
  std::string stored = readFile(call.dir.file("notes"));
  if (!stored.starts_with(kOldEntry)) {
    problems.push_back("the earlier entry changed");
    return 1;
  }
  std::string_view rest = std::string_view(stored).substr(kOldEntry.size());
  int lost = 0;
  if (rest.empty()) return call.headerShown ? 1 + call.linesShown : 0;
  if (rest.size() < 26 || rest.substr(10, 16) != "    GUEST USER\r\n") {
    problems.push_back("a torn header line");
    return call.linesShown;
  }
  std::size_t at = 26;
  int lines = 0;
  for (; lines < kTypedLines; ++lines) {
    std::string line = "   " + typedLine(lines) + "\r\n";
    if (rest.substr(at, line.size()) != line) break;
    at += line.size();
  }
  bool ended = rest.substr(at, 3) == " \r\n";
  if (ended) at += 3;
  if (at != rest.size()) problems.push_back("torn or repeated bytes after line " + std::to_string(lines));
  if (ended && lines != kTypedLines) problems.push_back("an end line before the last line");
  lost += std::max(0, call.linesShown - lines);
  // After the asterisk the menu comes whether the end line was stored or
  // its write was caught: only without a caught error was it shown stored.
  bool caught = call.auxFile("log").find("caught, back at the menu") != std::string::npos;
  // The file as the machine's cache shows it is not what a power cut
  // leaves: every line the caller was shown as taken must have been
  // flushed before it was shown.
  std::optional<std::string> unflushed =
      shownBeforeFlushed(readTrace(call.aux.file("trace")), "notes", std::string(kOldEntry), stored,
                         caught ? MenuAfterEnd::Caught : MenuAfterEnd::Tells);
  if (unflushed) {
    problems.push_back("shown as taken before a flush kept it: " + testing::PrintToString(*unflushed));
    lost = std::max(lost, 1);
  }
  if (call.endShown && !caught && !ended) ++lost;
  if (lost > 0) problems.push_back(std::to_string(lost) + " acknowledged lines lost");
  return lost;
}

std::vector<Session> sessions() {
  std::vector<Session> all;
  all.push_back({"start-up and quit", "veldrask", false, [](const std::string&) {},
                 [](Call& call) {
                   if (call.step("", kMenu)) call.step("d", "d\n\r");
                 },
                 [](Call& call, std::vector<std::string>& problems) {
                   return folderProblems(call, {}, problems);
                 }});
  all.push_back({"Read of 30 lines", "veldrask", true,
                 [](const std::string& folder) { writeFile(folder + "/notes", readFileBytes()); },
                 [](Call& call) {
                   if (!call.step("", kMenu)) return;
                   call.arm();
                   call.step("a", "a\n\r" + readScreenBytes()) &&
                       call.step("notes\r", "notes\r" + shownLines(1, 23) + kContinue) &&
                       call.step("x", shownLines(24, kReadLines) + kContinue) &&
                       call.step("x", kMenu);
                 },
                 [](Call& call, std::vector<std::string>& problems) {
                   return unchanged(call, "notes", readFileBytes(), problems) +
                          folderProblems(call, {}, problems);
                 }});
  all.push_back({"Add of 3 lines", "veldrask", true,
                 [](const std::string& folder) { writeFile(folder + "/notes", kOldEntry); },
                 [](Call& call) {
                   if (!call.step("", kMenu)) return;
                   call.arm();
                   if (!call.step("b", "b\n\r" + addScreenBytes())) return;
                   if (!call.step("notes\r", "notes\r" + kEntryLines)) return;
                   call.headerShown = true;
                   for (int i = 0; i < kTypedLines; ++i) {
                     if (!call.step(typedLine(i) + "\r", typedLine(i) + "\r" + kEntryLines)) return;
                     call.linesShown = i + 1;
                   }
                   if (call.step("*", "*" + kMenu)) call.endShown = true;
                 },
                 [](Call& call, std::vector<std::string>& problems) {
                   return entryProblems(call, problems) + folderProblems(call, {}, problems);
                 }});
  auto prepareList = [](const std::string& folder) {
    writeFile(folder + "/notes", kOldEntry);
    writeFile(folder + "/alpha.txt", "alpha\r\n");
  };
  auto playList = [](Call& call) {
    if (!call.step("", kMenu)) return;
    call.arm();
    call.step("c", " dir(s)\n\r" + kMenu);
  };
  auto checkList = [](Call& call, std::vector<std::string>& problems) {
    return unchanged(call, "notes", std::string(kOldEntry), problems) +
           unchanged(call, "alpha.txt", "alpha\r\n", problems) +
           folderProblems(call, {"userid.lst"}, problems);
  };
  all.push_back({"List of a folder", "veldrask", true, prepareList, playList, checkList});
  all.push_back({"List, in its interpreter", "veldrask-command", false, prepareList, playList,
                 checkList});
  return all;
}

/// The calls of each kind the session makes when nothing fails.
std::map<std::string, long> countCalls(const Session& session) {
  Call call(session, "", "count");
  session.play(call);
  call.finish();
  EXPECT_TRUE(call.completed) << session.name << ": " << call.seen;
  EXPECT_EQ(call.exitCode, 0);
  return call.counts();
}

/// Control bytes as C escapes, for a transcript that can be read.
std::string escaped(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", static_cast<unsigned char>(c));
      text += code;
    } else {
      text += c;
    }
  }
  return text;
}

struct Point {
  std::string kind;
  long n;
  int error;
};

struct Result {
  Outcome outcome = Outcome::NotReached;
  std::string transcript;  // what the caller saw, the console and the log
  std::string firstError;  // the first error reported or caught, if any
  long millis = 0;
  int lost = 0;
  std::vector<std::string> problems;
  std::string note;  // what happened to the run that is no fault of the door's
};

Result runPoint(const Session& session, const Point& point, long id) {
  auto started = std::chrono::steady_clock::now();
  std::string marker = std::to_string(::getpid()) + "-" + std::to_string(id);
  Call call(session, point.kind + ":" + std::to_string(point.n) + ":" + std::to_string(point.error),
            marker);
  session.play(call);
  call.finish();
  Result result;
  if (call.exitCode != 0) {
    result.problems.push_back("exit " + std::to_string(call.exitCode) +
                              (call.door->stuck().empty() ? "" : ", killed: " + call.door->stuck()));
  }
  if (call.heldAfterExit) result.note = "held after its exit, killed: " + call.door->stuck();
  std::string output = call.door->output();
  std::string log = call.auxFile("log");
  if (output.find("Unprintable error") != std::string::npos) {
    result.problems.push_back("an unprintable error");
  }
  // The log holds every report in order; without it (its own open was the
  // call that failed) the console has them.
  std::optional<std::string> first = firstMessageIn(log.empty() ? output : log);
  if (first) result.firstError = *first;
  std::optional<std::string> required = requiredMessage(session.program, point.kind);
  if (first && required && *first != *required) {
    result.problems.push_back("reported " + *first + ": " + output + log +
                              call.auxFile("failed"));
  }
  for (const std::string& name : folderEntries(call.aux.path())) {
    if (name.starts_with("sanitizer")) {
      result.problems.push_back("a sanitizer report: " + readFile(call.aux.file(name)));
    }
  }
  result.lost = session.check(call, result.problems);
  result.transcript = "caller: " + escaped(call.seen) + "\nconsole: " + escaped(output) +
                      "\nlog:\n" + log;
  // The door itself has been waited for; only a session that starts the
  // interpreter can leave a process behind.
  if (session.name.starts_with("List") && processLeft(marker)) {
    result.problems.push_back("a process of the call is left");
  }
  result.millis = static_cast<long>(std::chrono::duration_cast<Millis>(
                                        std::chrono::steady_clock::now() - started).count());
  bool reached = call.auxFile("failed").find("failed " + point.kind) != std::string::npos;
  if (!reached) {
    result.outcome = Outcome::NotReached;
  } else if (output.find(" in line No line number") != std::string::npos ||
             output.find("Out of memory") != std::string::npos) {
    result.outcome = Outcome::Fatal;
  } else if (log.find("caught, back at the menu") != std::string::npos) {
    result.outcome = Outcome::Trapped;
  } else if (!call.completed) {
    result.outcome = Outcome::Ended;
  } else {
    result.outcome = Outcome::WentOn;
  }
  return result;
}

const char* errnoName(int error) {
  switch (error) {
    case EIO: return "EIO";
    case ENOSPC: return "ENOSPC";
    case EDQUOT: return "EDQUOT";
    case EINTR: return "EINTR";
    case EAGAIN: return "EAGAIN";
    case EMFILE: return "EMFILE";
    case ENFILE: return "ENFILE";
    case ENOMEM: return "ENOMEM";
    default: return "?";
  }
}

void tryEveryPoint(const Session& session) {
  std::map<std::string, long> counts = countCalls(session);
  ASSERT_FALSE(counts.empty()) << "the shim counted nothing";
  std::vector<Point> points;
  for (const CallKind& kind : kCallKinds) {
    for (long n = 1; n <= counts[kind.name]; ++n) {
      for (int error : kind.errnos) points.push_back({kind.name, n, error});
    }
  }
  // VELDRASK_FAULT_ONLY=kind:N:errno tries that one point and shows its run.
  if (const char* only = std::getenv("VELDRASK_FAULT_ONLY")) {
    char kind[32] = "";
    Point point{"", 0, 0};
    ASSERT_EQ(std::sscanf(only, "%31[a-z0-9]:%ld:%d", kind, &point.n, &point.error), 3);
    point.kind = kind;
    points = {point};
  }
  std::vector<Result> results(points.size());
  std::atomic<std::size_t> next{0};
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 6u);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < points.size(); i = next++) {
        results[i] = runPoint(session, points[i], static_cast<long>(i));
      }
    });
  }
  for (std::thread& worker : pool) worker.join();

  std::printf("\n%s: %zu runs\n", session.name.c_str(), points.size());
  std::printf("%-11s %6s  %-36s %7s %7s %5s %5s %7s %4s\n", "call", "points", "errnos", "went on",
              "trapped", "fatal", "ended", "unseen", "lost");
  // VELDRASK_FAULT_DETAILS=1 prints every run's outcome as well.
  bool details = std::getenv("VELDRASK_FAULT_DETAILS") != nullptr;
  int lostInAll = 0;
  for (const CallKind& kind : kCallKinds) {
    long tried = counts[kind.name];
    if (tried == 0) continue;
    int outcomes[5] = {};
    int lost = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (points[i].kind != kind.name) continue;
      ++outcomes[static_cast<int>(results[i].outcome)];
      if (points.size() == 1) std::printf("%s\n", results[i].transcript.c_str());
      if (details) {
        std::printf("  %s %ld %s: %s %s (%ld ms)\n", kind.name.c_str(), points[i].n,
                    errnoName(points[i].error), kOutcomeNames[static_cast<int>(results[i].outcome)],
                    results[i].firstError.c_str(), results[i].millis);
      }
      if (!results[i].note.empty()) {
        std::printf("  %s %ld %s: %s\n", kind.name.c_str(), points[i].n, errnoName(points[i].error),
                    results[i].note.c_str());
      }
      lost += results[i].lost;
      for (const std::string& problem : results[i].problems) {
        ADD_FAILURE() << session.name << ", " << kind.name << " call " << points[i].n << " with "
                      << errnoName(points[i].error) << ": " << problem;
      }
    }
    std::string errnos;
    for (int error : kind.errnos) errnos += std::string(errnos.empty() ? "" : ",") + errnoName(error);
    std::printf("%-11s %6ld  %-36s %7d %7d %5d %5d %7d %4d\n", kind.name.c_str(), tried,
                errnos.c_str(), outcomes[0], outcomes[1], outcomes[2], outcomes[3], outcomes[4], lost);
    lostInAll += lost;
  }
  std::printf("acknowledged lines lost: %d\n", lostInAll);
  EXPECT_EQ(lostInAll, 0);
}

class EveryFault : public ::testing::TestWithParam<int> {};

TEST_P(EveryFault, KeepsEveryAcknowledgedLineAndNamesEachError) {
  tryEveryPoint(sessions().at(static_cast<std::size_t>(GetParam())));
}

const char* const kSessionNames[] = {"StartUpAndQuit", "Read30Lines", "Add3Lines", "ListAFolder",
                                     "ListInItsInterpreter"};

std::string sessionName(const ::testing::TestParamInfo<int>& info) {
  return kSessionNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Sessions, EveryFault, ::testing::Range(0, 5), sessionName);

}  // namespace
}  // namespace veldrask::test
