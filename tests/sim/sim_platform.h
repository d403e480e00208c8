#pragma once
// The simulated platform: the door's code runs on it unchanged. Its clock
// moves only when the door waits and nothing else can happen, straight to
// the next scripted event or deadline, so pauses cost no real time. Its
// serial lines have settable CTS, DSR and DCD, take received bytes the way
// a UART does (room in the ring or not) and record every DTR and RTS change
// and every byte sent. Files are real files in a test's folder.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/platform.h"
#include "platform/files_linux.h"

namespace veldrask::sim {

/// Thrown when the door waits for something that no script will bring.
struct Idle {};

struct SimLine {
  bool present = true;
  ModemLines lines;
  bool dtr = false;
  bool rts = false;
  bool open = false;
  bool acceptsOutput = true;
  std::string sent;
  /// What the device took while the door held its output back, unsent.
  std::string held;
  /// Where in `held` what tells of lines not yet flushed begins.
  std::optional<std::size_t> heldUnflushedFrom;
  /// DTR and RTS changes, opens, closes and formats, in order: "DTR+",
  /// "RTS-", "OPEN", "CLOSE", "FORMAT 2400 N 8 1", "DISCARD".
  std::vector<std::string> log;
  std::deque<std::uint8_t> incoming;
  bool pendingLineError = false;
  /// The far side is gone for good: once what it sent is delivered, the
  /// door is told, and what the door sends goes nowhere.
  bool hungUp = false;
  int opens = 0;
  /// How much had been sent when DTR last dropped.
  std::size_t sentWhenDtrDropped = 0;

  void receive(std::string_view bytes) {
    for (char c : bytes) incoming.push_back(static_cast<std::uint8_t>(c));
  }
  /// Whether `what` was logged, and at which place.
  int indexOf(const std::string& what, int from = 0) const;
};

/// Every role of a platform, simulated but for the files, which are real.
/// It is the platform a door runs on; a test may take its roles one by one
/// and put one of its own beside them.
class SimPlatform : public Lines, public Clock, public Console, public EventLog, public Launcher {
 public:
  SimPlatform();

  operator Platform() { return Platform(files_, *this, *this, *this, *this, *this); }

  SimLine& line(int port) { return lines_[port]; }

  // The clock and the script.
  std::uint64_t nowNanos() const { return now_; }
  std::uint64_t nowTick() const;
  void atTick(std::uint64_t tick, std::function<void()> action);
  void whenIdle(std::function<void()> action) { idle_.push_back(std::move(action)); }
  /// Bytes from the caller, the next time the door waits for something.
  void callerTypes(std::string bytes);
  void pressLocalKeys(std::string keys) { localKeys_ += keys; }
  /// The operator presses `keys` the moment `shown` is on the console.
  void pressLocalKeysOnceShown(std::string shown, std::string keys) {
    keysOnceShown_.emplace_back(std::move(shown), std::move(keys));
  }
  void raiseInterrupt() { interrupt_ = true; }
  /// Time passes while the door is busy: the clock moves to the next tick.
  void passTick();
  void raiseTerminate(EndCause cause = EndCause::HostAsked) {
    terminate_ = true;
    terminateCause_ = cause;
  }

  std::string console;
  std::vector<std::string> events;  // the operator's log, a mark and a line each
  bool stdinIsConsole = false;
  bool stdoutIsConsole = false;
  bool keyboardTaken = false;
  int keyboardTakes = 0;
  int keyboardReleases = 0;
  int typeAheadDiscards = 0;
  CalendarDate date{1996, 7, 4};
  std::optional<std::uint64_t> idleLimit;  // the sysop's idle limit, if any
  std::optional<std::uint64_t> storeLimit;  // what a call may store, if bounded
  std::uint64_t storeReserve = 0;           // what the disk keeps free of entries
  /// What the disk has free, as the door asks before it opens a writer;
  /// nothing: the host cannot tell.
  std::optional<std::uint64_t>& diskFree = files_.free;
  std::vector<std::string> env;
  std::string printed;  // what the printer got
  bool printerPresent = false;
  /// What a launch does; by default the interpreter ran and did nothing.
  std::function<LaunchStatus(std::string_view, bool, const std::vector<std::string>&)> launcher;
  /// Where the host's own interpreter lies on the simulated host.
  std::string ownInterpreterPath = "/sim/veldrask-command";
  struct Launch {
    std::string program;  // the host path run
    std::string calledAs;
    bool hostDefault;     // the host's own interpreter
    std::vector<std::string> arguments;
    bool keyboardTaken;
    std::map<int, std::string> lineState;  // "DTR+ RTS-" per open port
  };
  std::vector<Launch> launches;

