#pragma once
/// The door's platform on Linux: files as files_linux.h says, COM1 and COM2
/// from VELDRASK_COM1 and VELDRASK_COM2 (default /dev/ttyS0, /dev/ttyS1; the
/// values "stdio" and "telnet" make the caller's line the standard input and
/// output), sysfil.loc from VELDRASK_SYSFIL (and the launcher's folder of
/// this call from VELDRASK_NODE_FOLDER), CLOCK_MONOTONIC for the ticks,
/// the process's standard input and output as the local console unless they
/// are the caller's line (then the console's output goes to standard error
/// and no local keyboard is watched), one ppoll-based wait in which
/// SIGINT, SIGTERM and SIGHUP are let in, and the operator's log (a file,
/// the journal or the system log).

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "platform/files_linux.h"

namespace veldrask {

class LinuxPlatform final : public Platform {
 public:
  /// `ownInterpreter` is the host's own command interpreter, run when the
  /// environment names none and \COMMAND.COM does not exist.
  explicit LinuxPlatform(std::string ownInterpreter);
  ~LinuxPlatform() override;

  HostFiles& files() override { return files_; }
  std::unique_ptr<SerialDevice> openSerial(int port) override;
  std::string sysfilName() override;
  void callFilesRead() override;
  std::uint64_t monotonicNanos() override;
  std::uint64_t coarseMonotonicNanos() override;
  CalendarDate localDate() override;
  std::optional<std::uint64_t> idleLimitNanos() override { return idleLimit_; }
  WaitEvents wait(std::span<PortLink* const> links,
                  std::optional<std::uint64_t> untilNanos) override;
  bool standardInputIsConsole() override { return stdinIsTerminal_; }
  bool standardOutputIsConsole() override { return stdoutIsTerminal_; }
  void writeConsole(std::string_view bytes) override;
  void logEvent(EventLevel level, std::string_view line) override;
  void takeLocalKeyboard() override;
  void releaseLocalKeyboard() override;
  void discardLocalTypeAhead() override;
  bool openPrinter() override;
  void writePrinter(std::string_view bytes) override;
  void closePrinter() override;
  std::vector<std::string> environment() override;
  std::string ownInterpreter() override { return ownInterpreter_; }
  LaunchStatus launch(const std::string& program, const std::vector<std::string>& arguments,
                      std::span<SerialDevice* const> lines) override;

 private:
  /// Reads the working directory ahead while nothing is ready on the
  /// lines, the keyboard or the signals, up to `wakeAt` (brought forward
  /// to when the reading is due). What a look found ready, as ppoll says,
  /// or 0 when the wait is still to be made.
  int readFolderWhileIdle(std::vector<pollfd>& fds, std::optional<std::uint64_t>& wakeAt,
                          const sigset_t& letIn);

  LinuxFiles files_;
  std::string ownInterpreter_;
  /// The last reading of the coarse clock, and how many more looks it
  /// serves before the clock is read again.
  void chooseLogSink();
  /// A setting the door cannot go by, named with what it may be, on the
  /// console and in the log.
  void reportSetting(const std::string& fault);
  std::uint64_t coarseNanos_ = 0;
  int coarseLooksLeft_ = 0;
  /// The last wait looked at the lines, keyboard and signals (see wait).
  bool lookedLastWait_ = true;
  /// The caller's line is on the standard streams, so they are no console.
  bool lineOnStandardStreams_ = false;
  /// Where the operator's messages go; -1 when there is nowhere that is not
  /// the caller's line.
  int consoleOutput_ = STDOUT_FILENO;
  bool stdinIsTerminal_ = false;
  bool stdoutIsTerminal_ = false;
  bool keyboardTaken_ = false;
  bool keyboardGone_ = false;
  std::optional<termios> savedKeyboard_;
  int printer_ = -1;
  /// VELDRASK_NODE_FOLDER: the folder veldrask-node made for this call,
  /// holding door.sys and sysfil.loc and nothing else; removed by the door
  /// that was started in it (not by a child of the door), once read or at
  /// the end.
  std::string nodeFolder_;
  pid_t nodeFolderOwner_ = 0;
  /// VELDRASK_IDLE_MINUTES; unset or 0 is no limit.
  std::optional<std::uint64_t> idleLimit_;
  /// A setting whose value the door does not know: the line is refused.
  bool badSetting_ = false;
  /// Where the operator's log goes: the file VELDRASK_LOG names, else the
  /// journal when standard error is systemd's journal stream, else the
  /// system log when standard error is the caller's line; else nowhere but
  /// the console.
  enum class LogSink { None, File, Journal, SystemLog };
  LogSink logSink_ = LogSink::None;
  int logFile_ = -1;
  /// A signalfd of the door's signals: a wait that returns for a ready line
  /// still takes a signal that came meanwhile.
  int pendingSignals_ = -1;
};

/// Where the host's own interpreter lies: beside the running executable.
std::string interpreterBesideExecutable();

/// The local calendar date at `seconds` since 1970, which may lie past 2038
/// on every machine the door is built for.
CalendarDate calendarDateAt(std::int64_t seconds);

}  // namespace veldrask
