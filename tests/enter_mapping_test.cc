#include "platform/enter_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldrask::test {
namespace {

using Enter = EnterMapping::Enter;

struct EnterCase {
  Enter enter;
  std::vector<std::string> pieces;  // as the line hands them over, one read each
  std::string taken;                // what the door takes
};

// Every Enter a client sends, whole or split between two reads, on each
// way a line maps it; a lone NUL or LF, and one after another key, stays a
// key where Enter is CR.
TEST(EnterMapping, EveryEnterAClientSendsIsOneCr) {
  using namespace std::string_literals;
  const EnterCase cases[] = {
      {Enter::CrEnds, {"ab\r"}, "ab\r"},
      {Enter::CrEnds, {"ab\r\0cd"s}, "ab\rcd"},
      {Enter::CrEnds, {"ab\r\ncd"}, "ab\rcd"},
      {Enter::CrEnds, {"ab\r", "\ncd"}, "ab\rcd"},
      {Enter::CrEnds, {"ab\r", "\0cd"s}, "ab\rcd"},
      {Enter::CrEnds, {"a\r\n\r\nb"}, "a\r\rb"},
      {Enter::CrEnds, {"a\r\r\n"}, "a\r\r"},
      {Enter::CrEnds, {"a\nb\0c"s}, "a\nb\0c"s},
      {Enter::CrEnds, {"\r\n\n"}, "\r\n"},
      {Enter::CrEnds, {"\r", "x", "\n"}, "\rx\n"},
      {Enter::LfEnds, {"ab\n"}, "ab\r"},
      {Enter::LfEnds, {"ab\r\ncd\n"}, "ab\rcd\r"},
      {Enter::LfEnds, {"ab\r", "\ncd"}, "ab\rcd"},
      {Enter::LfEnds, {"ab\r\0cd"s}, "ab\rcd"},
      {Enter::LfEnds, {"\n\n"}, "\r\r"},
      {Enter::LfEnds, {"a\0b"s}, "a\0b"s},
      {Enter::AsSent, {"ab\r\n\0"s}, "ab\r\n\0"s},
      {Enter::AsSent, {"ab\r", "\n"}, "ab\r\n"},
  };
  for (const EnterCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pieces) + " " + std::to_string(static_cast<int>(c.enter)));
    EnterMapping mapping(c.enter);
    std::string taken;
    for (const std::string& piece : c.pieces) mapping.fromCaller(piece, taken);
    EXPECT_EQ(taken, c.taken);
  }
}

}  // namespace
}  // namespace veldrask::test
