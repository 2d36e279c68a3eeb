// The console the dialogue runs on: its standard input, read as it arrives
// and line by line, its standard output, written in blocks, and the loop
// that runs the dialogue on them. Whatever a parent process hands over (a
// terminal, a pipe, a file, a descriptor left non-blocking), input that has
// ended stays ended, and a wait is a wait, never a failure. Every failure is
// thrown as a Failure at the call that failed.
#ifndef TIMECALC_CONSOLE_H
#define TIMECALC_CONSOLE_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "EntryRules.h"
#include "HeapBuffer.h"
#include "System.h"

namespace timecalc {

// Reads a descriptor, one system read at a time, straight into the caller's
// buffer (System::read).
//
// Once a read has reported the end of the input, the input has ended for
// good: no further read is made. On a terminal, where Ctrl-D ends the input
// and a person can type on past it, nothing typed after the end is read.
class ConsoleInput {
 public:
  explicit ConsoleInput(int descriptor, System& system = defaultSystem());

  // What is there now, without waiting: a count, or 0 when nothing is there
  // yet or the input has ended (ended() says which).
  [[nodiscard]] std::size_t readNow(char* buffer, std::size_t size) {
    return read(buffer, size, ReadMode::kNow);
  }

  // Whatever arrives first, waiting for it: a count, or 0 at the end of the
  // input.
  [[nodiscard]] std::size_t readWaiting(char* buffer, std::size_t size) {
    return read(buffer, size, ReadMode::kWaiting);
  }

  // True once a read has reported the end of the input.
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  std::size_t read(char* buffer, std::size_t size, ReadMode mode);

  int descriptor_;
  System& system_;
  bool ended_ = false;
};

// The size of the console's buffers: the output's, and the one its input is
// read into. They live on the heap: the program must run under a small stack
// limit.
inline constexpr std::size_t kConsoleBufferBytes = 65536;

// Writes to a descriptor through a buffer that leaves when it is full and on
// flush(). Every byte is written or the write throws (System::writeAll);
// what the buffer held is then dropped, never written twice.
class ConsoleOutput {
 public:
  explicit ConsoleOutput(int descriptor, System& system = defaultSystem());

  // Whatever is still in the buffer is dropped: flush first.
  ~ConsoleOutput() = default;
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  void write(std::string_view text);
  void flush();

  // True when nothing has been handed over yet or the last byte was a line
  // feed: the next text starts a line of its own.
  [[nodiscard]] bool atLineStart() const;

 private:
  int descriptor_;
  System& system_;
  char lastFlushed_ = '\n';
  std::size_t buffered_ = 0;
  // Left uninitialised: only what a write put there is used, and a program
  // that runs for a few milliseconds should not clear 64 KiB.
  HeapBuffer<kConsoleBufferBytes> buffer_ = makeHeapBuffer<kConsoleBufferBytes>();
};

// Reads answer lines from the console's input.
//
// It takes whatever input is already available and never waits to fill a
// buffer, so it can answer one prompt at a time over a pipe. Just before it
// might have to wait for more input it calls `beforeWait`, which is where the
// caller makes sure its prompt is out. A failure to read escapes as the
// input's Failure.
class InputReader {
 public:
  // A line longer than this is kept only up to this many bytes: the cut
  // never changes how a line is judged (EntryRules.h).
  static constexpr std::size_t kMaxKeptLineBytes = kLongestKeptAnswer;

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

// Writes the whole text to the descriptor at once, with no buffer of its own,
// in the same way as ConsoleOutput, and throws as it does.
void writeUnbuffered(int descriptor, std::string_view text, System& system = defaultSystem());

// How the dialogue meets the console it runs on.
struct DialogueOptions {
  // What is typed shows on the output's screen, as on a terminal: an answer
  // that arrived without a line end then leaves the cursor after it, and the
  // reply starts a line of its own.
  bool typedOnOutput = false;
  // The system calls that keep the results file.
  System* system = &defaultSystem();
};

// Runs one whole dialogue (TimeCalc.h) on the console: answers are read from
// `input`, every message goes to `output`, and the results file is saved in
// the current directory. Output is flushed as soon as the opening is shown,
// before each wait for input, before each save of the results file, and at
// the end.
//
// Throws a Failure, with a message for the player, when the dialogue cannot
// go on: the input ends while a course time is still missing, reading the
// input or writing the output fails, or the results file cannot be saved
// (the dialogue's words for that save, then the system's reason). What was
// shown and saved before stays as it is.
void runDialogue(ConsoleInput& input, ConsoleOutput& output, const DialogueOptions& options = {});

}  // namespace timecalc

#endif  // TIMECALC_CONSOLE_H
