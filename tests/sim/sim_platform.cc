/*
 * Plays the host for the door in memory: serial lines, clock, console and launches, driven by a
 * test's script. The work turns on wait, which first has serve move bytes between a SimLine and
 * the door's rings and returns if keys, a signal or progress came. Otherwise it runs the next
 * scripted or idle action and serves again, or jumps to the deadline. A SimDevice is only a handle
 * on a SimLine the platform owns, so its record can be read after the close.
 */
#include "sim/sim_platform.h"

#include "host/host.h"

namespace veldrask::sim {
namespace {

class SimDevice : public SerialDevice {
 public:
  explicit SimDevice(SimLine& line) : line_(line) {
    line_.open = true;
    ++line_.opens;
    line_.log.push_back("OPEN");
  }
  ~SimDevice() override {
    line_.open = false;
    line_.log.push_back("CLOSE");
  }
  void setFormat(const LineFormat& f) override {
    const char* stop = f.stopBits == StopBits::One ? "1" : f.stopBits == StopBits::Two ? "2" : "1.5";
    line_.log.push_back("FORMAT " + std::to_string(f.speed) + " " +
                        std::string(1, static_cast<char>(f.parity)) + " " +
                        std::to_string(f.dataBits) + " " + stop);
  }
  void setDtr(bool on) override {
    line_.dtr = on;
    if (!on) line_.sentWhenDtrDropped = line_.sent.size();
    line_.log.push_back(on ? "DTR+" : "DTR-");
  }
  bool inputWaiting() override { return !line_.incoming.empty(); }
  void setRts(bool on) override {
    line_.rts = on;
    line_.log.push_back(on ? "RTS+" : "RTS-");
  }
  ModemLines modemLines() override { return line_.lines; }
  void discardInput() override {
    line_.incoming.clear();
    line_.log.push_back("DISCARD");
  }
  void drainOutput() override {}
  void settleUnflushedOutput(FlushOutcome outcome) override {
    // A failed flush cuts off what was held as unflushed: with 10 bytes held and the mark at 4,
    // the first 4 stay.
    if (outcome == FlushOutcome::Failed && line_.heldUnflushedFrom) {
      line_.held.resize(*line_.heldUnflushedFrom);
    }
    line_.heldUnflushedFrom.reset();
  }
  SimLine& line() { return line_; }

