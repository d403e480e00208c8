#pragma once
/// The caller's lines on Linux: COM1 and COM2 from VELDRASK_COM1 and
/// VELDRASK_COM2 (default /dev/ttyS0, /dev/ttyS1; "stdio", "raw" and "telnet" make
/// the caller's line the standard input and output), in the character set
/// and way of clearing the screen VELDRASK_CHARSET and VELDRASK_CLEAR name;
/// the idle limit VELDRASK_IDLE_MINUTES; and the one ppoll-based wait,
/// which serves the lines it opened, watches the local keyboard and lets
/// the door's signals in, and does the work it is given while nothing is
/// ready.

#include <poll.h>
#include <signal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"

namespace veldrask {

class DoorSignals;
class LinuxClock;
class LinuxConsole;
class LinuxSerialDevice;

/// Work a wait does while nothing is ready: how soon it is due (0: now;
/// nothing: there is none), and one short slice of it.
struct IdleWork {
  std::function<std::optional<std::uint64_t>()> dueIn;
  std::function<void()> slice;
};

/// Whether `device` names the caller's line on the standard streams.
bool onStandardStreams(const std::string& device);
/// The device the sysop names for COM`port`.
std::string portDevice(int port);

class LinuxLines final : public Lines {
 public:
  /// Reads the line settings; one the door cannot go by is said on the
  /// console and in the log, and no line opens.
  LinuxLines(LinuxClock& clock, LinuxConsole& console, EventLog& log, DoorSignals& signals);

  std::unique_ptr<SerialDevice> openSerial(int port) override;
  std::optional<std::uint64_t> idleLimitNanos() override { return idleLimit_; }
  std::optional<std::uint64_t> storeLimitBytes() override { return storeLimit_; }
  std::uint64_t storeReserveBytes() override { return storeReserve_; }
  WaitEvents wait(std::span<PortLink* const> links,
                  std::optional<std::uint64_t> untilNanos) override;

  /// What every later wait does while nothing is ready.
  void doWhileIdle(IdleWork work) { idleWork_ = std::move(work); }
  /// What to poll to see each of `lines` (lines this opened) go while they
  /// are not served; a line gone already has none.
  std::vector<int> hangUpDescriptors(std::span<SerialDevice* const> lines) const;

 private:
  /// Tells the operator: on the console (standard error where the line is
  /// the standard streams) and in the log.
  void report(EventLevel level, std::string_view what);
  /// A setting the door cannot go by, named with what it may be.
  void reportSetting(const std::string& fault);
  /// The line this opened that `device` is, or nothing.
  LinuxSerialDevice* own(const SerialDevice* device) const;
  /// Does the idle work while nothing is ready on the lines, the keyboard
  /// or the signals, up to `wakeAt` (brought forward to when the work is
  /// due). What a look found ready, as ppoll says, or 0 when the wait is
  /// still to be made.
  int workWhileIdle(std::vector<pollfd>& fds, std::optional<std::uint64_t>& wakeAt,
                    const sigset_t& letIn);

  LinuxClock& clock_;
  LinuxConsole& console_;
  EventLog& log_;
  DoorSignals& signals_;
  IdleWork idleWork_;
  std::vector<LinuxSerialDevice*> opened_;
  /// The last wait looked at the lines, keyboard and signals (see wait).
  bool lookedLastWait_ = true;
  /// VELDRASK_IDLE_MINUTES; unset or 0 is no limit.
  std::optional<std::uint64_t> idleLimit_;
  std::optional<std::uint64_t> storeLimit_;
  std::uint64_t storeReserve_ = 0;
  /// The KiB a setting names, its default when unset or empty; nothing,
  /// said on the console, when it names none.
  std::optional<std::uint64_t> kibSetting(const char* name, std::uint64_t fallback,
                                          std::string_view meaning);
  /// A setting whose value the door does not know: no line opens.
  bool badSetting_ = false;
};

}  // namespace veldrask
