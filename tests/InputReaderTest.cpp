// Reading answer lines from the console's input: one line terminator off,
// byte order marks, long lines, and reads that take what is there.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "EntryRules.h"
#include "FakeSystem.h"
#include "TestSupport.h"

namespace timecalc {
namespace {

using namespace std::string_literals;
using testing::printable;

std::vector<std::string> readAllLines(const std::string& input) {
  testing::MemoryConsole console(input);
  ConsoleInput source(kStandardInput, console);
  InputReader reader(source, [] {});
  std::vector<std::string> lines;
  while (std::optional<std::string> line = reader.readInputLine()) {
    lines.push_back(*line);
  }
  return lines;
}

TEST(ReadInputLine, RemovesExactlyOneTerminator) {
  using Lines = std::vector<std::string>;
  const struct {
    std::string input;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"12345\n", {"12345"}},
      {"12345\r\n", {"12345"}},
      {"12345", {"12345"}},
      {"12345\r", {"12345"}},
      {"12345\v", {"12345"}},
      {"12345\f", {"12345"}},
      {"12345\xC2\x85", {"12345"}},
      {"12345\xE2\x80\xA8", {"12345"}},
      {"12345\xE2\x80\xA9", {"12345"}},
      // Only a line feed ends a line; the one terminator removed is at its end.
      {"12345\r\r\n", {"12345\r"}},
      {"12345\n\n", {"12345", ""}},
      {"12345\v\n", {"12345\v"}},
      {"12345\xC2\x85\n", {"12345\xC2\x85"}},
      {"1\r2\v3\f4\n", {"1\r2\v3\f4"}},
      {"12345\xE2\x80", {"12345\xE2\x80"}},
      {"\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {" u \t\n", {" u \t"}},
      {"a\nb\r\nc", {"a", "b", "c"}},
      {"\xFF\xFF\n\0\n"s, {"\xFF\xFF", "\0"s}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAllLines(c.input), c.lines) << printable(c.input);
  }
}

// What an editor puts at the start of a file: a UTF-8 byte order mark is
// dropped, and input that starts with a UTF-16 one is read as its text.
TEST(ReadInputLine, ReadsTheTextOfAFileWithAByteOrderMark) {
  using Lines = std::vector<std::string>;
  const auto utf16 = [](std::u16string_view text, bool littleEndian) {
    std::string bytes;
    for (const char16_t unit : text) {
      const auto low = static_cast<char>(unit & 0xFFU);
      const auto high = static_cast<char>(unit >> 8U);
      bytes += littleEndian ? low : high;
      bytes += littleEndian ? high : low;
    }
    return bytes;
  };
  const struct {
    std::string name;
    std::string input;
    Lines lines;
  } cases[] = {
      {"UTF-8 mark", "\xEF\xBB\xBF"s + "12345\r\nu\r\n", {"12345", "u"}},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", {}},
      {"UTF-8 mark later",
       "12345\n\xEF\xBB\xBF"s + "12345\n",
       {"12345", "\xEF\xBB\xBF"s + "12345"}},
      {"UTF-8 mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF"s + "1\n", {"\xEF\xBB\xBF"s + "1"}},
      {"not quite a mark", "\xEF\xBB"s + "12345\n", {"\xEF\xBB"s + "12345"}},
      {"UTF-16 LE", utf16(u"\uFEFF12345\r\nu\r\n", true), {"12345", "u"}},
      {"UTF-16 BE", utf16(u"\uFEFF12345\nU", false), {"12345", "U"}},
      {"UTF-16 LE beyond ASCII, LS ending it",
       utf16(u"\uFEFF\u00E4\U0001F642\u2028", true),
       {"\xC3\xA4\xF0\x9F\x99\x82"}},
      {"UTF-16 LE, half a pair and a lone byte",
       utf16(std::u16string(u"\uFEFF\xD83D") + u"1\n\xDC00\n", true) + "7",
       {"\xEF\xBF\xBD"s + "1", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
      {"UTF-16 mark alone", utf16(u"\uFEFF", true), {}},
      // Input that ends where a mark or a character could still go on is
      // read to its end, and no further.
      {"ends inside a UTF-8 mark", "\xEF", {"\xEF"}},
      {"ends inside a UTF-16 mark", "\xFF", {"\xFF"}},
      {"UTF-16 LE ending inside a surrogate pair", "\xFF\xFE\x3D\xD8", {"\xEF\xBF\xBD"}},
      {"UTF-16 BE beyond ASCII, LS ending it",
       utf16(u"\uFEFF\u00E4\U0001F642\u2028", false),
       {"\xC3\xA4\xF0\x9F\x99\x82"}},
      {"UTF-16 LE, an odd last byte of zero", utf16(u"\uFEFF1", true) + "\0"s, {"1\xEF\xBF\xBD"}},
      // U+2068 differs from LS (U+2028) in one bit of its middle byte.
      {"UTF-16 LE ending in U+2068",
       utf16(std::u16string(u"\uFEFF1") + char16_t{0x2068}, true),
       {"1\xE2\x81"s + "\xA8"}},  // apart: the whole character trips the linter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAllLines(c.input), c.lines) << c.name;
  }
}

// A byte order mark and the code units after it split between reads, as a
// pipe may hand them over.
TEST(ReadInputLine, ReadsAByteOrderMarkSplitBetweenReads) {
  testing::MemoryConsole console(testing::MemoryConsole::Trickle{},
                                 {"\xFF", "\xFE"s + "1", "\0\n"s, "\0"s});
  ConsoleInput source(kStandardInput, console);
  InputReader reader(source, [] {});
  EXPECT_EQ(reader.readInputLine(), std::optional<std::string>("1"));
  EXPECT_EQ(reader.readInputLine(), std::nullopt);
  testing::MemoryConsole utf8(testing::MemoryConsole::Trickle{}, {"\xEF", "\xBB", "\xBF"s + "u\n"});
  ConsoleInput utf8Source(kStandardInput, utf8);
  InputReader utf8Reader(utf8Source, [] {});
  EXPECT_EQ(utf8Reader.readInputLine(), std::optional<std::string>("u"));
}

// Only the very start of the input can hold a byte order mark: in a later
// read (typed after a pause), its bytes are part of the answer.
TEST(ReadInputLine, KeepsAMarkInALaterRead) {
  testing::MemoryConsole console(testing::MemoryConsole::Trickle{},
                                 {"12345\n", "\xEF\xBB\xBF"s + "12345\n"});
  ConsoleInput source(kStandardInput, console);
  InputReader reader(source, [] {});
  EXPECT_EQ(reader.readInputLine(), std::optional<std::string>("12345"));
  EXPECT_EQ(reader.readInputLine(), std::optional<std::string>("\xEF\xBB\xBF"s + "12345"));
}

TEST(ReadInputLine, StaysAtTheEndOnceThere) {
  testing::MemoryConsole console("u");
  ConsoleInput source(kStandardInput, console);
  InputReader reader(source, [] {});
  EXPECT_EQ(reader.readInputLine(), std::optional<std::string>("u"));
  EXPECT_EQ(reader.readInputLine(), std::nullopt);
  EXPECT_EQ(reader.readInputLine(), std::nullopt);
}

TEST(ReadInputLine, KeepsOnlyTheStartOfAnOverlongLine) {
  const std::string longLine(100000, '1');
  const std::vector<std::string> lines = readAllLines(longLine + "\nu\n" + longLine);
  ASSERT_EQ(lines.size(), 3U);
  for (const std::string& line : {lines[0], lines[2]}) {
    EXPECT_EQ(line, std::string(InputReader::kMaxKeptLineBytes, '1'));
    EXPECT_FALSE(isValidEntry(line));
    EXPECT_FALSE(isUndoToken(line));
  }
  EXPECT_EQ(lines[1], "u");
}

TEST(ReadInputLine, TakesWhatIsAvailableAndWarnsBeforeEachWait) {
  testing::MemoryConsole console(testing::MemoryConsole::Trickle{},
                                 {"123", "45\n12", "345\n", "u\n"});
  ConsoleInput source(kStandardInput, console);
  int waits = 0;
  InputReader reader(source, [&] { ++waits; });

  EXPECT_EQ(reader.readInputLine(), std::optional<std::string>("12345"));
  EXPECT_EQ(console.reads, 2) << "read past the end of the first line";
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(reader.readInputLine(), std::optional<std::string>("12345"));
  EXPECT_EQ(reader.readInputLine(), std::optional<std::string>("u"));
  EXPECT_EQ(console.reads, 4);
  EXPECT_EQ(waits, 4);
  EXPECT_EQ(reader.readInputLine(), std::nullopt);
  EXPECT_EQ(waits, 5);
}

TEST(ReadInputLine, DoesNotWarnWhileInputIsWaiting) {
  testing::MemoryConsole console("00000\n00000\n00000\n");
  ConsoleInput source(kStandardInput, console);
  int waits = 0;
  InputReader reader(source, [&] { ++waits; });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reader.readInputLine(), std::optional<std::string>("00000"));
  }
  EXPECT_EQ(waits, 0);
}

}  // namespace
}  // namespace timecalc
