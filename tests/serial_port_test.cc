/*
 * Checks serial ports from their option text down to the line. Tables cover the option parser and
 * the speed divisors, and a plain deque serves as the model for the byte ring. The fixture's tests
 * open COM1 on a simulated line, change the line or script events for coming ticks, act through
 * the door or the port, and then read back the line's log, the bytes it sent and the simulated
 * clock. The last test sends real bytes through a pseudo-terminal and the Linux platform.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <span>
#include <vector>

#include "door/door.h"
#include "door/ending.h"
#include "common/byte_ring.h"
#include "door_fixture.h"
#include "e2e/door_process.h"
#include "host/door_error.h"
#include "host/port_settings.h"
#include "host/serial_port.h"
#include "host/text_file.h"
#include "platform/platform_linux.h"
#include "sim/sim_platform.h"
#include "terminal/caller_channel.h"
#include "test_support.h"

namespace veldrask {
namespace {

using test::errorOf;

// One option text and the settings it must give. A row with a nonzero error needs only its first
// two fields, since the table test stops there and never compares the defaults below.
struct OptionCase {
  const char* text;
  int error;
  unsigned speed = 0;
  Parity parity = Parity::None;
  unsigned dataBits = 0;
  StopBits stopBits = StopBits::One;
  unsigned cts = 0, dsr = 0, open = 0;
  bool rtsOff = false;
  TextMode textMode = TextMode::Neither;
};

// Values left out depend on the others. Stop bits become two at 110 baud, but one and a half there
// with 5 data bits. Without a number of its own, the open timeout in these rows is ten times the
// longer of the CTS and DSR timeouts: DS2000 gives 20000, and DS9000 would give 90000 but is held
// to 65535. A bare DS means 0, and OP500 stands as written.
const OptionCase kOptions[] = {
    {"2400,N,8", 0, 2400, Parity::None, 8, StopBits::One, 1000, 1000, 10000, false, TextMode::Neither},
    {"2 400,N,8", 0, 2400, Parity::None, 8, StopBits::One, 1000, 1000, 10000, false, TextMode::Neither},
    {" 2400 ,N,8", 0, 2400, Parity::None, 8, StopBits::One, 1000, 1000, 10000, false, TextMode::Neither},
    {"", 0, 300, Parity::Even, 7, StopBits::One, 1000, 1000, 10000, false, TextMode::Neither},
    {"19200,N,8", 0, 19200, Parity::None, 8, StopBits::One, 1000, 1000, 10000, false, TextMode::Neither},
    {"115200,N,8", 64},
    {"2400,E,8", 0, 2400, Parity::Even, 8, StopBits::One, 1000, 1000, 10000, false, TextMode::Neither},
    {"2400,n,8,1.5", 0, 2400, Parity::None, 8, StopBits::OneAndHalf, 1000, 1000, 10000, false, TextMode::Neither},
    {"110,N,7", 0, 110, Parity::None, 7, StopBits::Two, 1000, 1000, 10000, false, TextMode::Neither},
    {"110,N,5", 0, 110, Parity::None, 5, StopBits::OneAndHalf, 1000, 1000, 10000, false, TextMode::Neither},
    {"300,N,7,,RS", 0, 300, Parity::None, 7, StopBits::One, 0, 1000, 10000, true, TextMode::Neither},
    {"300,N,7,,RS,CS500", 0, 300, Parity::None, 7, StopBits::One, 500, 1000, 10000, true, TextMode::Neither},
    {"300,N,7,,CS500,RS", 0, 300, Parity::None, 7, StopBits::One, 500, 1000, 10000, true, TextMode::Neither},
    {"9600,N,8,,BIN", 0, 9600, Parity::None, 8, StopBits::One, 1000, 1000, 10000, false, TextMode::Binary},
    {"9600,N,8,,BIN,ASC", 64},
    {"9600,N,8,,OP", 0, 9600, Parity::None, 8, StopBits::One, 1000, 1000, 10000, false, TextMode::Neither},
    {"9600,N,8,,DS2000", 0, 9600, Parity::None, 8, StopBits::One, 1000, 2000, 20000, false, TextMode::Neither},
    {"9600,N,8,,DS9000", 0, 9600, Parity::None, 8, StopBits::One, 1000, 9000, 65535, false, TextMode::Neither},
    {"9600,N,8,,OP500,DS", 0, 9600, Parity::None, 8, StopBits::One, 1000, 0, 500, false, TextMode::Neither},
    {"9600,N,8,,XY", 64},
    {"9600,N,8,,RS5", 64},
    {"9600,X,8", 64},
    {"9600,NN,8", 64},
    {"9600,N,9", 64},
    {"9600,N,8,3", 64},
    {"96a0,N,8", 64},
    {"70000,N,8", 64},
};

TEST(PortOptions, Table) {
  for (const OptionCase& c : kOptions) {
    SCOPED_TRACE(c.text);
    PortSettings s;
    // errorOf gives 0 when nothing is raised, so the one comparison below serves both the rows
    // that parse and those that must fail.
    int error = errorOf([&] { s = parsePortOptions(c.text); });
    EXPECT_EQ(error, c.error);
    if (c.error != 0) continue;
    EXPECT_EQ(s.speed, c.speed);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.dataBits, c.dataBits);
    EXPECT_EQ(s.stopBits, c.stopBits);
    EXPECT_EQ(s.ctsTimeoutMs, c.cts);
    EXPECT_EQ(s.dsrTimeoutMs, c.dsr);
    // No row sets a DCD timeout or a buffer size, so these are compared with fixed values instead
    // of table fields.
    EXPECT_EQ(s.dcdTimeoutMs, 0u);
    EXPECT_EQ(s.openTimeoutMs, c.open);
    EXPECT_EQ(s.rtsOff, c.rtsOff);
    EXPECT_EQ(s.textMode, c.textMode);
    EXPECT_EQ(s.receiveBufferSize, 512u);
    EXPECT_EQ(s.transmitBufferSize, 512u);
  }
}

TEST(PortOptions, SpeedTable) {
  // Each divisor is 115200 divided by the speed, fraction dropped: 115200 / 110 is 1047.27 and
  // gives 1047.
  const std::pair<unsigned, unsigned> speeds[] = {{75, 1536}, {110, 1047}, {150, 768},  {300, 384},
                                                  {600, 192}, {1200, 96},  {1800, 64},  {2400, 48},
                                                  {4800, 24}, {9600, 12},  {19200, 6}};
  for (auto [speed, divisor] : speeds) EXPECT_EQ(divisorForSpeed(speed), divisor);
  // An even division is not enough: 115200 / 57600 is exactly 2, yet that speed is off the table
  // and has no divisor. Zero must give none as well.
  for (unsigned speed : {0u, 38400u, 57600u, 2401u}) EXPECT_EQ(divisorForSpeed(speed), std::nullopt);
}

/// A door on the simulated platform with COM1 on a simulated line.
struct PortFixture : test::SimDoor {
  void open(std::string_view spec = "COM1:2400,N,8") { openCallerLine(spec); }
  SerialPort& port() { return host.port(1); }
  /// Runs `action` and tells whether it ended the door, the exit sequence
  /// run as the door's top runs it.
  bool ends(const std::function<void()>& action) {
    // The inner handler sits inside the outer try, so a ProgramEnd thrown by the exit sequence is
    // caught here just like one thrown by the action itself. Other exceptions, such as a door
    // error or the simulation's Idle, pass through and fail the test.
    try {
      try {
        action();
      } catch (const EndRequest& end) {
        exitSequence(door, end.prompt);
      }
    } catch (const ProgramEnd&) {
      return true;
    }
    return false;
  }
};

TEST_F(PortFixture, OpeningRaisesDtrAndRtsAndSetsTheLine) {
  open();
  // The order matters as much as the final state: RTS stays down until the format is set, and only
  // then are both lines raised for traffic.
  EXPECT_EQ(line.log, (std::vector<std::string>{"OPEN", "DTR+", "RTS-", "FORMAT 2400 N 8 1", "DTR+",
                                                "RTS+"}));
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
}

// The ring's runs in and out must keep the bytes' order and count wherever
// the run meets the end of the ring's storage; a deque is the model.
TEST(ByteRing, RunsInAndOutKeepTheOrderAcrossTheStoragesEnd) {
  // A capacity of 7 against runs of up to 9 bytes makes the ring fill up and wrap many times in
  // 2000 steps. The fixed seed makes a failure repeatable.
  ByteRing ring(7);
  std::deque<std::uint8_t> model;
  std::minstd_rand random(29);
  std::uint8_t next = 0;
  for (int step = 0; step < 2000; ++step) {
    std::vector<std::uint8_t> more(random() % 10);
    for (std::uint8_t& byte : more) byte = next++;
    std::size_t added = ring.pushSome(more);
    // A run that does not fit is taken in part, from its front: with 5 bytes held, a run of 4 adds
    // 2. The model then takes the same 2.
    ASSERT_EQ(added, std::min(more.size(), 7 - model.size()));
    model.insert(model.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(added));
    std::span<const std::uint8_t> piece = ring.firstPiece();
    ASSERT_LE(piece.size(), model.size());
    // The first piece may be shorter than the contents when they wrap, but it may be empty only
    // when the ring is. A reader looping until the piece is empty therefore gets everything.
    ASSERT_EQ(piece.empty(), model.empty());
    ASSERT_TRUE(std::equal(piece.begin(), piece.end(), model.begin()));
    // Between nothing and the whole first piece is dropped, never more, which is how a consumer of
    // firstPiece() would use it.
    std::size_t dropped = random() % (piece.size() + 1);
    ring.drop(dropped);
    model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(dropped));
    ASSERT_EQ(ring.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(ring.at(i), model[i]);
  }
}

TEST_F(PortFixture, BytesArrivingWhileBusyOverflowTheRing) {
  open();
  std::string arriving;
  // The pattern repeats every 251 bytes, which does not divide the ring's 512, so bytes shifted by
  // a whole ring would not pass for the right ones.
  for (int i = 0; i < 600; ++i) arriving.push_back(static_cast<char>(i % 251));
  line.receive(arriving);
  host.serveWithoutBlocking();
  // The overflow is raised before any byte is handed out, and once only. The 512 oldest bytes stay
  // readable and the 88 that came last are lost.
  EXPECT_EQ(errorOf([&] { port().receiveByte(host); }), 69);
  std::string held;
  for (int i = 0; i < 512; ++i) held.push_back(static_cast<char>(port().receiveByte(host)));
  EXPECT_EQ(held, arriving.substr(0, 512));
}

TEST_F(PortFixture, LineErrorsAreReportedOnceAndTheBytesKept) {
  open();
  line.receive("ab");
  line.pendingLineError = true;
  host.serveWithoutBlocking();
  // The error comes ahead of the bytes already in the ring, and raising it uses up none of them.
  EXPECT_EQ(errorOf([&] { port().receiveByte(host); }), 57);
  EXPECT_EQ(port().receiveByte(host), 'a');
  EXPECT_EQ(port().receiveByte(host), 'b');
}

// A parity error counts as a line error only with "PE" and a parity: the
// line's device is told so when the port opens.
TEST_F(PortFixture, ParityErrorsCountOnlyWithPeAndAParity) {
  const std::pair<const char*, bool> cases[] = {
      {"COM1:2400,N,8", false},
      {"COM1:2400,N,8,,PE", false},
      {"COM1:2400,E,7", false},
      {"COM1:2400,E,7,,PE", true},
      {"COM1:2400,O,7,1,PE", true},
  };
  for (const auto& [spec, counts] : cases) {
    SCOPED_TRACE(spec);
    open(spec);
    ASSERT_NE(port().activeLink(), nullptr);
    EXPECT_EQ(port().activeLink()->parityCounts, counts);
    // COM1 must be free again before the next spec, as opening a port that is already open is an
    // error.
    closeChannel(host, 1);
  }
}

TEST_F(PortFixture, NoDsrTimesOutAfterTenSecondsWithTheLineDropped) {
  line.lines.dsr = false;
  std::uint64_t start = sim.nowTick();
  EXPECT_EQ(errorOf([&] { open(); }), 24);
  // 182 ticks of 55 ms are the first to reach 10,000 ms.
  EXPECT_EQ(sim.nowTick() - start, 182u);
  EXPECT_FALSE(line.dtr);
  EXPECT_FALSE(line.rts);
  EXPECT_FALSE(line.open);
  // A failed opening must leave the channel number free for another try.
  EXPECT_FALSE(host.channels().isOpen(1));
}

TEST_F(PortFixture, CtsOffForOverASecondLosesTheByte) {
  open();
  line.lines.cts = false;
  // The door notices a line within a tick of its change: it looks around
  // once a tick at its steps.
  sim.passTick();
  host.serveOncePerTick();
  std::uint64_t start = sim.nowTick();
  EXPECT_EQ(errorOf([&] { port().sendByte(host, 'x'); }), 24);
  // The timeout is 1000 ms: 18 ticks of 55 ms are 990 ms, and 19 are 1045 ms, the first count past
  // it.
  EXPECT_EQ(sim.nowTick() - start, 19u);
  line.lines.cts = true;
  port().sendByte(host, 'y');
  host.serveWithoutBlocking();
  // The byte that timed out was given up, not left in the ring to go out ahead of the next one.
  EXPECT_EQ(line.sent, "y");
}

TEST_F(PortFixture, CtsBackWithinTheSecondSends) {
  open();
  line.lines.cts = false;
  sim.passTick();
  host.serveOncePerTick();
  // Ten ticks are 550 ms, well inside the 1000 ms CTS timeout. The simulated clock gets there only
  // because sendByte waits.
  sim.atTick(sim.nowTick() + 10, [&] { line.lines.cts = true; });
  port().sendByte(host, 'x');
  host.serveWithoutBlocking();
  EXPECT_EQ(line.sent, "x");
}

TEST_F(PortFixture, SpeedsOffTheTableFailAfterThePortWasTaken) {
  // The parser accepts 2400,E,8, as the table above shows, so the refusal comes later, once the
  // device is open. The log therefore has the port taken and given back with both lines down, and
  // no FORMAT entry.
  for (const char* spec : {"COM1:38400,N,8", "COM1:0,N,8", "COM1:2400,E,8"}) {
    SCOPED_TRACE(spec);
    // All the specs share one simulated line whose log keeps growing, so it is emptied before each
    // try.
    line.log.clear();
    EXPECT_EQ(errorOf([&] { open(spec); }), 64);
    EXPECT_EQ(line.log, (std::vector<std::string>{"OPEN", "DTR+", "RTS-", "DTR-", "RTS-", "CLOSE"}));
  }
  line.log.clear();
  // This speed is already refused by the option parser, with the same error number but before the
  // device is touched, hence the empty log.
  EXPECT_EQ(errorOf([&] { open("COM1:115200,N,8"); }), 64);
  EXPECT_TRUE(line.log.empty());
}

TEST_F(PortFixture, APortThatIsNotThereIsUnavailable) {
  sim.line(2).present = false;
  EXPECT_EQ(errorOf([&] { openChannel(host, 1, "COM2:2400,N,8", Mode::Random); }), 68);
  // The same channel opens normally after the failure. COM1 is then in use, and asking for it on
  // another channel gives a different error from a missing port.
  open();
  EXPECT_EQ(errorOf([&] { openChannel(host, 5, "COM1:2400,N,8", Mode::Random); }), 55);
}

TEST_F(PortFixture, ClosingSendsEverythingQueuedThenDropsDtr) {
  open();
  line.acceptsOutput = false;
  // 300 bytes fit in the 512-byte transmit ring, so queuing them does not wait, and all of them
  // are still unsent when the closing starts.
  std::string queued(300, 'q');
  for (char c : queued) port().sendByte(host, static_cast<std::uint8_t>(c));
  sim.atTick(sim.nowTick() + 5, [&] { line.acceptsOutput = true; });
  closeChannel(host, 1);
  EXPECT_EQ(line.sent, queued);
  // The count was taken at the moment DTR fell, so it shows that the last byte went out before the
  // drop and not merely by the end.
  EXPECT_EQ(line.sentWhenDtrDropped, queued.size());
  EXPECT_FALSE(line.dtr);
  EXPECT_FALSE(line.rts);
  EXPECT_FALSE(line.open);
}

TEST_F(PortFixture, ALineThatNeverTakesItsBytesDoesNotHoldTheClosing) {
  open();
  line.acceptsOutput = false;
  port().sendByte(host, 'x');
  // Nothing is scripted to free the line, so closing has to give up at a deadline of its own. A
  // wait without one would throw Idle.
  closeChannel(host, 1);
  EXPECT_FALSE(line.open);
}

TEST_F(PortFixture, SendingWaitsForRoomInTheTransmitRing) {
  open();
  line.acceptsOutput = false;
  sim.atTick(sim.nowTick() + 3, [&] { line.acceptsOutput = true; });
  // The ring holds 512 bytes, so the 513th has to wait until the line takes output at the third
  // tick. Nothing may be lost or reordered on the way.
  std::string many(700, 'm');
  for (char c : many) port().sendByte(host, static_cast<std::uint8_t>(c));
  host.serveWithoutBlocking();
  EXPECT_EQ(line.sent, many);
}

TEST_F(PortFixture, ABreakWhileWaitingForDsrEndsTheDoor) {
  line.lines.dsr = false;
  sim.atTick(sim.nowTick() + 20, [&] { sim.pressLocalKeys("\x03"); });
  EXPECT_TRUE(ends([&] { open(); }));
  EXPECT_EQ(sim.console, "*Break*");
  EXPECT_EQ(door.currentError(), kBreakMarker);
  EXPECT_FALSE(line.dtr);
  EXPECT_FALSE(line.open);
}

TEST_F(PortFixture, PauseHoldsTheDoorUntilAnOrdinaryKey) {
  open();
  std::uint64_t start = sim.nowTick();
  sim.pressLocalKeys("\x13");
  sim.atTick(start + 5, [&] { line.receive("k"); });
  sim.atTick(start + 10, [&] { sim.pressLocalKeys("x"); });
  door.step(Module::MainMenu, 1);
  // The caller's byte came at tick 5 and the local key at tick 10, so reaching tick 10 shows that
  // only the local key resumes the door.
  EXPECT_GE(sim.nowTick(), start + 10);
  EXPECT_FALSE(door.keyboard().paused());
  // The caller's byte waited in the ring; the resuming key went nowhere.
  EXPECT_EQ(port().receiveByte(host), 'k');
  EXPECT_EQ(sim.console, "");
}

TEST_F(PortFixture, ABreakWhilePausedResumesAndASecondOneEnds) {
  open();
  std::uint64_t start = sim.nowTick();
  sim.pressLocalKeys("\x13");
  // While paused, a break only does the work of an ordinary key, so the step returns and nothing
  // is printed.
  sim.atTick(start + 5, [&] { sim.pressLocalKeys("\x03"); });
  door.step(Module::MainMenu, 1);
  EXPECT_EQ(sim.console, "");
  sim.pressLocalKeys("\x03");
  // Steps look around once a tick, so without this the next step could run in the same tick and
  // miss the key.
  sim.passTick();
  EXPECT_TRUE(ends([&] { door.step(Module::MainMenu, 1); }));
  EXPECT_EQ(sim.console, "*Break*");
  EXPECT_FALSE(line.dtr);
}

TEST_F(PortFixture, PrinterEchoToggles) {
  sim.printerPresent = true;
  sim.pressLocalKeys("\x10");
  door.step(Module::Startup, 1);
  printText(host, Target::localScreen(), "COM1:2400,N,8");
  sim.pressLocalKeys("\x10");
  // A new tick is needed for the step to notice the second toggle. Text after it must reach the
  // screen alone.
  sim.passTick();
  door.step(Module::Startup, 1);
  printText(host, Target::localScreen(), "gone");
  EXPECT_EQ(sim.printed, "COM1:2400,N,8");
  EXPECT_EQ(sim.console, "COM1:2400,N,8gone");
}

TEST_F(PortFixture, ABreakAtTheConsoleShowsTheExitKeyPrompt) {
  sim.stdinIsConsole = true;
  sim.stdoutIsConsole = true;
  open();
  sim.pressLocalKeys("\x03");
  // A key pressed as soon as the prompt shows is not lost as type-ahead.
  sim.pressLocalKeysOnceShown("to return to system", "k");
  EXPECT_TRUE(ends([&] { door.step(Module::MainMenu, 1); }));
  EXPECT_EQ(sim.console, "*Break*\r\nHit any key to return to system\r\n");
  EXPECT_FALSE(sim.keyboardTaken);
}

TEST_F(PortFixture, TheHostAskingToEndClosesTheLineWithoutAPrompt) {
  sim.stdinIsConsole = true;
  sim.stdoutIsConsole = true;
  open();
  sim.raiseTerminate();
  EXPECT_TRUE(ends([&] { port().receiveByte(host); }));
  // Both ends are consoles here, the same setting in which a break shows the exit prompt, so the
  // silence is due to the kind of ending.
  EXPECT_EQ(sim.console, "");
  EXPECT_FALSE(line.dtr);
  EXPECT_FALSE(sim.keyboardTaken);
}

TEST_F(PortFixture, TheInterruptSignalIsABreak) {
  open();
  sim.raiseInterrupt();
  EXPECT_TRUE(ends([&] { port().receiveByte(host); }));
  EXPECT_EQ(sim.console, "*Break*");
}

TEST_F(PortFixture, SuspendHoldsDtrAndDropsTheBuffers) {
  open();
  line.receive("lost");
  host.serveWithoutBlocking();
  port().suspendPort(host);
  // DTR stays up so that the caller's connection is kept, while RTS falls and the port has no link
  // to serve.
  EXPECT_TRUE(line.dtr);
  EXPECT_FALSE(line.rts);
  EXPECT_EQ(port().activeLink(), nullptr);
  // With no link served, these bytes stay in the line itself, while the earlier ones were already
  // in the ring. Resuming must drop both, or the read below would not give z first.
  line.receive("also lost");
  port().resumePort(host);
  EXPECT_TRUE(line.rts);
  line.receive("z");
  EXPECT_EQ(port().receiveByte(host), 'z');
}

/// The real Linux serial device on a pseudo-terminal.
TEST(PosixSerialPort, AllByteValuesPassBothWaysAndClosingHangsUp) {
  test::TempDir dir;
  test::PtyCaller caller;
  ::setenv("VELDRASK_COM1", caller.linePath().c_str(), 1);
  LinuxPlatform platform(interpreterBesideExecutable());
  Door door(platform);
  Host& host = door.host();
  openChannel(host, 1, "COM1:2400,N,8", Mode::Random);
  // The 256 values include control bytes such as 0x03, 0x0D and 0x13, which a terminal line acts
  // on or changes unless it is set to pass them raw. They fit in the transmit ring without
  // waiting.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (char c : all) host.port(1).sendByte(host, static_cast<std::uint8_t>(c));
  host.serveWithoutBlocking();
  EXPECT_EQ(caller.receive(256), all);
  caller.send(all);
  std::string got;
  for (int i = 0; i < 256; ++i) got.push_back(static_cast<char>(host.port(1).receiveByte(host)));
  EXPECT_EQ(got, all);
  closeChannel(host, 1);
  EXPECT_TRUE(caller.seesHangUp());
  ::unsetenv("VELDRASK_COM1");
}

}  // namespace
}  // namespace veldrask
