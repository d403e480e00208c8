#pragma once
// A whole door run on the simulated platform, in a temporary working
// directory with the two configuration files in place.

#include <gtest/gtest.h>

#include <string>

#include "door/door.h"
#include "host/text_file.h"
#include "sim/sim_platform.h"
#include "test_support.h"
#include "userinfo/user_info.h"

namespace veldrask::test {

/// The main menu exactly as the caller receives it.
inline std::string menuBytes() {
  std::string menu = "\x0c\r";
  for (int i = 0; i < 6; ++i) menu += "\n\r";
  menu += "VELDRASK MAIN MENU\n\r";
  menu += "\n\r\n\r";
  menu += "      A.  READ USER INFORMATION\n\r";
  menu += "      B.  ADD USER INFORMATION\n\r";
  menu += "      C.  LIST AVAILABLE FILES\n\r";
  menu += "      D.  QUIT PROGRAM\n\r";
  menu += "\n\r";
  menu += "Enter Choice\n\r";
  return menu;
}

/// The entry prompt and the ruler, as Add sends them before every line.
inline std::string entryLinesBytes() {
  return "Enter input. (to end of asterisks)  ENTER * on a blank line to end\n\r" +
         std::string(75, '*') + "\n\r";
}

/// The screens of Read and Add up to the name, as the caller receives them.
inline std::string readScreenBytes() { return "\x0c\rEnter filename to read.\n\r"; }
inline std::string addScreenBytes() {
  return "\x0c\rEnter Filename to save. (USE FIRST 11 CHARACTERS OF USERID)\n\r";
}

/// What the FatalReport says for `message` at a StepLocation.
inline std::string fatalReportFor(std::string_view message, std::string_view module,
                                  std::string_view where) {
  return "\r\n" + std::string(message) + " in line No line number in module " +
         std::string(module) + " at address " + std::string(where) + "\r\n";
}

/// A door on the simulated platform in a temporary working directory, for
/// driving its host services step by step.
struct SimDoor : ::testing::Test {
  TempDir dir;
  sim::SimPlatform sim;
  Door door{sim};
  Host& host = door.host();
  sim::SimLine& line = sim.line(1);

  void openCallerLine(std::string_view spec = "COM1:2400,N,8") {
    openChannel(host, 1, spec, Mode::Random);
  }
};

struct DoorRun : ::testing::Test {
  TempDir dir;
  sim::SimPlatform sim;
  sim::SimLine& line = sim.line(1);
  bool idle = false;

  DoorRun() { writeDropFiles(dir); }

  /// Runs the door until it ends or waits for something no script brings.
  int run() {
    try {
      return runDoor(sim, kUserInfoActions);
    } catch (const sim::Idle&) {
      idle = true;
      return -1;
    }
  }
  /// The caller's keys, each batch delivered when the door next waits idle.
  void types(std::initializer_list<std::string> batches) {
    for (const std::string& keys : batches) sim.callerTypes(keys);
  }
};

}  // namespace veldrask::test
