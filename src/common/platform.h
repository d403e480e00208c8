#pragma once
/// The door's only way to the machine. Everything the door needs of its host
/// is asked through one small interface a role: the files (HostFiles), the
/// caller's lines and the one wait (Lines), the clock (Clock), the local
/// console with its keyboard and printer (Console), the operator's log
/// (EventLog) and starting the command interpreter (Launcher); a Platform
/// is one of each. Their Linux implementations (src/platform, one file a
/// role) are the only code of the door that makes system calls; tests drive
/// the same door code through simulated twins with a settable clock and
/// serial line, and may mix them with roles of their own.
///
/// Results are small enums, never door error numbers: the host services turn
/// them into DoorErrors in one table each.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_ring.h"

namespace veldrask {

/// What the host says about a file request.
enum class HostStatus {
  Ok,
  FileNotFound,
  PathNotFound,
  AccessDenied,
  SharingConflict,
  TooManyOpen,
  DirectoryFull,
  DiskFull,
  IoError,
  NotAFile,  // a folder, device, FIFO or socket where a file should be
  NoReason,
};

enum class FileAccess { ReadOnly, WriteOnly, ReadWrite };

struct OpenOutcome {
  HostStatus status = HostStatus::Ok;
  int handle = -1;
};

/// What the host says a file is, however its name was spelled.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct TransferOutcome {
  HostStatus status = HostStatus::Ok;
  std::size_t count = 0;
};

/// Files named by FullNames ("C:\BBS\DOOR.SYS"). The host finds each
/// component in its folder, exactly, then ignoring ASCII case, then by the
/// door's own 8.3 fold, and creates missing files in lower case.
class HostFiles {
 public:
  virtual ~HostFiles() = default;
  /// The current directory of a drive as a DOS path ("\" for the root),
  /// or nothing when the drive has none.
  virtual std::optional<std::string> currentDirectory(char drive) = 0;
  /// The host's path of the existing file a FullName names, or nothing.
  virtual std::optional<std::string> hostPath(std::string_view fullName) = 0;
  /// What the existing file a FullName names is, or nothing when it is missing.
  virtual std::optional<FileIdentity> identify(std::string_view fullName) = 0;
  virtual std::optional<FileIdentity> identifyHandle(int handle) = 0;
  /// Opens an existing regular file; anything else is NotAFile, and opening
  /// never blocks. Opening takes no lock.
  virtual OpenOutcome openFile(std::string_view fullName, FileAccess access) = 0;
  /// Takes the writer's exclusive lock on an open file without waiting,
  /// held until the handle is closed; SharingConflict while another writer
  /// holds it.
  virtual HostStatus lockFile(int handle) = 0;
  /// Creates a missing file empty and closes it again, its name on the
  /// disk in its folder before this returns.
  virtual HostStatus createFile(std::string_view fullName) = 0;
  virtual bool isCharacterDevice(int handle) = 0;
  virtual TransferOutcome readFile(int handle, std::span<std::uint8_t> into) = 0;
  virtual TransferOutcome writeFile(int handle, std::span<const std::uint8_t> bytes) = 0;
  virtual HostStatus seekFile(int handle, std::uint64_t position) = 0;
  virtual std::optional<std::uint64_t> fileLength(int handle) = 0;
  virtual HostStatus truncateFile(int handle, std::uint64_t length) = 0;
  /// Puts what was written to an open file on the disk, as a power cut
  /// would find it.
  virtual HostStatus syncFile(int handle) = 0;
  /// Lets go of the writer's lock while the file stays open.
  virtual HostStatus unlockFile(int handle) = 0;
  enum class Sync { No, Yes };
  virtual HostStatus closeFile(int handle, Sync sync) = 0;
  /// While held, one read of a folder for a name serves every look for
  /// that name in it, as long as the folder is unchanged: opening a file
  /// looks for its name several times, and a large shared folder makes
  /// each read the whole cost. Let go, every look reads the folder again.
  virtual void holdFolderReads(bool held) { (void)held; }
  /// The bytes that the working directory's filesystem still has for the
  /// door's account, or nothing when the host cannot tell.
  virtual std::optional<std::uint64_t> freeBytes() { return std::nullopt; }

  /// The name the door opens as its sysfil.loc: "sysfil.loc" in the working
  /// directory unless the host names another file for this node.
  virtual std::string sysfilName() { return "sysfil.loc"; }
  /// sysfil.loc and the drop file have been read: a folder a launcher made
  /// for this call alone may go now, so that none of it outlives the door.
  virtual void callFilesRead() {}
};

/// Holds the folder reads of `files` for as long as it lives.
class FolderReadsHeld {
 public:
  explicit FolderReadsHeld(HostFiles& files) : files_(files) { files_.holdFolderReads(true); }
  ~FolderReadsHeld() { files_.holdFolderReads(false); }
  FolderReadsHeld(const FolderReadsHeld&) = delete;
  FolderReadsHeld& operator=(const FolderReadsHeld&) = delete;

