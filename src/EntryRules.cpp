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

InputReader::InputReader(ConsoleInput& source, std::function<void()> beforeWait)
    : source_(source), beforeWait_(std::move(beforeWait)) {}

std::optional<std::string> InputReader::readInputLine() {
  if (ended_) {
    return std::nullopt;
  }
  std::string line;
  std::size_t length = 0;  // of the whole line, of which line keeps the start
  lastLineEndedWithLineFeed_ = false;
  for (;;) {
    if (next_ == end_ && !refill()) {
      ended_ = true;
      break;
    }
    const std::string_view unread(buffer_->data() + next_, end_ - next_);
    const std::size_t lineFeed = unread.find('\n');
    const std::string_view part =
        unread.substr(0, lineFeed == std::string_view::npos ? unread.size() : lineFeed + 1);
    if (length < kMaxKeptLineBytes) {
      line.append(part.substr(0, kMaxKeptLineBytes - length));
    }
    length += part.size();
    next_ += part.size();
    if (lineFeed != std::string_view::npos) {
      lastLineEndedWithLineFeed_ = true;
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

bool InputReader::refill() {
  next_ = 0;
  end_ = source_.readNow(buffer_->data(), kBufferBytes);
  if (end_ == 0) {
    beforeWait_();
    end_ = source_.readWaiting(buffer_->data(), kBufferBytes);
  }
  return end_ > 0;
}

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
