// How an answer is read from the input and judged: as a course time typed as
// MSShh, as the undo letter, or as neither. Every answer passes through here.
#ifndef TIMECALC_ENTRYRULES_H
#define TIMECALC_ENTRYRULES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Console.h"
#include "HeapBuffer.h"

namespace timecalc {

// Reads answer lines from the console's input.
//
// It takes whatever input is already available and never waits to fill a
// buffer, so it can answer one prompt at a time over a pipe. Just before it
// might have to wait for more input it calls `beforeWait`, which is where the
// caller makes sure its prompt is out. A failure to read escapes as the
// input's Failure.
class InputReader {
 public:
  // A line longer than this is kept only up to this many bytes. No answer
  // that counts (a time or the undo letter) is longer than a few bytes, so
  // the cut never changes how a line is judged; it only bounds memory.
  static constexpr std::size_t kMaxKeptLineBytes = 64;

  InputReader(ConsoleInput& source, std::function<void()> beforeWait);

  // Reads up to and including the next line feed, or to the end of the
  // input, and removes exactly one trailing line terminator: CR LF, LF, CR,
  // VT, FF, NEL (C2 85), LS (E2 80 A8) or PS (E2 80 A9). Spaces, tabs and
  // all other bytes stay. A last line without a line feed is still a line.
  //
  // What a text editor puts at the very start of a file is not part of the
  // first answer: a UTF-8 byte order mark (EF BB BF) is dropped, and input
  // that starts with a UTF-16 byte order mark (FF FE, as Windows Notepad's
  // "Unicode" and PowerShell 5's > write, or FE FF) is read as the text it
  // holds, in UTF-8; a code unit that is no character gives U+FFFD.
  //
  // Returns nothing when the input was already at its end, and again on
  // every later call; callers that treat the end as an empty answer use
  // value_or("").
  [[nodiscard]] std::optional<std::string> readInputLine();

  // True when the last line read ended with a line feed; false when the end
  // of the input ended it (on a terminal: Ctrl-D after typing it).
  [[nodiscard]] bool lastLineEndedWithLineFeed() const { return lastLineEndedWithLineFeed_; }

 private:
  enum class Encoding { NotYetKnown, Bytes, Utf16LittleEndian, Utf16BigEndian };

  // Moves what the source has available into the text to read, waiting only
  // when nothing is. False at the end of the input.
  bool refill();

  // What the source has now, or else once it has something: a count, 0 at
  // the end of the input.
  std::size_t read(char* buffer, std::size_t size);

  // Tells the encoding from the first bytes in buffer_, reading on while
  // they could still be the start of a byte order mark, and drops the mark.
  void takeByteOrderMark();

  // Adds the UTF-16 bytes to decoded_ as UTF-8, keeping half a code unit or
  // half a surrogate pair for the next bytes; with `atEnd`, what is still
  // kept is no character.
  void decodeUtf16(std::string_view bytes, bool atEnd = false);
  void appendCharacter(char32_t character);

  [[nodiscard]] bool readsUtf16() const {
    return encoding_ == Encoding::Utf16LittleEndian || encoding_ == Encoding::Utf16BigEndian;
  }

  // What the lines are read from: the bytes read, or the UTF-8 decoded.
  [[nodiscard]] const char* text() const {
    return readsUtf16() ? decoded_.data() : buffer_->data();
  }

  ConsoleInput& source_;
  std::function<void()> beforeWait_;
  // On the heap, and left uninitialised: only what a refill put there is
  // used, and the program must run under a small stack limit.
  HeapBuffer<kConsoleBufferBytes> buffer_ = makeHeapBuffer<kConsoleBufferBytes>();
  std::size_t next_ = 0;  // the first unread byte of text()
  std::size_t end_ = 0;   // one past the last
  Encoding encoding_ = Encoding::NotYetKnown;
  std::string decoded_;       // UTF-16 input, as UTF-8
  int pendingByte_ = -1;      // the first byte of a code unit, once read
  char16_t pendingHigh_ = 0;  // the first half of a surrogate pair, once read
  bool lastLineEndedWithLineFeed_ = true;
};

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
