/*
 * Turns option text into PortSettings, first by position and then by keyword. The text is cleaned
 * and cut into fields once; the first four are speed, parity, data bits and stop bits, and later
 * ones go through readOption in order. An omitted positional field keeps its default, except that
 * stop bits may then depend on speed. Flags carried from one option to the next record what was
 * given outright, so that derived time-outs do not overwrite it.
 */
#include "host/port_settings.h"

#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "host/door_error.h"

namespace veldrask {
namespace {

constexpr unsigned kMaxNumber = 65535;
constexpr unsigned kDefaultOpenTimeoutMs = 10000;

struct SpeedRow {
  unsigned speed;
  unsigned divisor;
};

constexpr SpeedRow kSpeeds[] = {
    {75, 1536}, {110, 1047}, {150, 768}, {300, 384}, {600, 192}, {1200, 96},
    {1800, 64}, {2400, 48},  {4800, 24}, {9600, 12}, {19200, 6},
};

[[noreturn]] void refuse() { throw DoorError(err::kBadFileName); }

/// The option text split at its commas, blanks and tabs removed and letters
/// in upper case.
std::vector<std::string> fieldsOf(std::string_view options) {
  // Starting with one empty field means fields[0] exists even for empty text, which then keeps the
  // default speed.
  std::vector<std::string> fields(1);
  for (char c : options) {
    if (c == ' ' || c == '\t') continue;
    if (c == ',') {
      fields.emplace_back();
      continue;
    }
    fields.back().push_back(upperAscii(c));
  }
  return fields;
}

/// A decimal number of at most 65,535; an empty text gives `empty`.
unsigned numberOf(std::string_view digits, unsigned empty) {
  if (digits.empty()) return empty;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') refuse();
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after every digit keeps the value small enough that the next multiplication by ten
    // cannot overflow, however long the text.
    if (value > kMaxNumber) refuse();
  }
  return value;
}

void readOption(const std::string& field, PortSettings& settings, bool& ctsGiven, bool& openGiven,
                bool& textModeGiven) {
  auto startsWith = [&](std::string_view keyword) { return field.rfind(keyword, 0) == 0; };
  auto numberAfter = [&](std::size_t keywordLength, unsigned missing) {
    return numberOf(std::string_view(field).substr(keywordLength), missing);
  };
  auto setTextMode = [&](TextMode mode) {
    // BIN and ASC share one flag, so naming both, or either one twice, is refused.
    if (textModeGiven) refuse();
    textModeGiven = true;
    settings.textMode = mode;
  };
  if (field == "RS") {
    settings.rtsOff = true;
    // RS turns the CTS wait off unless an earlier CS set it; a later CS overwrites the 0, so the
    // order of the two does not matter.
    if (!ctsGiven) settings.ctsTimeoutMs = 0;
  } else if (field == "LF") {
    settings.lfAfterCr = true;
  } else if (field == "PE") {
    settings.reportParity = true;
  } else if (field == "BIN") {
    setTextMode(TextMode::Binary);
  } else if (field == "ASC") {
    setTextMode(TextMode::Ascii);
  } else if (startsWith("OP")) {
    // A bare OP means 10,000 ms, whereas the other keywords read a missing number as 0.
    settings.openTimeoutMs = numberAfter(2, kDefaultOpenTimeoutMs);
    openGiven = true;
  } else if (startsWith("DS")) {
    settings.dsrTimeoutMs = numberAfter(2, 0);
  } else if (startsWith("CD")) {
    settings.dcdTimeoutMs = numberAfter(2, 0);
  } else if (startsWith("CS")) {
    settings.ctsTimeoutMs = numberAfter(2, 0);
    ctsGiven = true;
  } else if (startsWith("RB")) {
    settings.receiveBufferSize = numberAfter(2, 0);
  } else if (startsWith("TB")) {
    settings.transmitBufferSize = numberAfter(2, 0);
  } else {
    refuse();
  }
}

}  // namespace

PortSettings parsePortOptions(std::string_view options) {
  PortSettings settings;
  std::vector<std::string> fields = fieldsOf(options);
  std::size_t count = fields.size();

  settings.speed = numberOf(fields[0], settings.speed);

  if (count > 1 && !fields[1].empty()) {
    const std::string& p = fields[1];
    if (p.size() != 1 || std::string_view("NOEMS").find(p[0]) == std::string_view::npos) refuse();
    // The letter itself becomes the enum value, so Parity's enumerators must keep these character
    // codes.
    settings.parity = static_cast<Parity>(p[0]);
  }

  if (count > 2 && !fields[2].empty()) {
    unsigned bits = numberOf(fields[2], 0);
    // Parity with 8 data bits passes here and is refused only when the device is set up.
    if (bits < 5 || bits > 8) refuse();
    settings.dataBits = bits;
  }

  bool stopGiven = false;
  if (count > 3 && !fields[3].empty()) {
    const std::string& s = fields[3];
    stopGiven = true;
    if (s == "1") {
      settings.stopBits = StopBits::One;
    } else if (s == "1.5") {
      settings.stopBits = StopBits::OneAndHalf;
    } else if (s == "2") {
      settings.stopBits = StopBits::Two;
    } else {
      refuse();
    }
  }
  // Needs speed and data bits already settled: "110,N,8" gets two stop bits and "75,N,5" gets one
  // and a half, while an explicit "1" stands.
  if (!stopGiven && settings.speed <= 110) {
    settings.stopBits = settings.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two;
  }

  bool ctsGiven = false;
  bool openGiven = false;
  bool textModeGiven = false;
  for (std::size_t i = 4; i < count; ++i) {
    // An empty field ends the options; what follows it is not read.
    if (fields[i].empty()) break;
    readOption(fields[i], settings, ctsGiven, openGiven, textModeGiven);
  }
  if (!openGiven) {
    unsigned longer = std::max(settings.dcdTimeoutMs, settings.dsrTimeoutMs);
    // Without OP the opening wait is ten times the longer of the DCD and DSR time-outs: 1000 gives
    // 10,000, and 7000 would give 70,000 but is capped at 65,535.
    settings.openTimeoutMs = std::min(10u * longer, kMaxNumber);
  }
  return settings;
}

std::optional<unsigned> divisorForSpeed(unsigned speed) {
  for (const SpeedRow& row : kSpeeds) {
    if (row.speed == speed) return row.divisor;
  }
  return std::nullopt;
}

}  // namespace veldrask