 private:
  HostFiles& files_;
};

enum class Parity : char { None = 'N', Odd = 'O', Even = 'E', Mark = 'M', Space = 'S' };
enum class StopBits { One, OneAndHalf, Two };

struct LineFormat {
  unsigned speed = 2400;
  unsigned dataBits = 8;
  Parity parity = Parity::None;
  StopBits stopBits = StopBits::One;
};

struct ModemLines {
  bool cts = true;
  bool dsr = true;
  bool dcd = true;
};

/// How a flush of the lines the door wrote went.
enum class FlushOutcome : std::uint8_t { Done, Failed };

/// One serial device as the host gives it: line format, modem lines, and
/// the bytes that the platform's wait moves between it and the port's rings.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;
  virtual void setFormat(const LineFormat& format) = 0;
  virtual void setDtr(bool on) = 0;
  virtual void setRts(bool on) = 0;
  virtual ModemLines modemLines() = 0;
  /// Drops what the device has received and not yet handed over.
  virtual void discardInput() = 0;
  /// Waits until what was handed to the device has left it.
  virtual void drainOutput() = 0;
  /// Whether the caller has sent bytes that a wait would hand over at once:
  /// taken from the line already, or waiting there to be read.
  virtual bool inputWaiting() { return false; }
  /// The lines that the link's `unflushedFrom` mark told of were flushed:
  /// the device forgets its own mark, and after a failed flush it first
  /// drops what it holds back past the mark, which would tell the caller
  /// of lines that are not on the disk. What it took before the mark goes
  /// on as usual.
  virtual void settleUnflushedOutput(FlushOutcome outcome) = 0;
};

/// What the door's screens may wait in a line's device, unsent: held back
/// for a flush, or for a client that reads slowly. Past it a device reads
/// nothing more of the line and holds nothing more back, and the door
/// flushes its lines and lets what waits go. One bound for both, or a
/// device that still held would wait for keys it no longer reads.
inline constexpr std::size_t kMostHeldOutput = 64 * 1024;

/// Whether every awaited modem line is on: the one test of sending and of
/// opening a port alike.
inline bool awaitedLinesOn(bool cts, bool dsr, bool dcd, const ModemLines& lines) {
  return (!cts || lines.cts) && (!dsr || lines.dsr) && (!dcd || lines.dcd);
}

/// The door's side of an open serial port, served by every wait: received
/// bytes go into `receive`, bytes of `transmit` go to the device while the
/// awaited modem lines are on.
struct PortLink {
  SerialDevice* device = nullptr;
  ByteRing receive;
  ByteRing transmit;
  bool awaitCts = false;
  bool awaitDsr = false;
  bool awaitDcd = false;
  bool overflow = false;   // a received byte was lost
  bool lineError = false;  // overrun, parity, framing or break
  /// Whether a parity error counts as a line error: only where the port's
  /// options ask for it ("PE") and it has parity; else it is ignored.
  bool parityCounts = false;
  /// Bytes the device has taken from `transmit` and not yet sent on.
  std::size_t deviceQueued = 0;
  /// What the door sends may tell the caller of lines that are not yet on
  /// the disk: the device takes it from `transmit` but sends none of it
  /// until this is cleared, so that the door can go on taking the keys of
  /// the same read and flush their lines once. A device holds back at most
  /// about kMostHeldOutput bytes.
  bool holdOutput = false;
  /// Where what the door sent after writing a line that is not yet on the
  /// disk begins: the first `unflushedFrom` bytes of `transmit` came
  /// before it. A device that takes the rest while holding keeps the same
  /// mark in what it holds, and this becomes 0. Nothing while every line
  /// the door wrote is on the disk. Should the flush fail, what lies past
  /// the mark is dropped unsent: it would say the line was taken.
  std::optional<std::size_t> unflushedFrom;
  /// The far side is gone for good and all it sent is in `receive`: what is
  /// queued for it goes nowhere, and a wait that finds `receive` empty ends
  /// the door.
  bool gone = false;
  /// Gone because the caller sent nothing for the idle limit.
  bool idle = false;

  /// Whether every modem line that sending awaits is on.
  bool mayTransmit(const ModemLines& lines) const {
    return awaitedLinesOn(awaitCts, awaitDsr, awaitDcd, lines);
  }
};

struct CalendarDate {
  int year = 1980;
  int month = 1;
  int day = 1;
};

/// Why the door is to end, other than by a Break, as the log tells it.
enum class EndCause : std::uint8_t {
  HostAsked,    // SIGTERM: the host or the sysop asks the door to end
  HungUp,       // SIGHUP: the line the door was started on hung up
  LineGone,     // the caller's line is gone and every key it sent is taken
  Idle,         // the caller sent nothing for the idle limit
  Stalled,      // the caller took nothing the door sent for the idle limit
  ConsoleGone,  // the local console is gone, and nobody can press a key
};

