// Fuzzes reading and judging answers: arbitrary bytes are split into lines by
// the reader, and every line is judged, with each verdict checked against a
// plain statement of the rule.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "Console.h"
#include "EntryRules.h"
#include "FakeSystem.h"

namespace {

using timecalc::InputReader;

void require(bool condition, const char* what, std::string_view line) {
  if (!condition) {
    std::cerr << "property violated: " << what << " for a line of " << line.size() << " bytes\n";
    std::abort();
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The line as the rules define it, from the raw text up to a line feed.
std::string expectedLine(std::string_view raw) {
  if (raw.size() > InputReader::kMaxKeptLineBytes) {
    return std::string(raw.substr(0, InputReader::kMaxKeptLineBytes));
  }
  for (const char* terminator :
       {"\r\n", "\n", "\r", "\v", "\f", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    const std::string_view t(terminator);
    if (raw.size() >= t.size() && raw.substr(raw.size() - t.size()) == t) {
      // CR LF takes precedence over its own LF, and no other pair overlaps.
      return std::string(raw.substr(0, raw.size() - t.size()));
    }
  }
  return std::string(raw);
}

// A plain conversion to compare tryParseInt with.
std::optional<std::int32_t> referenceParse(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return std::nullopt;
  }
  for (const char c : digits) {
    if (!isDigit(c)) {
      return std::nullopt;
    }
  }
  std::string normalised(text.substr(0, text.size() - digits.size()) == "-" ? "-" : "");
  normalised += digits;
  long long value = 0;
  const auto [end, error] =
      std::from_chars(normalised.data(), normalised.data() + normalised.size(), value);
  if (error != std::errc() || end != normalised.data() + normalised.size() ||
      value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

void checkLine(const std::string& line) {
  require(timecalc::tryParseInt(line) == referenceParse(line), "tryParseInt", line);

  const bool looksLikeTime = line.size() == 5 && isDigit(line[0]) && isDigit(line[1]) &&
                             line[1] < '6' && isDigit(line[2]) && isDigit(line[3]) &&
                             isDigit(line[4]);
  const bool valid = timecalc::isValidEntry(line);
  require(valid == looksLikeTime, "isValidEntry is five digits, the second below 6", line);
  if (valid) {
    const timecalc::EntryFields fields = timecalc::splitEntry(line);
    require(fields.min == line[0] - '0', "minutes", line);
    require(fields.sec == (line[1] - '0') * 10 + (line[2] - '0'), "seconds", line);
    require(fields.hun == (line[3] - '0') * 10 + (line[4] - '0'), "hundredths", line);
    require(fields.min <= 9 && fields.sec <= 59 && fields.hun <= 99, "fields in range", line);
  }

  const bool undo = timecalc::isUndoToken(line);
  require(undo == (line == "u" || line == "U"), "only u and U undo", line);
  if (line.size() > 5) {
    require(!valid && !undo, "long lines are never answers", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  timecalc::testing::MemoryConsole console{std::string(bytes)};
  timecalc::ConsoleInput source(timecalc::kStandardInput, console);
  InputReader reader(source, [] {});

  // Input that starts with a UTF-16 byte order mark is read as its text:
  // every line of it must still be judged safely, and the input end.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    std::size_t lines = 0;
    while (std::optional<std::string> line = reader.readInputLine()) {
      require(++lines <= bytes.size(), "more lines than bytes", *line);
      checkLine(*line);
    }
    require(!reader.readInputLine(), "a line after the end of the input", bytes);
    return 0;
  }
  // A UTF-8 byte order mark at the start is no part of the first line.
  std::size_t start = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (std::optional<std::string> line = reader.readInputLine()) {
    require(start < bytes.size(), "a line after the end of the input", *line);
    const std::size_t lineFeed = bytes.find('\n', start);
    const std::size_t end = lineFeed == std::string_view::npos ? bytes.size() : lineFeed + 1;
    require(*line == expectedLine(bytes.substr(start, end - start)), "line split", *line);
    checkLine(*line);
    start = end;
  }
  require(start == bytes.size(), "input left unread", bytes);
  require(!reader.readInputLine(), "a line after the end of the input", bytes);

  // The conversion on raw text too, not only on lines.
  require(timecalc::tryParseInt(bytes) == referenceParse(bytes), "tryParseInt", bytes);
  return 0;
}
