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

InputReader::InputReader(std::streambuf& source, std::function<void()> beforeWait)
    : source_(source), beforeWait_(std::move(beforeWait)) {}

std::optional<std::string> InputReader::readInputLine() {
  using Traits = std::streambuf::traits_type;
  if (ended_) {
    return std::nullopt;
  }
  std::string line;
  std::size_t length = 0;
  for (;;) {
    if (source_.in_avail() <= 0) {
      beforeWait_();
    }
    const Traits::int_type next = source_.sbumpc();
    if (Traits::eq_int_type(next, Traits::eof())) {
      ended_ = true;
      break;
    }
    const char c = Traits::to_char_type(next);
    if (length < kMaxKeptLineBytes) {
      line.push_back(c);
    }
    ++length;
    if (c == '\n') {
      break;
    }
  }
  if (length == 0) {
    return std::nullopt;
  }
  if (length > kMaxKeptLineBytes) {
    // The terminator, if any, was beyond the kept bytes; the line is far too
    // long to be an answer either way.
    return line;
  }
  line.erase(removeLineTerminator(line).size());
  return line;
}

std::string_view removeLineTerminator(std::string_view line) {
  for (const std::string_view terminator : kLineTerminators) {
    if (line.ends_with(terminator)) {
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