 private:
  SimLine& line_;
};

}  // namespace

int SimLine::indexOf(const std::string& what, int from) const {
  for (std::size_t i = static_cast<std::size_t>(from); i < log.size(); ++i) {
    if (log[i] == what) return static_cast<int>(i);
  }
  return -1;
}

SimPlatform::SimPlatform() {
  lines_[1];
  lines_[2];
}

std::uint64_t SimPlatform::nowTick() const { return tickAt(now_); }

// Runs no scripted action itself; one that falls due here is left for a later wait.
void SimPlatform::passTick() { now_ = startOfTick(nowTick() + 1); }

// Actions for the same tick run in the order they were added, as a multimap keeps equal keys.
void SimPlatform::atTick(std::uint64_t tick, std::function<void()> action) {
  script_.emplace(startOfTick(tick), std::move(action));
}

void SimPlatform::callerTypes(std::string bytes) {
  whenIdle([this, bytes] { line(1).receive(bytes); });
}

std::unique_ptr<SerialDevice> SimPlatform::openSerial(int port) {
  SimLine& line = lines_[port];
  if (!line.present) return nullptr;
  return std::make_unique<SimDevice>(line);
}

bool SimPlatform::serve(std::span<PortLink* const> links) {
  bool progress = false;
  for (PortLink* link : links) {
    SimLine& line = static_cast<SimDevice*>(link->device)->line();
    // Like a UART, the line delivers whether the ring has room or not.
    while (!line.incoming.empty()) {
      // A byte the full ring refuses is lost, and the overflow flag tells of it.
      if (!link->receive.push(line.incoming.front())) link->overflow = true;
      line.incoming.pop_front();
      progress = true;
    }
    // Checked after the bytes above are delivered, so a caller's last keys arrive first. It counts
    // as progress only once.
    if (line.hungUp && !link->gone) {
      link->gone = true;
      progress = true;
    }
    if (link->gone) {
      while (!link->transmit.empty()) link->transmit.pop();
      continue;
    }
    if (line.pendingLineError) {
      line.pendingLineError = false;
      link->lineError = true;
      progress = true;
    }
    if (link->holdOutput) {
      // Held back in the device: off the ring, not yet on the line.
      if (link->mayTransmit(line.lines) && !link->transmit.empty()) {
        // Bytes ahead of the unflushed ones move first, so the size of `held` is then where those
        // begin: 4 if 4 of 10 go ahead into an empty `held`. An earlier mark stays, as it covers
        // all that follows.
        if (link->unflushedFrom) {
          link->transmit.popInto(line.held, *link->unflushedFrom);
          if (!line.heldUnflushedFrom) line.heldUnflushedFrom = line.held.size();
          link->unflushedFrom = 0;
        }
        link->transmit.popAllInto(line.held);
        progress = true;
      }
      link->deviceQueued = line.held.size();
      continue;
    }
    if (!line.held.empty() && line.acceptsOutput) {
      line.sent += line.held;
      line.held.clear();
      link->deviceQueued = 0;
      progress = true;
    }
    if (link->mayTransmit(line.lines) && line.acceptsOutput && !link->transmit.empty()) {
      while (!link->transmit.empty()) line.sent.push_back(static_cast<char>(link->transmit.pop()));
      progress = true;
    }
  }
  return progress;
}

WaitEvents SimPlatform::wait(std::span<PortLink* const> links,
                             std::optional<std::uint64_t> untilNanos) {
  WaitEvents events;
  for (;;) {
    bool progress = serve(links);
    if (!localKeys_.empty() || interrupt_ || terminate_) {
      events.localKeys = std::move(localKeys_);
      localKeys_.clear();
      events.interrupt = std::exchange(interrupt_, false);
      events.terminate = std::exchange(terminate_, false);
      events.cause = terminateCause_;
      return events;
    }
    if (progress) return events;
    if (untilNanos && now_ >= *untilNanos) return events;
    bool scripted = !script_.empty();
    // An action due exactly at the deadline still runs. With a deadline at 5 s and actions at 3 s
    // and 6 s, the clock goes to 3 s and the later action stays.
    if (scripted && (!untilNanos || script_.begin()->first <= *untilNanos)) {
      now_ = std::max(now_, script_.begin()->first);
      while (!script_.empty() && script_.begin()->first <= now_) {
        // Taken off the script before it runs, since an action may itself call atTick.
        auto action = std::move(script_.begin()->second);
        script_.erase(script_.begin());
        action();
      }
      continue;
    }
    if (untilNanos) {
      now_ = *untilNanos;
      return events;
    }
    // Reached only with no deadline and the script used up, so a wait with a deadline takes no
    // idle action.
    if (idle_.empty()) throw Idle{};
    auto action = std::move(idle_.front());
    idle_.pop_front();
    action();
  }
}

void SimPlatform::takeLocalKeyboard() {
  keyboardTaken = true;
  ++keyboardTakes;
}

void SimPlatform::releaseLocalKeyboard() {
  keyboardTaken = false;
  ++keyboardReleases;
}

void SimPlatform::discardLocalTypeAhead() {
  ++typeAheadDiscards;
  localKeys_.clear();
}

void SimPlatform::writeConsole(std::string_view bytes) {
  console.append(bytes);
  // The whole console text is searched, so words written in pieces still match; a matched pair is
  // dropped and fires once.
  std::erase_if(keysOnceShown_, [&](const auto& keys) {
    if (console.find(keys.first) == std::string::npos) return false;
    localKeys_ += keys.second;
    return true;
  });
}

LaunchStatus SimPlatform::launch(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 std::span<SerialDevice* const>) {
  // The first argument is recorded apart as the name called by; an empty list has nothing to skip.
  std::vector<std::string> rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  bool hostDefault = program == ownInterpreterPath;
  Launch record{program, arguments.empty() ? "" : arguments[0], hostDefault, rest, keyboardTaken, {}};
  for (auto& [port, line] : lines_) {
    if (line.open) record.lineState[port] = std::string(line.dtr ? "DTR+" : "DTR-") + (line.rts ? " RTS+" : " RTS-");
  }
  launches.push_back(record);
  if (launcher) return launcher(program, hostDefault, rest);
  return LaunchStatus::Ran;
}

}  // namespace veldrask::sim
