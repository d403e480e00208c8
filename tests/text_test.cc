#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/control_bytes.h"

#include "host/door_error.h"
#include "host/text.h"
#include "test_support.h"

namespace veldrask {
namespace {

using test::errorOf;

// A text's column is counted eight bytes at a time; it must be the column
// its bytes reach one by one, whatever mix of control bytes, CRs and high
// bytes it holds and wherever they fall in a word.
TEST(Columns, ATextReachesTheColumnItsBytesReachOneByOne) {
  std::minstd_rand random(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 40, '\0');
    for (char& c : text) c = static_cast<char>(random() % 4 == 0 ? random() % 0x20 : random() % 256);
    auto start = static_cast<std::uint8_t>(random() % 256);
    std::uint8_t column = start;
    for (char c : text) column = static_cast<std::uint8_t>(columnAfter(column, static_cast<unsigned char>(c)));
    ASSERT_EQ(columnAfterText(start, text), column) << "round " << round;
  }
}

TEST(TextStore, TextsDrawOnTheStore) {
  TextStore store;
  {
    Text a(store, "hello");
    EXPECT_EQ(store.used(), 5u);
    Text b = a;
    EXPECT_EQ(store.used(), 10u);
  }
  EXPECT_EQ(store.used(), 0u);
}

TEST(TextStore, JoiningPastTheLongestTextIsAnIllegalFunctionCall) {
  TextStore store;
  std::string half(16384, 'x');
  EXPECT_EQ(errorOf([&] { join(store, half, half); }), 5);
  EXPECT_EQ(join(store, half, std::string(16383, 'y')).size(), 32767u);
}

TEST(TextStore, ATextThatDoesNotFitChangesNothing) {
  TextStore store;
  Text big(store, std::string(30100, 'a'));
  Text kept(store, "kept");
  std::size_t used = store.used();
  // Growing a 30,100-byte text needs room for the old and the new copy.
  EXPECT_EQ(errorOf([&] { kept = join(store, big.bytes(), "b"); }), 14);
  EXPECT_EQ(kept, std::string_view("kept"));
  EXPECT_EQ(store.used(), used);
}

TEST(TextStore, ReplacingFreesTheOldTextOnlyAfterTheNewOneIsBuilt) {
  TextStore store;
  Text line(store, std::string(29000, 'a'));
  // 29,000 and 29,001 fit in 60,202 at once; with 1,300 more taken, 29,001 and 30,001 do not.
  line = join(store, line.bytes(), "b");
  EXPECT_EQ(store.used(), 29001u);
  Text other(store, std::string(1300, 'c'));
  EXPECT_EQ(errorOf([&] { line = join(store, line.bytes(), std::string(1000, 'd')); }), 14);
  EXPECT_EQ(line.size(), 29001u);
}

TEST(ErrorMessages, NumbersWithoutARowAreUnprintable) {
  EXPECT_EQ(errorMessage(53), "File not found");
  EXPECT_EQ(errorMessage(69), "Communication-buffer overflow");
  EXPECT_EQ(errorMessage(1), "Unprintable error");
  EXPECT_EQ(errorMessage(255), "Unprintable error");
}

}  // namespace
}  // namespace veldrask
