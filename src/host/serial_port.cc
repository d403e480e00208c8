#include "host/serial_port.h"

#include <algorithm>
#include <array>
#include <new>
#include <span>

#include "common/control_bytes.h"
#include "host/door_error.h"
#include "host/host.h"
#include "host/text_file.h"

namespace veldrask {
namespace {

constexpr unsigned kTabStop = 8;
/// Closing gives up on bytes the device has not taken for this long, so that
/// a line nobody reads cannot hold the door's ending.
constexpr std::uint64_t kDrainStallMs = 1000;

}  // namespace

void SerialPort::takeBuffers() {
  try {
    link_.receive = ByteRing(settings_.receiveBufferSize);
    link_.transmit = ByteRing(settings_.transmitBufferSize);
  } catch (const std::bad_alloc&) {
    throw DoorError(err::kOutOfMemory);
  }
  link_.overflow = false;
  link_.lineError = false;
  link_.parityCounts = settings_.reportParity && settings_.parity != Parity::None;
}

void SerialPort::awaitRunningLines(Timeouts timeouts) {
  link_.awaitCts = timeouts.cts != 0;
  link_.awaitDsr = timeouts.dsr != 0;
  link_.awaitDcd = timeouts.dcd != 0;
}

void SerialPort::openPort(Host& host, std::string_view options, Mode mode) {
  if (open_) throw DoorError(err::kFileAlreadyOpen);
  PortSettings settings = parsePortOptions(options);
  settings_ = settings;
  takeBuffers();
  device_ = host.platform().lines().openSerial(number_);
  if (!device_) {
    link_ = PortLink();
    throw DoorError(err::kDeviceUnavailable);
  }
  link_.device = device_.get();
  open_ = true;
  mode_ = mode;
  lastWasCr_ = false;
  asciiColumn_ = 0;
  try {
    setUpDevice(host);
  } catch (...) {
    // Whatever stopped the opening, the line is let go with DTR and RTS off.
    shutDown();
    throw;
  }
}

/// Programs the device and waits for the modem: the part of opening that a
/// resumption after the command interpreter runs again.
void SerialPort::setUpDevice(Host& host) {
  // Whatever the lines were before, opening looks at them afresh.
  linesTick_ = ~std::uint64_t{0};
  device_->setDtr(true);
  device_->setRts(false);
  awaitRunningLines({});
  Timeouts opening;
  if (settings_.dsrTimeoutMs != 0) opening.dsr = settings_.openTimeoutMs;
  if (settings_.dcdTimeoutMs != 0) opening.dcd = settings_.openTimeoutMs;
  if (settings_.parity != Parity::None && settings_.dataBits == 8) {
    throw DoorError(err::kBadFileName);
  }
  if (!divisorForSpeed(settings_.speed)) throw DoorError(err::kBadFileName);
  device_->setFormat({settings_.speed, settings_.dataBits, settings_.parity, settings_.stopBits});
  device_->setDtr(true);
  device_->setRts(!settings_.rtsOff);
  waitForLines(host, opening, WatchKeyboard::Yes);
  running_ = {settings_.ctsTimeoutMs, settings_.dsrTimeoutMs, settings_.dcdTimeoutMs};
  awaitRunningLines(running_);
}

ModemLines SerialPort::modemLines(Host& host, Look look) {
  if (!device_) return {false, false, false};
  std::uint64_t tick = host.currentTick();
  if (look == Look::Afresh || tick != linesTick_) {
    lines_ = device_->modemLines();
    linesTick_ = tick;
  }
  return lines_;
}

void SerialPort::waitForLines(Host& host, Timeouts timeouts, WatchKeyboard watch) {
  std::uint64_t start = host.currentTick();
  // The lines are asked of the device once a tick while the door sends, not
  // once a byte; after a wait they are looked at afresh.
  Look look = Look::OncePerTick;
  for (;;) {
    ModemLines lines = modemLines(host, look);
    look = Look::Afresh;
    std::uint64_t waitedMs = (host.currentTick() - start) * kSerialTickMs;
    if (timeouts.expiredAfter(waitedMs, lines)) throw DoorError(err::kDeviceTimeout);
    if (timeouts.metBy(lines)) return;
    if (watch == WatchKeyboard::Yes) host.watch().checkLocalKeyboard();
    // Modem lines are looked at once a tick while one is off.
    host.blockUntilEvent(host.currentTick() + 1);
  }
}

bool SerialPort::mayQueueNow(const Host& host) const {
  return device_ && linesTick_ == host.currentTick() && running_.metBy(lines_) &&
         !link_.transmit.full();
}

void SerialPort::queueByte(Host& host, std::uint8_t byte) {
  // The lines as looked at in this tick allow sending and the ring has room:
  // the common case, with nothing to wait for.
  if (mayQueueNow(host)) {
    link_.transmit.push(byte);
    return;
  }
  // A caller who takes nothing for the sysop's idle limit is frozen, as
  // one who sends nothing is: the node and the file being added to must
  // not wait for it however much is queued.
  std::optional<std::uint64_t> idleUntil = idleDeadline(host);
  for (;;) {
    waitForLines(host, running_, WatchKeyboard::Yes);
    if (!link_.transmit.full()) break;
    host.watch().checkLocalKeyboard();
    // The check served the line; wait only if that made no room.
    if (!link_.transmit.full()) continue;
    if (idleUntil && host.currentTick() >= *idleUntil) {
      host.watch().terminateRaised(EndCause::Stalled);
      host.watch().checkLocalKeyboard();
    }
    host.blockUntilEvent(idleUntil);
  }
  link_.transmit.push(byte);
}

std::optional<std::uint64_t> SerialPort::idleDeadline(Host& host) {
  std::optional<std::uint64_t> limit = host.platform().lines().idleLimitNanos();
  if (!limit) return std::nullopt;
  return tickAt(startOfTick(host.currentTick()) + *limit);
}

void SerialPort::sendByte(Host& host, std::uint8_t byte) {
  if (settings_.textMode == TextMode::Ascii) {
    bool afterCr = lastWasCr_;
    lastWasCr_ = byte == kCR;
    if (byte == kLF && afterCr) return;
    if (byte == kTab) {
      do {
        queueByte(host, ' ');
        ++asciiColumn_;
      } while (asciiColumn_ % kTabStop != 0);
      return;
    }
    asciiColumn_ = columnAfter(asciiColumn_, byte);
  }
  queueByte(host, byte);
  if (byte == kCR && settings_.lfAfterCr && settings_.textMode != TextMode::Binary) {
    queueByte(host, kLF);
  }
}

void SerialPort::sendText(Host& host, std::string_view text) {
  bool plain = settings_.textMode != TextMode::Ascii &&
               !(settings_.lfAfterCr && settings_.textMode != TextMode::Binary);
  std::size_t at = 0;
  while (at < text.size()) {
    if (plain && mayQueueNow(host)) {
      at += link_.transmit.pushSome(
          {reinterpret_cast<const std::uint8_t*>(text.data()) + at, text.size() - at});
      continue;
    }
    sendByte(host, static_cast<std::uint8_t>(text[at++]));
  }
}

void SerialPort::takeReceived(std::string& into, std::size_t most, std::string_view ends) {
  if (link_.lineError || link_.overflow) return;
  // A run stops before an end, or at an end of data that ASCII mode drops.
  std::array<bool, 256> stops{};
  for (char end : ends) stops[static_cast<std::uint8_t>(end)] = true;
  bool dropsEndOfData = settings_.textMode == TextMode::Ascii;
  if (dropsEndOfData) stops[static_cast<std::uint8_t>(kEndOfData)] = true;
  std::size_t taken = 0;
  while (taken < most && !link_.receive.empty()) {
    std::span<const std::uint8_t> piece = link_.receive.firstPiece();
    std::size_t length = std::min(piece.size(), most - taken);
    std::size_t run = 0;
    while (run < length && !stops[piece[run]]) ++run;
    into.append(reinterpret_cast<const char*>(piece.data()), run);
    link_.receive.drop(run);
    taken += run;
    if (run == length) continue;
    if (ends.find(static_cast<char>(piece[run])) != std::string_view::npos) return;
    link_.receive.drop(1);
  }
}

std::uint8_t SerialPort::receiveByte(Host& host) {
  // A caller who sends nothing for the sysop's idle limit is taken as gone,
  // as on a hang-up: a frozen client must not hold the node and its files.
  std::optional<std::uint64_t> idleUntil = idleDeadline(host);
  for (;;) {
    if (link_.lineError || link_.overflow) {
      bool lineError = link_.lineError;
      link_.lineError = false;
      link_.overflow = false;
      throw DoorError(lineError ? err::kDeviceIoError : err::kBufferOverflow);
    }
    if (!link_.receive.empty()) {
      std::uint8_t byte = link_.receive.pop();
      // In text mode "ASC" a 0x1A ends the data and is not handed on.
      if (byte == kEndOfData && settings_.textMode == TextMode::Ascii) continue;
      return byte;
    }
    host.watch().checkLocalKeyboard();
    // The check served the line; wait only if that brought nothing.
    if (!link_.receive.empty() || link_.lineError || link_.overflow) continue;
    if (idleUntil && host.currentTick() >= *idleUntil) link_.gone = link_.idle = true;
    host.blockUntilEvent(watchHeldOutput(host, idleUntil));
  }
}

std::optional<std::uint64_t> SerialPort::watchHeldOutput(Host& host,
                                                         std::optional<std::uint64_t> until) {
  // A screen that fit the ring was queued on the lines as last looked at;
  // should an awaited line be off, its bytes wait as a byte being sent
  // waits, and give up as it does, however few they are.
  if (link_.transmit.empty() && link_.deviceQueued == 0) {
    outputHeldSince_.reset();
    return until;
  }
  ModemLines lines = modemLines(host, Look::OncePerTick);
  if (running_.metBy(lines)) {
    outputHeldSince_.reset();
  } else {
    if (!outputHeldSince_) outputHeldSince_ = host.currentTick();
    std::uint64_t waitedMs = (host.currentTick() - *outputHeldSince_) * kSerialTickMs;
    if (running_.expiredAfter(waitedMs, lines)) {
      outputHeldSince_.reset();
      throw DoorError(err::kDeviceTimeout);
    }
  }
  // Until the bytes are gone the lines are looked at again each tick:
  // nothing wakes the wait when one goes off or comes back.
  std::uint64_t next = host.currentTick() + 1;
  return until ? std::min(*until, next) : next;
}

void SerialPort::drain(Host& host) {
  if (!device_) return;
  auto queued = [&] { return link_.transmit.size() + link_.deviceQueued; };
  std::uint64_t lastProgress = host.currentTick();
  std::size_t left = queued();
  while (queued() > 0) {
    // A door ending in haste gives the device one tick, whatever its lines.
    try {
      if (!host.inHaste()) waitForLines(host, running_, WatchKeyboard::No);
    } catch (const DoorError&) {
      break;
    }
    host.blockUntilEvent(host.currentTick() + 1);
    if (host.inHaste()) break;
    if (queued() < left) {
      left = queued();
      lastProgress = host.currentTick();
    } else if ((host.currentTick() - lastProgress) * kSerialTickMs >= kDrainStallMs) {
      break;
    }
  }
  // Waiting for the device's own buffer could take seconds on a slow line;
  // a door the host asked to end does not.
  if (!host.inHaste()) device_->drainOutput();
}

void SerialPort::discardUntilQuiet(Host& host) {
  if (!open_ || suspended_ || !device_) return;
  for (;;) {
    link_.receive.clear();
    device_->discardInput();
    std::uint64_t quietUntil = host.currentTick() + 2;
    while (link_.receive.empty() && !device_->inputWaiting() && !link_.gone &&
           host.currentTick() < quietUntil) {
      host.blockUntilEvent(quietUntil);
      host.watch().checkLocalKeyboard();
    }
    if (link_.receive.empty() && !device_->inputWaiting()) return;
  }
}

void SerialPort::closePort(Host& host) {
  if (!open_) return;
  if (settings_.textMode == TextMode::Ascii && mode_ != Mode::Input && device_ && !suspended_) {
    if (!link_.transmit.full()) link_.transmit.push(kEndOfData);
  }
  if (!suspended_) drain(host);
  shutDown();
}

void SerialPort::releaseDevice() {
  if (device_) {
    device_->setDtr(false);
    device_->setRts(false);
  }
  device_.reset();
}

void SerialPort::shutDown() {
  releaseDevice();
  link_ = PortLink();
  open_ = false;
  suspended_ = false;
}

void SerialPort::suspendPort(Host& host) {
  if (!open_ || suspended_ || !device_) return;
  drain(host);
  // DTR stays on so that the modem keeps the call while the command runs.
  device_->setRts(false);
  link_.receive = ByteRing();
  link_.transmit = ByteRing();
  suspended_ = true;
}

void SerialPort::resumePort(Host& host) {
  if (!open_ || !suspended_) return;
  suspended_ = false;
  try {
    takeBuffers();
  } catch (const DoorError&) {
    // No memory for the buffers: the port is shut down as one that cannot
    // be set up again, and the error is the door's.
    releaseDevice();
    link_.device = nullptr;
    throw;
  }
  link_.device = device_.get();
  device_->discardInput();
  try {
    setUpDevice(host);
  } catch (const DoorError&) {
    // A port that cannot be set up again stays shut down; channel 1 stays
    // open, and the next byte sent times out.
    releaseDevice();
    running_ = {settings_.ctsTimeoutMs, settings_.dsrTimeoutMs, settings_.dcdTimeoutMs};
  }
}

}  // namespace veldrask