  // The roles.
  HostFiles& files() { return files_; }
  /// What the files say sysfil.loc is.
  std::string& sysfil = files_.sysfil;
  int& fileReads = files_.reads;
  int& fileWrites = files_.writes;
  /// Flushes of written lines to the disk; what is done at each of them
  /// and at each close that flushes.
  int& fileSyncs = files_.syncs;
  std::function<void()>& onFileSync = files_.onSync;
  /// The flushes, counted from 1, that fail as a failing disk's would.
  std::set<int>& failingSyncs = files_.failing;
  /// Bytes the disk still takes; past them a write is short, as on a full disk.
  std::optional<std::size_t>& diskRoom = files_.room;
  /// What the write that runs out of `diskRoom` reports, once part of it is
  /// through: a full disk, or a failing one (IoError).
  HostStatus& diskFailure = files_.whenFull;
  std::unique_ptr<SerialDevice> openSerial(int port) override;
  std::uint64_t monotonicNanos() override { return now_; }
  CalendarDate localDate() override { return date; }
  std::optional<std::uint64_t> idleLimitNanos() override { return idleLimit; }
  std::optional<std::uint64_t> storeLimitBytes() override { return storeLimit; }
  std::uint64_t storeReserveBytes() override { return storeReserve; }
  WaitEvents wait(std::span<PortLink* const> links,
                  std::optional<std::uint64_t> untilNanos) override;
  bool standardInputIsConsole() override { return stdinIsConsole; }
  bool standardOutputIsConsole() override { return stdoutIsConsole; }
  void writeConsole(std::string_view bytes) override;
  void logEvent(EventLevel level, std::string_view line) override {
    const char* mark = level == EventLevel::Error ? "E " : level == EventLevel::Notice ? "N " : "I ";
    events.push_back(mark + std::string(line));
  }
  void takeLocalKeyboard() override;
  void releaseLocalKeyboard() override;
  void discardLocalTypeAhead() override;
  bool openPrinter() override { return printerPresent; }
  void writePrinter(std::string_view bytes) override { printed.append(bytes); }
  void closePrinter() override {}
  std::vector<std::string> environment() override { return env; }
  std::string ownInterpreter() override { return ownInterpreterPath; }
  LaunchStatus launch(const std::string& program, const std::vector<std::string>& arguments,
                      std::span<SerialDevice* const> lines) override;

 private:
  bool serve(std::span<PortLink* const> links);

  /// Real files, with the host transfers counted.
  struct CountingFiles : LinuxFiles {
    int reads = 0;
    int writes = 0;
    TransferOutcome readFile(int handle, std::span<std::uint8_t> into) override {
      ++reads;
      return LinuxFiles::readFile(handle, into);
    }
    TransferOutcome writeFile(int handle, std::span<const std::uint8_t> bytes) override {
      ++writes;
      if (!room || *room >= bytes.size()) {
        if (room) *room -= bytes.size();
        return LinuxFiles::writeFile(handle, bytes);
      }
      TransferOutcome wrote = LinuxFiles::writeFile(handle, bytes.first(*room));
      room = 0;
      return {whenFull, wrote.count};
    }
    HostStatus syncFile(int handle) override {
      ++syncs;
      if (onSync) onSync();
      if (failing.contains(syncs)) return HostStatus::IoError;
      return LinuxFiles::syncFile(handle);
    }
    HostStatus closeFile(int handle, Sync sync) override {
      if (sync == Sync::Yes && onSync) onSync();
      return LinuxFiles::closeFile(handle, sync);
    }
    std::string sysfilName() override { return sysfil; }
    std::optional<std::uint64_t> freeBytes() override { return free; }
    std::optional<std::uint64_t> free;
    std::string sysfil = "sysfil.loc";
    std::optional<std::size_t> room;
    HostStatus whenFull = HostStatus::DiskFull;
    int syncs = 0;
    std::function<void()> onSync;
    std::set<int> failing;
  };
  CountingFiles files_;
  std::map<int, SimLine> lines_;
  std::uint64_t now_ = 1'000'000'000;  // the clock starts a second in
  std::multimap<std::uint64_t, std::function<void()>> script_;
  std::deque<std::function<void()>> idle_;
  std::string localKeys_;
  std::vector<std::pair<std::string, std::string>> keysOnceShown_;
  bool interrupt_ = false;
  bool terminate_ = false;
  EndCause terminateCause_ = EndCause::HostAsked;
};

}  // namespace veldrask::sim
