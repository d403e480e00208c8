#include "platform/lines_linux.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "common/idle_minutes.h"
#include "common/store_limit.h"
#include "platform/clock_linux.h"
#include "platform/console_linux.h"
#include "platform/environment_linux.h"
#include "platform/posix_call.h"
#include "platform/serial_linux.h"
#include "platform/signals_linux.h"

namespace veldrask {
namespace {

/// How soon a wait looks at the modem lines again while they hold back what
/// is queued for the caller: one serial tick.
constexpr std::uint64_t kHeldLookNanos = 55'000'000;

constexpr std::string_view kStdioLine = "stdio";
constexpr std::string_view kRawLine = "raw";
constexpr std::string_view kTelnetLine = "telnet";
constexpr std::string_view kBridgeLine = "bridge";

}  // namespace

bool onStandardStreams(const std::string& device) {
  return device == kStdioLine || device == kRawLine || device == kTelnetLine ||
         device == kBridgeLine;
}

std::string portDevice(int port) {
  return port == 1 ? environmentValue("VELDRASK_COM1", "/dev/ttyS0")
                   : environmentValue("VELDRASK_COM2", "/dev/ttyS1");
}

LinuxLines::LinuxLines(LinuxClock& clock, LinuxConsole& console, EventLog& log,
                       DoorSignals& signals)
    : clock_(clock), console_(console), log_(log), signals_(signals) {
  std::string idle = environmentValue("VELDRASK_IDLE_MINUTES", "0");
  std::optional<unsigned> minutes = idleMinutesNamed(idle);
  if (!minutes) {
    badSetting_ = true;
    reportSetting("VELDRASK_IDLE_MINUTES=" + idle +
                  ": not a number of minutes (0 to 1440; 0 or unset: no limit)");
  } else if (*minutes > 0) {
    idleLimit_ = std::uint64_t{*minutes} * 60'000'000'000ULL;
  }
  std::optional<std::uint64_t> store =
      kibSetting("VELDRASK_STORE_KIB", kDefaultStoreKib, "no bound");
  if (store && *store > 0) storeLimit_ = *store * 1024;
  std::optional<std::uint64_t> reserve =
      kibSetting("VELDRASK_RESERVE_KIB", kDefaultReserveKib, "no reserve");
  if (reserve) storeReserve_ = *reserve * 1024;
}

std::optional<std::uint64_t> LinuxLines::kibSetting(const char* name, std::uint64_t fallback,
                                                    std::string_view meaning) {
  std::string value = environmentValue(name, "");
  if (value.empty()) return fallback;
  std::optional<std::uint64_t> kib = storeKibNamed(value);
  if (kib) return kib;
  badSetting_ = true;
  reportSetting(std::string(name) + "=" + value + ": not a number of KiB (0 to " +
                std::to_string(kLargestStoreKib) + "; 0: " + std::string(meaning) +
                "; unset: " + std::to_string(fallback) + ")");
  return std::nullopt;
}

void LinuxLines::report(EventLevel level, std::string_view what) {
  console_.writeConsole(std::string(what) + "\r\n");
  log_.logEvent(level, what);
}

void LinuxLines::reportSetting(const std::string& fault) { report(EventLevel::Error, fault); }

std::unique_ptr<SerialDevice> LinuxLines::openSerial(int port) {
  std::string device = portDevice(port);
  // A line whose terminal is named in a way the door does not know is no
  // line it can speak to: better no call than a caller shown wrong bytes.
  std::string charset = environmentValue("VELDRASK_CHARSET", "");
  std::string clear = environmentValue("VELDRASK_CLEAR", "");
  std::optional<LineStyle> style = lineStyleNamed(charset, clear);
  if (!style) {
    // The operator is told which setting, and what it may be.
    if (!lineStyleNamed(charset, "")) {
      reportSetting("VELDRASK_CHARSET=" + charset +
                    ": not a character set the door knows (cp437, utf-8)");
    } else {
      reportSetting("VELDRASK_CLEAR=" + clear +
                    ": not a way to clear the screen the door knows (ff, ansi)");
    }
    return nullptr;
  }
  if (badSetting_) return nullptr;
  std::unique_ptr<LinuxSerialDevice> line;
  if (device == kStdioLine) {
    line = LinuxSerialDevice::openStandardStreams(LinuxSerialDevice::Kind::Stdio, *style);
  } else if (device == kRawLine) {
    line = LinuxSerialDevice::openStandardStreams(LinuxSerialDevice::Kind::Raw, *style);
  } else if (device == kTelnetLine) {
    line = LinuxSerialDevice::openStandardStreams(LinuxSerialDevice::Kind::Telnet, *style);
  } else if (device == kBridgeLine) {
    line = LinuxSerialDevice::openStandardStreams(LinuxSerialDevice::Kind::Bridge, *style);
  } else {
    line = LinuxSerialDevice::open(device, *style);
  }
  if (!line) return nullptr;
  // A bridge's refused message is told where a bad setting is.
  line->whenRefused([this](std::string_view why) { report(EventLevel::Notice, why); });
  // The wait serves the lines this opened, and forgets each as it closes.
  LinuxSerialDevice* opened = line.get();
  opened_.push_back(opened);
  line->whenClosed([this, opened] { std::erase(opened_, opened); });
  return line;
}

LinuxSerialDevice* LinuxLines::own(const SerialDevice* device) const {
  for (LinuxSerialDevice* line : opened_) {
    if (line == device) return line;
  }
  return nullptr;
}

std::vector<int> LinuxLines::hangUpDescriptors(std::span<SerialDevice* const> lines) const {
  std::vector<int> watched;
  for (SerialDevice* line : lines) {
    LinuxSerialDevice* opened = own(line);
    int fd = opened != nullptr ? opened->hangUpDescriptor() : -1;
    if (fd >= 0) watched.push_back(fd);
  }
  return watched;
}

int LinuxLines::workWhileIdle(std::vector<pollfd>& fds, std::optional<std::uint64_t>& wakeAt,
                              const sigset_t& letIn) {
  if (!idleWork_.dueIn) return 0;
  for (;;) {
    std::optional<std::uint64_t> due = idleWork_.dueIn();
    if (!due) return 0;
    std::uint64_t now = clock_.monotonicNanos();
    if (*due > 0) {
      wakeAt = std::min(wakeAt.value_or(UINT64_MAX), now + *due);
      return 0;
    }
    if (wakeAt && now >= *wakeAt) return 0;
    // A look that finds a line, a key or a signal ready ends the work.
    timespec none{};
    int ready = ::ppoll(fds.data(), fds.size(), &none, &letIn);
    if (ready != 0) return ready;
    idleWork_.slice();
  }
}

WaitEvents LinuxLines::wait(std::span<PortLink* const> links,
                            std::optional<std::uint64_t> untilNanos) {
  clock_.freshen();
  WaitEvents events;
  // Only a line this opened can be served here.
  std::vector<LinuxSerialDevice*> lines;
  for (PortLink* link : links) {
    lines.push_back(own(link->device));
    if (lines.back() == nullptr) {
      events.failed = true;
      return events;
    }
  }
  // What the door has just queued (a key's echo) goes to the line at once:
  // a line that takes it needs no look first, and the door, which may be
  // waiting for that room, is back at once. Every other wait looks at the
  // lines, the keyboard and the signals, so a steady flow of output never
  // keeps a key or a signal waiting.
  if (lookedLastWait_) {
    bool sent = false;
    for (std::size_t i = 0; i < links.size(); ++i) {
      PortLink& link = *links[i];
      sent |= link.holdOutput ? lines[i]->holdBack(link) : lines[i]->sendAtOnce(link);
    }
    if (sent) {
      lookedLastWait_ = false;
      return events;
    }
  }
  lookedLastWait_ = true;
  // Two entries a line (its input and its output), then the signals and the
  // keyboard.
  std::vector<pollfd> fds(2 * links.size());
  std::uint64_t now = clock_.monotonicNanos();
  std::optional<std::uint64_t> wakeAt = untilNanos;
  for (std::size_t i = 0; i < links.size(); ++i) {
    // A modem line coming back wakes nothing, so held output is looked at
    // again a tick later; with nothing held the wait costs no CPU.
    if (lines[i]->pollRequest(*links[i], fds[2 * i], fds[2 * i + 1])) {
      wakeAt = std::min(wakeAt.value_or(UINT64_MAX), now + kHeldLookNanos);
    }
    if (lines[i]->readyNow(*links[i])) wakeAt = now;
  }
  std::size_t signalEntry = fds.size();
  fds.push_back({signals_.pending(), POLLIN, 0});
  int keyboard = console_.keyboardToWatch();
  if (keyboard >= 0) fds.push_back({keyboard, POLLIN, 0});

  sigset_t letIn = signals_.letIn();
  int ready = workWhileIdle(fds, wakeAt, letIn);
  if (ready == 0) {
    timespec timeout{};
    timespec* timeoutPointer = nullptr;
    if (wakeAt) {
      now = clock_.monotonicNanos();
      std::uint64_t left = *wakeAt > now ? *wakeAt - now : 0;
      timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000ULL);
      timeout.tv_nsec = static_cast<long>(left % 1'000'000'000ULL);
      timeoutPointer = &timeout;
    }
    ready = ::ppoll(fds.data(), fds.size(), timeoutPointer, &letIn);
  }
  if (ready < 0 && errno != EINTR) {
    events.failed = true;
    return events;
  }
  for (std::size_t i = 0; i < links.size(); ++i) {
    short in = ready > 0 ? fds[2 * i].revents : 0;
    short out = ready > 0 ? fds[2 * i + 1].revents : 0;
    if (in == 0 && out == 0 && !lines[i]->readyNow(*links[i])) continue;
    lines[i]->serve(*links[i], in, out);
  }
  if (ready > 0 && fds[signalEntry].revents != 0) signals_.takePending();
  if (ready > 0 && keyboard >= 0 && fds.back().revents != 0) {
    char keys[64];
    ssize_t n = retryOnInterrupt([&] { return ::read(keyboard, keys, sizeof keys); });
    if (n > 0) {
      events.localKeys.assign(keys, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      // The console is gone, as when its terminal closes: nobody is left
      // to press a key, so the door ends as when the host asks it to.
      console_.keyboardGone();
      events.terminate = true;
      events.cause = EndCause::ConsoleGone;
    }
  }
  signals_.deliverTo(events);
  return events;
}

}  // namespace veldrask
