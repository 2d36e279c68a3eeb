// How an answer line is judged: as a course time typed as MSShh, as the undo
// letter, or as neither; and where a line ends. Every answer passes through
// here (the console reads it: Console.h).
#ifndef TIMECALC_ENTRYRULES_H
#define TIMECALC_ENTRYRULES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace timecalc {

// No answer that counts (a time or the undo letter) is longer than a few
// bytes: a reader may keep only this many bytes of a longer line without
// changing how it is judged, which bounds the memory an answer takes.
inline constexpr std::size_t kLongestKeptAnswer = 64;

// Removes one trailing line terminator (see readInputLine), if there is one.
[[nodiscard]] std::string_view removeLineTerminator(std::string_view line);

// True when the line is exactly "u" or "U", the only texts whose lower case
// is "u". Never fails, whatever bytes the line holds.
[[nodiscard]] bool isUndoToken(std::string_view line);

// Converts an optional '+' or '-' followed by one or more ASCII digits, and
// nothing else, to a signed 32-bit value. Anything else, including a value
// out of range, gives an empty result. Never throws.
[[nodiscard]] std::optional<std::int32_t> tryParseInt(std::string_view text);

// True when the line is a course time: exactly five ASCII digits whose second
// digit is 0 to 5 (MSShh, at most 59 seconds).
[[nodiscard]] bool isValidEntry(std::string_view line);

// The values of a line for which isValidEntry holds.
struct EntryFields {
  std::int32_t min = 0;
  std::int32_t sec = 0;
  std::int32_t hun = 0;
};

// Splits a valid entry into minutes (first digit), seconds (second and third)
// and hundredths (fourth and fifth). Must only be given a line for which
// isValidEntry holds.
[[nodiscard]] EntryFields splitEntry(std::string_view validLine);

}  // namespace timecalc

#endif  // TIMECALC_ENTRYRULES_H