/// What happened while the door waited.
struct WaitEvents {
  std::string localKeys;   // keys pressed at the local keyboard, in order
  bool interrupt = false;  // the host's interrupt signal: a Break
  bool terminate = false;  // the door is to end, for `cause`
  EndCause cause = EndCause::HostAsked;
  bool failed = false;  // the wait itself failed: nothing can be waited for
};

enum class LaunchStatus { Ran, NotExecutable, NoMemory };

/// How much an event in the operator's log matters, ranked as syslog ranks.
enum class EventLevel { Error = 3, Notice = 5, Info = 6 };

/// The clock: the ticks the door counts its pauses in, and the calendar.
class Clock {
 public:
  virtual ~Clock() = default;
  /// Nanoseconds of a clock that never goes back.
  virtual std::uint64_t monotonicNanos() = 0;
  /// The same clock read cheaply, a few milliseconds behind at most: enough
  /// to tell that a timer tick has begun.
  virtual std::uint64_t coarseMonotonicNanos() { return monotonicNanos(); }
  virtual CalendarDate localDate() = 0;
};

/// The local console: its screen, its keyboard and the printer beside it.
class Console {
 public:
  virtual ~Console() = default;
  virtual bool standardInputIsConsole() = 0;
  virtual bool standardOutputIsConsole() = 0;
  virtual void writeConsole(std::string_view bytes) = 0;
  /// Puts the local keyboard into the door's mode (keys one at a time, no
  /// echo, no signal keys) and back to the host's own.
  virtual void takeLocalKeyboard() = 0;
  virtual void releaseLocalKeyboard() = 0;
  virtual void discardLocalTypeAhead() = 0;

  virtual bool openPrinter() = 0;
  virtual void writePrinter(std::string_view bytes) = 0;
  virtual void closePrinter() = 0;
};

/// The operator's log, beside what the console shows.
class EventLog {
 public:
  virtual ~EventLog() = default;
  /// One line of the log: an event of the call, already naming its node
  /// and caller.
  virtual void logEvent(EventLevel level, std::string_view line) = 0;
};

/// Starting the command interpreter.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual std::vector<std::string> environment() = 0;
  /// The host's own command interpreter, run when the environment names none.
  virtual std::string ownInterpreter() = 0;
  /// Runs the program at the host path `program` with `arguments` (the first
  /// is the name it is called by), the door's environment and working
  /// directory, and waits for it. The caller's `lines` are watched meanwhile:
  /// one that is gone, like a signal asking the door to end or a Break
  /// signalled to the door, ends the program at once and is recorded for
  /// the door's next wait, also while the program is still starting.
  /// Ctrl+C at the console while it runs is the program's, not the door's.
  virtual LaunchStatus launch(const std::string& program, const std::vector<std::string>& arguments,
                              std::span<SerialDevice* const> lines) = 0;
};

/// The caller's lines: opening one, how long a caller may stay silent, and
/// the one wait, which serves every open line.
class Lines {
 public:
  virtual ~Lines() = default;
  /// The host device behind COM1 or COM2, or nothing when it is not present.
  virtual std::unique_ptr<SerialDevice> openSerial(int port) = 0;
  /// How long a caller may send nothing while the door waits for a key
  /// before the line counts as gone; nothing when there is no limit.
  virtual std::optional<std::uint64_t> idleLimitNanos() { return std::nullopt; }
  /// How many bytes one call may add to the folder of user files; nothing
  /// when there is no bound.
  virtual std::optional<std::uint64_t> storeLimitBytes() { return std::nullopt; }
  /// How many bytes the disk keeps free of callers' entries: none begins
  /// with less free.
  virtual std::uint64_t storeReserveBytes() { return 0; }
  /// The one wait: blocks until a port made progress, a local key or a
  /// signal came, or the clock reached `untilNanos` (no limit when empty).
  /// A zero deadline in the past only serves what is ready.
  virtual WaitEvents wait(std::span<PortLink* const> links,
                          std::optional<std::uint64_t> untilNanos) = 0;
};

/// What the door runs on: one implementation of each role. Each may come
/// from anywhere, so that a test can put one role of its own beside the
/// others of a platform.
class Platform {
 public:
  Platform(HostFiles& files, Lines& lines, Clock& clock, Console& console, EventLog& log,
           Launcher& launcher)
      : files_(&files),
        lines_(&lines),
        clock_(&clock),
        console_(&console),
        log_(&log),
        launcher_(&launcher) {}

  HostFiles& files() const { return *files_; }
  Lines& lines() const { return *lines_; }
  Clock& clock() const { return *clock_; }
  Console& console() const { return *console_; }
  EventLog& log() const { return *log_; }
  Launcher& launcher() const { return *launcher_; }

 private:
  HostFiles* files_;
  Lines* lines_;
  Clock* clock_;
  Console* console_;
  EventLog* log_;
  Launcher* launcher_;
};

}  // namespace veldrask
