#pragma once
/// PortSettings: what the option text after "COM1:" asks of a serial port.
/// Fields are separated by commas; blanks and tabs are skipped wherever they
/// stand and letters are folded to upper case. Any syntax error raises 64
/// "Bad file name". The speed is only checked against the speed table when
/// the port is opened.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/platform.h"

namespace veldrask {

enum class TextMode { Neither, Binary, Ascii };

struct PortSettings {
  unsigned speed = 300;
  Parity parity = Parity::Even;
  unsigned dataBits = 7;
  StopBits stopBits = StopBits::One;
  unsigned ctsTimeoutMs = 1000;
  unsigned dsrTimeoutMs = 1000;
  unsigned dcdTimeoutMs = 0;
  unsigned openTimeoutMs = 10000;
  unsigned receiveBufferSize = 512;
  unsigned transmitBufferSize = 512;
  bool rtsOff = false;
  bool lfAfterCr = false;
  bool reportParity = false;
  TextMode textMode = TextMode::Neither;

  bool operator==(const PortSettings&) const = default;
};

PortSettings parsePortOptions(std::string_view options);

/// The UART divisor of a speed of the speed table, or nothing for a speed
/// the port cannot run at.
std::optional<unsigned> divisorForSpeed(unsigned speed);

}  // namespace veldrask
