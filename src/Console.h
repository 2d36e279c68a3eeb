// The console the dialogue runs on: its standard input, read as it arrives,
// and its standard output, written in blocks. Whatever a parent process hands
// over (a terminal, a pipe, a file, a descriptor left non-blocking), input
// that has ended stays ended, and a wait is a wait, never a failure. Every
// failure is thrown as a Failure at the call that failed.
#ifndef TIMECALC_CONSOLE_H
#define TIMECALC_CONSOLE_H

#include <cstddef>
#include <string>
#include <string_view>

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

// Writes the whole text to the descriptor at once, with no buffer of its own,
// in the same way as ConsoleOutput, and throws as it does.
void writeUnbuffered(int descriptor, std::string_view text, System& system = defaultSystem());

}  // namespace timecalc

#endif  // TIMECALC_CONSOLE_H
