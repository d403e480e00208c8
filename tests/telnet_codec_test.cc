#include "platform/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldrask::test {
namespace {

using namespace std::string_literals;

std::span<const std::uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct ReceiveCase {
  std::vector<std::string> chunks;  // as they come off the connection
  std::string data;                 // what the door is handed
};

TEST(TelnetCodec, WhatTheCallerSendsReachesTheDoorAs) {
  const ReceiveCase cases[] = {
      {{"a\r\nb"}, "a\rb"},
      {{"a\r\0b"s}, "a\rb"},
      {{"a\r", "\n"}, "a\r"},
      {{"a\r", "\0b"s}, "a\rb"},
      {{"\r\r\n"}, "\r\r"},
      {{"a\r", "", "\n"}, "a\r"},
      {{"\r\0\0\r\0"s}, "\r\0\r"s},
      {{"a\r\xff\xf1\nb"}, "a\rb"},
      {{"\n"}, "\n"},
      {{"x\xff\xffy"}, "x\xffy"},
      // Commands and subnegotiations are consumed wherever they stand.
      {{"a\xff\xf1"
        "b\xff\xfd\x63"
        "c"},
       "abc"},
      {{"a\xff\xfa\x18\x00xterm\xff\xf0"
        "b"s},
       "ab"},
      {{"a\xff\xfa", "\x18junk",
        "\xff\xf0"
        "b"},
       "ab"},
      // A client's start of compression is consumed and what follows is
      // plain data, however it is cut and however the subnegotiation ends.
      {{"a\xff\xfa\x56\xff\xf0x\x9c\xcb"}, "ax\x9c\xcb"},
      {{"a\xff", "\xfa", "\x56", "\xff", "\xf0", "x\x9c"}, "ax\x9c"},
      {{"\xff\xfa\x56\xff\xfb\x01x\x9c"}, "x\x9c"},
      {{"\xff\xfa\x18\xff\xfa\x56\xff\xf0x\x9c"}, "x\x9c"},
      {{"\xff\xff\xfa\x56\xff\xf0"}, "\xff\xfa\x56"},
  };
  for (const ReceiveCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chunks));
    TelnetCodec codec;
    std::string data;
    for (const std::string& chunk : c.chunks) codec.receive(bytesOf(chunk), data);
    EXPECT_EQ(data, c.data);
  }
}

TEST(TelnetCodec, OffersEchoGoAheadSuppressionAndBinary) {
  TelnetCodec codec;
  codec.start();
  EXPECT_EQ(codec.output(), "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s);
}

TEST(TelnetCodec, BareCrIsCrNulUntilBinaryIsAgreed) {
  TelnetCodec codec;
  codec.start();
  codec.output().clear();
  codec.send(bytesOf("a\n\rb\r\nc\xff\r"));
  EXPECT_EQ(codec.output(), "a\n\r\0b\r\nc\xff\xff\r\0"s);
  codec.output().clear();
  codec.send(bytesOf("\r\r\n\r"));
  EXPECT_EQ(codec.output(), "\r\0\r\n\r\0"s);
  codec.output().clear();
  std::string ignored;
  codec.receive(bytesOf("\xff\xfd\x00"s), ignored);  // DO BINARY
  EXPECT_TRUE(codec.binaryToCaller());
  codec.output().clear();
  codec.send(bytesOf("a\n\r\xff"));
  EXPECT_EQ(codec.output(), "a\n\r\xff\xff");
}

// A subnegotiation past libtelnet's limit is given up, and the caller's data
// flows again after its end.
TEST(TelnetCodec, AnOverlongSubnegotiationIsGivenUp) {
  TelnetCodec codec;
  std::string data;
  std::string open = "\xff\xfa\x18" + std::string(100000, 'z');
  codec.receive(bytesOf(open), data);
  codec.receive(bytesOf("\xff\xf0ok"), data);
  EXPECT_TRUE(data.ends_with("ok"));
  EXPECT_LT(data.size(), open.size());
}

}  // namespace
}  // namespace veldrask::test
