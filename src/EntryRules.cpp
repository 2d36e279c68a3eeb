#include "EntryRules.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace timecalc {

namespace {

// Longest first, so that CR LF wins over a lone LF.
constexpr std::array<std::string_view, 8> kLineTerminators{
    "\r\n", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xC2\x85", "\n", "\r", "\v", "\f",
};

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view removeLineTerminator(std::string_view line) {
  for (const std::string_view terminator : kLineTerminators) {
    // The last byte first: it rules out all but one or two terminators cheaply.
    if (!line.empty() && line.back() == terminator.back() && line.ends_with(terminator)) {
      line.remove_suffix(terminator.size());
      break;
    }
  }
  return line;
}

bool isUndoToken(std::string_view line) { return line == "u" || line == "U"; }

std::optional<std::int32_t> tryParseInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // Magnitudes up to 2^31 are tracked, enough for the most negative value.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (const char c : text) {
    if (!isAsciiDigit(c)) {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit) {
      return std::nullopt;
    }
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

bool isValidEntry(std::string_view line) {
  if (line.size() != 5 || !tryParseInt(line)) {
    return false;
  }
  if (!std::all_of(line.begin(), line.end(), isAsciiDigit)) {
    return false;  // a sign in front would have converted
  }
  const std::optional<std::int32_t> tensOfSeconds = tryParseInt(line.substr(1, 1));
  return tensOfSeconds && *tensOfSeconds < 6;
}

EntryFields splitEntry(std::string_view validLine) {
  return {
      .min = tryParseInt(validLine.substr(0, 1)).value(),
      .sec = tryParseInt(validLine.substr(1, 2)).value(),
      .hun = tryParseInt(validLine.substr(3, 2)).value(),
  };
}

}  // namespace timecalc
