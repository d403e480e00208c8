/*
 * Checks the translation of bytes between a caller's terminal and the door in both directions, and
 * the lookup that turns two names into a line style. A LineTranslation appends its result to a
 * string it is handed, so several calls can build up one answer. Table tests name their row with
 * SCOPED_TRACE, so that a failure tells which input broke.
 */
#include "platform/line_translation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldrask {
namespace {

using namespace std::string_literals;

const LineStyle kUtf8{LineStyle::Charset::Utf8, LineStyle::Clear::FormFeed};

struct StyleCase {
  const char* charset;
  const char* clear;
  bool known;
  LineStyle::Charset expectedCharset;
  LineStyle::Clear expectedClear;
};

TEST(LineStyle, NamesTable) {
  using C = LineStyle::Charset;
  using K = LineStyle::Clear;
  const StyleCase cases[] = {
      {"", "", true, C::Cp437, K::FormFeed},
      {"cp437", "ff", true, C::Cp437, K::FormFeed},
      {"utf-8", "ansi", true, C::Utf8, K::Ansi},
      {"UTF8", "ANSI", true, C::Utf8, K::Ansi},
      {"latin1", "", false},
      {"", "vt100", false},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + "/" + c.clear);
    std::optional<LineStyle> style = lineStyleNamed(c.charset, c.clear);
    ASSERT_EQ(style.has_value(), c.known);
    // A refused name has no style to compare, and its row leaves the two expected fields at their
    // zero defaults.
    if (!style) continue;
    EXPECT_EQ(style->charset, c.expectedCharset);
    EXPECT_EQ(style->clear, c.expectedClear);
  }
}

struct FromCallerCase {
  std::vector<std::string> chunks;  // as the caller's terminal sends them
  std::string stored;               // the code page 437 bytes the door takes
};

TEST(LineTranslation, WhatAUtf8CallerTypesArrivesAsCodePageBytes) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\x9f" and "e"
  // must stay apart. The s suffix keeps a row that starts with a NUL from ending there.
  const FromCallerCase cases[] = {
      {{"caf\xc3\xa9"}, "caf\x82"},
      {{"Stra\xc3\x9f"
        "e"},
       "Stra\xe1"
       "e"},
      {{"\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"}, "\xc9\xcd\xbb"},
      // No such character in the code page: one "?" for the whole character.
      {{"a\xf0\x9f\x98\x80"
        "b"},
       "a?b"},
      {{"\xe2\x82\xac"}, "?"},
      // Malformed: one "?" for each bad byte.
      {{"\xc3(x"}, "?(x"},
      {{"\xff\xfe"
        "a"},
       "??a"},
      {{"\x80\x80"}, "??"},
      // Forms UTF-8 no longer has, and past U+10FFFF: still a "?" a byte.
      {{"\xf8\x88\x80\x80\x80"
        "a"},
       "?????a"},
      {{"\xfc\x84\x80\x80\x80\x80"}, "??????"},
      {{"\xf4\x90\x80\x80"}, "????"},
      {{"\xf5\x80\x80\x80"}, "????"},
      {{"\xf4", "\x90\x80\x80"}, "????"},
      {{"\xf4\x8f\xbf\xbf"}, "?"},
      {{"\xc3\xf8\x88\x80\x80\x80"}, "??????"},
      // A character cut between two reads is whole when its rest comes.
      {{"caf\xc3", "\xa9!"}, "caf\x82!"},
      {{"\xe2", "\x95", "\x94"}, "\xc9"},
      {{"\x01\x1a\r\x7f"s}, "\x01\x1a\r\x7f"s},
      {{"\0a"s}, "\0a"s},
  };
  for (const FromCallerCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chunks));
    // One translation serves all chunks of a row, since it must hold an unfinished character
    // between calls: "\xe2", "\x95", "\x94" give a single "\xc9". A new one for each row keeps
    // held bytes out of the next.
    LineTranslation line(kUtf8);
    std::string stored;
    for (const std::string& chunk : c.chunks) line.fromCaller(chunk, stored);
    EXPECT_EQ(stored, c.stored);
  }
}

TEST(LineTranslation, TheDoorsBytesReachAUtf8CallerAsTheirCharacters) {
  LineTranslation line(kUtf8);
  std::string shown;
  line.toCaller(
      "caf\x82 cr\x8a"
      "me \xc9\xcd\xbb \xe1\xff\x0c\r\n"s,
      shown);
  EXPECT_EQ(
      shown,
      "caf\xc3\xa9 cr\xc3\xa8me \xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xc3\x9f\xc2\xa0\x0c\r\n");
}

TEST(LineTranslation, AnsiClearingReplacesEveryFormFeedOnly) {
  LineTranslation ansi({LineStyle::Charset::Cp437, LineStyle::Clear::Ansi});
  std::string shown;
  ansi.toCaller("\x0c\rmenu\x0c\x82", shown);
  EXPECT_EQ(shown, "\x1b[H\x1b[2J\rmenu\x1b[H\x1b[2J\x82");
  // The default style changes nothing, so the two UTF-8 bytes stay two bytes.
  LineTranslation plain({});
  EXPECT_TRUE(plain.plain());
  std::string kept;
  plain.fromCaller("\xc3\xa9", kept);
  EXPECT_EQ(kept, "\xc3\xa9");
}

}  // namespace
}  // namespace veldrask
