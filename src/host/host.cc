#include "host/host.h"

#include <algorithm>
#include <vector>

#include "host/door_error.h"
#include "host/serial_port.h"
#include "host/text_file.h"

namespace veldrask {
namespace {

// The PC's timer: 1,193,182 Hz divided by 65,536.
constexpr std::uint64_t kTimerHz = 1193182;
constexpr std::uint64_t kTimerDivisor = 65536;
constexpr std::uint64_t kNanosPerSecond = 1000000000;

}  // namespace

// Both conversions split the arithmetic so that nothing overflows 64 bits
// for any clock value a machine reaches.
std::uint64_t tickAt(std::uint64_t nanos) {
  std::uint64_t seconds = nanos / kNanosPerSecond;
  std::uint64_t rest = nanos % kNanosPerSecond;
  std::uint64_t scaled = seconds * kTimerHz;
  return scaled / kTimerDivisor + ((scaled % kTimerDivisor) * kNanosPerSecond + rest * kTimerHz) /
                                      (kTimerDivisor * kNanosPerSecond);
}

std::uint64_t startOfTick(std::uint64_t tick) {
  std::uint64_t scaled = tick * kTimerDivisor;
  std::uint64_t seconds = scaled / kTimerHz;
  std::uint64_t rest = scaled % kTimerHz;
  return seconds * kNanosPerSecond + (rest * kNanosPerSecond + kTimerHz - 1) / kTimerHz;
}

Host::Host(Platform platform, LocalWatch& watch)
    : platform_(platform), watch_(watch), channels_(std::make_unique<ChannelTable>()) {
  refreshTick();
  ports_[0] = std::make_unique<SerialPort>(1);
  ports_[1] = std::make_unique<SerialPort>(2);
}

Host::~Host() {
  removeKeyboardWatcher();
  closePrinter();
}

void Host::takeLocalKeyboard() {
  platform_.console().takeLocalKeyboard();
  watcherInstalled_ = true;
}

void Host::removeKeyboardWatcher() {
  if (!watcherInstalled_) return;
  platform_.console().releaseLocalKeyboard();
  watcherInstalled_ = false;
}

std::vector<PortLink*> Host::activeLinks() {
  std::vector<PortLink*> links;
  for (auto& port : ports_) {
    if (PortLink* link = port->activeLink()) links.push_back(link);
  }
  return links;
}

void Host::blockUntilEvent(std::optional<std::uint64_t> untilTick) {
  std::optional<std::uint64_t> untilNanos;
  if (untilTick) untilNanos = startOfTick(*untilTick);
  std::vector<PortLink*> links = activeLinks();
  // A caller who hung up has had every key taken once a wait finds none
  // left: nothing more can come, and the door ends as when the host asks.
  bool callerDone = std::any_of(links.begin(), links.end(), [](const PortLink* link) {
    return link->gone && link->receive.empty();
  });
  settleWrittenLines(links);
  WaitEvents events = platform_.lines().wait(links, callerDone ? std::uint64_t{0} : untilNanos);
  if (callerDone) {
    events.terminate = true;
    bool idle =
        std::any_of(links.begin(), links.end(), [](const PortLink* link) { return link->idle; });
    events.cause = idle ? EndCause::Idle : EndCause::LineGone;
  }
  noteServed();
  deliver(events);
}

void Host::settleWrittenLines(const std::vector<PortLink*>& links) {
  // While keys the caller already sent wait in a ring or on the line, the
  // lines they finish can be flushed together later: until then what the
  // door sends stays in the line's device, within a bound, and tells the
  // caller nothing yet. The line is asked only while lines wait for a flush.
  bool hold = channels_->linesUnsynced() && !inHaste_ && !ending_ &&
              std::any_of(links.begin(), links.end(), [](PortLink* link) {
                return link->deviceQueued < kMostHeldOutput &&
                       (!link->receive.empty() || link->device->inputWaiting());
              });
  if (!hold) syncWrittenLines(*this);
  for (PortLink* link : links) link->holdOutput = hold;
}

void Host::markUnflushedScreens() {
  for (PortLink* link : activeLinks()) {
    if (!link->unflushedFrom) link->unflushedFrom = link->transmit.size();
  }
}

void Host::settleUnflushedScreens(FlushOutcome outcome) {
  for (PortLink* link : activeLinks()) {
    if (!link->unflushedFrom) continue;
    if (outcome == FlushOutcome::Failed) link->transmit.keepOldest(*link->unflushedFrom);
    link->device->settleUnflushedOutput(outcome);
    link->unflushedFrom.reset();
  }
}

bool Host::callerGone() {
  std::vector<PortLink*> links = activeLinks();
  return std::any_of(links.begin(), links.end(), [](const PortLink* link) { return link->gone; });
}

void Host::serveWithoutBlocking() {
  std::vector<PortLink*> links = activeLinks();
  settleWrittenLines(links);
  WaitEvents events = platform_.lines().wait(links, std::uint64_t{0});
  noteServed();
  deliver(events);
}

void Host::noteServed() {
  refreshTick();
  lastLookTick_ = tick_;
  nextLookNanos_ = startOfTick(tick_ + 1);
}

void Host::serveIfNewTick(std::uint64_t coarseNanos) {
  // The coarse clock is enough to see that a tick has begun, and costs a
  // fraction of the exact one that the waits read.
  tick_ = std::max(tick_, tickAt(coarseNanos));
  if (tick_ == lastLookTick_) return;
  serveWithoutBlocking();
}

void Host::deliver(const WaitEvents& events) {
  if (events.failed) throw InternalFailure(257, "Device I/O error");
  for (char key : events.localKeys) {
    ++localKeyPresses_;
    watch_.keyPressed(static_cast<std::uint8_t>(key));
  }
  if (events.interrupt) {
    ++localKeyPresses_;
    watch_.interruptRaised();
  }
  if (events.terminate) {
    ++localKeyPresses_;
    watch_.terminateRaised(events.cause);
  }
}

void Host::echoToPrinter(std::string_view bytes) {
  if (!printerTried_) {
    printerTried_ = true;
    printerOpen_ = platform_.console().openPrinter();
  }
  if (printerOpen_) platform_.console().writePrinter(bytes);
}

void Host::closePrinter() {
  if (printerOpen_) platform_.console().closePrinter();
  printerOpen_ = false;
  printerTried_ = false;
}

}  // namespace veldrask
