/*
 * Checks the rules that decide what one line of input means, by running tables of texts through
 * the parser and the two predicates. Each rule is tested from both sides: texts it must take, with
 * the values expected from them, and near misses it must refuse. An entry is split into its fields
 * only after it was found valid. The tests share no state, and a failure shows the text in
 * question through printable().
 */
#include "EntryRules.h"

#include "FakeSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace timecalc {
namespace {

using namespace std::string_literals;

using testing::printable;

TEST(TryParseInt, ConvertsSignedDecimalText) {
  const struct {
    std::string text;
    std::int32_t value;
  } cases[] = {
      {"0", 0},
      {"7", 7},
      {"+7", 7},
      {"-7", -7},
      {"-0", 0},
      {"00042", 42},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"+00000000000000000002147483647", INT_MAX},
  };
  // The range limits sit next to a text far longer than either, which shows that leading zeros are
  // no overflow: the value decides, not the number of digits.
  for (const auto& c : cases) {
    EXPECT_EQ(tryParseInt(c.text), std::optional<std::int32_t>(c.value)) << printable(c.text);
  }
}

TEST(TryParseInt, RejectsEverythingElse) {
  // The s suffix on the last text keeps its NUL byte; as a plain literal it would end there and
  // become "1", which is accepted.
  const std::string rejected[] = {
      "",
      "+",
      "-",
      "+-1",
      "--1",
      " 1",
      "1 ",
      "1\n",
      "1a",
      "0x10",
      "1.0",
      "1e3",
      "2147483648",
      "-2147483649",
      "99999999999999999999999",
      "\xEF\xBC\x91",  // a full-width digit one
      "\xFF",
      "1\xFF",
      "1\0"s,
  };
  for (const std::string& text : rejected) {
    EXPECT_EQ(tryParseInt(text), std::nullopt) << printable(text);
  }
}

TEST(IsValidEntry, AcceptsFiveDigitsWithAtMost59Seconds) {
  const struct {
    std::string line;
    std::int32_t min, sec, hun;
  } cases[] = {
      {"05999", 0, 59, 99}, {"00000", 0, 0, 0},   {"00507", 0, 5, 7},
      {"12345", 1, 23, 45}, {"95999", 9, 59, 99}, {"90000", 9, 0, 0},
  };
  for (const auto& c : cases) {
    // Stops the test before splitEntry sees a line that did not pass. "12345" then splits into 1,
    // 23 and 45.
    ASSERT_TRUE(isValidEntry(c.line)) << printable(c.line);
    const EntryFields fields = splitEntry(c.line);
    EXPECT_EQ(fields.min, c.min) << printable(c.line);
    EXPECT_EQ(fields.sec, c.sec) << printable(c.line);
    EXPECT_EQ(fields.hun, c.hun) << printable(c.line);
  }
}

TEST(IsValidEntry, RejectsAnythingElse) {
  // "06000" has 60 in the seconds place, the first value out of range. Many of the others are five
  // bytes long, such as "+0000" or "0000\r", so a check of the length alone would let them
  // through.
  const std::string rejected[] = {
      "06000",
      "07000",
      "08000",
      "09000",
      "16059",
      "",
      "0000",
      "000000",
      " 00000",
      "00000 ",
      "\t0000",
      "+0000",
      "-0000",
      "0 000",
      "00:00",
      "0000u",
      "u",
      "0000\xFF",
      "\xFF"s + "0000",  // apart: a hex escape would take the digits in
      "00\xC2\x85"s + "0",
      "0000\0"s,
      "0000\r",
      "0000\n",
  };
  for (const std::string& line : rejected) {
    EXPECT_FALSE(isValidEntry(line)) << printable(line);
  }
}

TEST(IsUndoToken, AcceptsOnlyTheLetterU) {
  EXPECT_TRUE(isUndoToken("u"));
  EXPECT_TRUE(isUndoToken("U"));
  // The non-ASCII texts include letters that look like a u, and bytes that are negative where char
  // is signed.
  const std::string rejected[] = {
      "",
      "uu",
      "Uu",
      " u",
      "u ",
      "\tu",
      "u\r",
      "v",
      "\xFF",
      "u\xFF",
      "\xFF"s + "u",
      "\xC5\xAB",      // u with macron
      "\xEF\xBC\xB5",  // full-width capital U
      "\xC3",
      "u\0"s,
  };
  for (const std::string& line : rejected) {
    EXPECT_FALSE(isUndoToken(line)) << printable(line);
  }
}

}  // namespace
}  // namespace timecalc
