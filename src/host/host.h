#pragma once
/// The host services' shared state for one run of the door: the platform,
/// the TextStore, the ChannelTable, the two serial ports, the local screen
/// and the door's one wait. Host services reach the local keyboard watch only
/// through LocalWatch, which door control implements.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/platform.h"
#include "host/text.h"

namespace veldrask {

class ChannelTable;
class SerialPort;

/// Door control's side of the local keyboard, as the host services see it.
class LocalWatch {
 public:
  virtual ~LocalWatch() = default;
  /// The keyboard watcher: records what one local key asks for.
  virtual void keyPressed(std::uint8_t key) = 0;
  virtual void interruptRaised() = 0;
  virtual void terminateRaised(EndCause cause) = 0;
  /// Acts on what the watcher recorded; does not return after a Break.
  virtual void checkLocalKeyboard() = 0;
};

/// TimerTick arithmetic: tick n begins n × 65,536 / 1,193,182 seconds after
/// the clock's origin, about 18.2 ticks a second.
std::uint64_t tickAt(std::uint64_t nanos);
std::uint64_t startOfTick(std::uint64_t tick);
/// The serial time-outs count every tick as 55 ms.
inline constexpr std::uint64_t kSerialTickMs = 55;

class Host {
 public:
  Host(Platform platform, LocalWatch& watch);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const Platform& platform() const { return platform_; }
  TextStore& store() { return store_; }
  ChannelTable& channels() { return *channels_; }
  SerialPort& port(int number) { return *ports_.at(static_cast<std::size_t>(number - 1)); }
  LocalWatch& watch() { return watch_; }

  /// The timer tick as of the door's last wait or look around: the clock is
  /// read once there, not at every step, which would cost more than the
  /// system calls the door makes.
  std::uint64_t currentTick() const { return tick_; }

  // The three ways the door serves its lines and the local keyboard:
  // blocking until something happens, at once without blocking, and at
  // most once a timer tick between waits.

  /// One pass of the door's wait: blocks, serving the open ports and the
  /// local keyboard, until something happens or `untilTick` begins. Every
  /// pass, the blocking one and the look alike, first puts the lines the
  /// door wrote on the disk: what it then sends may tell the caller they
  /// were taken.
  void blockUntilEvent(std::optional<std::uint64_t> untilTick);
  /// Serves what is ready without blocking.
  void serveWithoutBlocking();
  /// Serves what is ready without blocking, unless the door already looked
  /// in this timer tick: between waits the console and the line are looked
  /// at once a tick, which costs no system call the rest of the time.
  void serveOncePerTick() {
    // The door looks between every two bytes, so until the next tick a
    // look is a reading of the coarse clock and a compare.
    std::uint64_t now = platform_.clock().coarseMonotonicNanos();
    if (now >= nextLookNanos_) serveIfNewTick(now);
  }
  /// Whether the caller's line is gone for good: what the door sends goes
  /// nowhere, so nothing needs pacing.
  bool callerGone();
  /// Counts local key presses, so that a pause can tell a new one.
  std::uint64_t localKeyPresses() const { return localKeyPresses_; }

  /// The host asked the door to end, the operator pressed Break, or the
  /// caller's line is gone: closing the line then gives the device one tick
  /// to take what is queued, whatever its modem lines.
  void endInHaste() { inHaste_ = true; }
  bool inHaste() const { return inHaste_; }
  /// The exit sequence has begun: closing a file never waits for another
  /// writer's lock any more.
  void beginEnding() { ending_ = true; }
  bool ending() const { return ending_; }

  /// A line was written that is not yet on the disk: what the door sends
  /// from now on may tell the caller it was taken, and is marked on every
  /// line as such until the flush.
  void markUnflushedScreens();
  /// Every line written is on the disk, or its flush failed: the marks go,
  /// and after a failure what was sent past them goes too, unsent.
  void settleUnflushedScreens(FlushOutcome outcome);

  /// Whether the keyboard watcher is in place (it is not while the command
  /// interpreter runs).
  void installKeyboardWatcher() {
    if (!watcherInstalled_) takeLocalKeyboard();
  }
  void removeKeyboardWatcher();

  /// The local screen's cursor column and the printer echo.
  std::uint8_t& localScreenColumn() { return localScreenColumn_; }
  bool printerEcho() const { return printerEcho_; }
  void togglePrinterEcho() { printerEcho_ = !printerEcho_; }
  void echoToPrinter(std::string_view bytes);
  void closePrinter();

 private:
  /// The links of the ports that the wait serves now.
  std::vector<PortLink*> activeLinks();
  /// Before a wait: flushes the lines written since the last flush, or
  /// has the links hold back what would tell the caller of them.
  void settleWrittenLines(const std::vector<PortLink*>& links);
  void deliver(const WaitEvents& events);
  /// Reads the clock: the tick from now on.
  void refreshTick() { tick_ = tickAt(platform_.clock().monotonicNanos()); }
  /// After a wait or a look has served the lines: reads the clock, and
  /// until the next tick a look finds nothing to do.
  void noteServed();
  /// serveOncePerTick's look, once the coarse clock says a tick may have
  /// begun.
  void serveIfNewTick(std::uint64_t coarseNanos);
  void takeLocalKeyboard();

  Platform platform_;
  LocalWatch& watch_;
  TextStore store_;
  std::unique_ptr<ChannelTable> channels_;
  std::array<std::unique_ptr<SerialPort>, 2> ports_;
  std::uint64_t localKeyPresses_ = 0;
  std::uint64_t tick_ = 0;
  std::uint64_t lastLookTick_ = ~std::uint64_t{0};
  /// Where the tick after lastLookTick_ begins, on the monotonic clock.
  std::uint64_t nextLookNanos_ = 0;
  bool inHaste_ = false;
  bool ending_ = false;
  bool watcherInstalled_ = false;
  std::uint8_t localScreenColumn_ = 0;
  bool printerEcho_ = false;
  bool printerOpen_ = false;
  bool printerTried_ = false;
};

}  // namespace veldrask
