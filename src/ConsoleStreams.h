// Stream buffers over the process's own standard input and output, as the
// dialogue needs them from a console: whatever a parent process hands over
// (a terminal, a pipe, a file, a descriptor left non-blocking), input that has
// ended stays ended, and a wait is a wait, never a failure.
#ifndef TIMECALC_CONSOLESTREAMS_H
#define TIMECALC_CONSOLESTREAMS_H

#include <cstddef>
#include <cstdio>
#include <streambuf>
#include <string_view>

#include "HeapBuffer.h"

namespace timecalc {

// The size of each stream buffer below. The buffers live on the heap: the
// program must run under a small stack limit.
inline constexpr std::size_t kConsoleBufferBytes = 65536;
using ConsoleBuffer = HeapBuffer<kConsoleBufferBytes>;

// The system calls that the console streams and the results file make:
// platformCalls() gives the platform's own (Platform.h). A test hands over a
// fake of its own instead, with its own state, to stage what no real
// descriptor or file can: a write that makes no progress, a wait that
// fails, a close that fails.
class SystemCalls {
 public:
  SystemCalls() = default;
  SystemCalls(const SystemCalls&) = delete;
  SystemCalls& operator=(const SystemCalls&) = delete;
  virtual ~SystemCalls() = default;

  // As read(2) and write(2): a count, 0 or -1 with errno.
  virtual long read(int descriptor, char* buffer, std::size_t size) = 0;
  virtual long write(int descriptor, const char* text, std::size_t size) = 0;
  // Waits until the descriptor is ready to be read (or written): 0, or -1
  // with errno. Ready includes failed and ended; the next call says which.
  virtual int wait(int descriptor, bool forOutput) = 0;
  // As std::fclose.
  virtual int closeFile(std::FILE* file) = 0;
};

// The platform's own calls.
[[nodiscard]] SystemCalls& platformCalls();

// Reads a file descriptor, one system read per refill: a refill takes what is
// there and never waits to fill the buffer.
//
// Once a read has reported the end of the input, the input has ended for
// good: no further read is made. On a terminal, where Ctrl-D ends the input
// and a person can type on past it, nothing typed after the end is read.
//
// in_avail() tells how much can be read without waiting (it reads that much
// in, if the descriptor has something). A descriptor in non-blocking mode is
// waited on until it has input; its flags, shared with the parent, stay as
// they are. A failed read throws std::ios_base::failure carrying the error.
class DescriptorInput : public std::streambuf {
 public:
  explicit DescriptorInput(int descriptor, SystemCalls& calls = platformCalls())
      : descriptor_(descriptor), calls_(calls) {}

  // True once a read has reported the end of the input.
  [[nodiscard]] bool ended() const { return ended_; }

  // Drops what was read in but not yet taken: keys typed ahead.
  void discardBuffered() { setg(eback(), egptr(), egptr()); }

 protected:
  int_type underflow() override;
  std::streamsize showmanyc() override;

 private:
  // One read into the buffer. With `wait`, blocks until there is input or
  // the end; without, gives up at once when nothing is there. True when
  // bytes arrived.
  bool refill(bool wait);

  int descriptor_;
  SystemCalls& calls_;
  bool ended_ = false;
  // Left uninitialised: only what a read put there is used, and a program
  // that runs for a few milliseconds should not clear 64 KiB.
  ConsoleBuffer buffer_ = makeHeapBuffer<kConsoleBufferBytes>();
};

// Writes to a file descriptor through a buffer that leaves when it is full
// and on pubsync(). Every byte is written or the write fails: partial writes
// are carried on, and a descriptor in non-blocking mode is waited on until it
// takes more. A failed write gives the stream buffer's failure result (short
// count, eof or -1), with errno set by the failing call.
class DescriptorOutput : public std::streambuf {
 public:
  explicit DescriptorOutput(int descriptor, SystemCalls& calls = platformCalls());
  DescriptorOutput(const DescriptorOutput&) = delete;
  DescriptorOutput& operator=(const DescriptorOutput&) = delete;
  // Whatever is still in the buffer is dropped: flush with pubsync() first.
  ~DescriptorOutput() override = default;

  // True when nothing has been handed over yet or the last byte was a line
  // feed: the next text starts a line of its own.
  [[nodiscard]] bool atLineStart() const;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  // Writes out the buffer; false on failure.
  bool drain();

  int descriptor_;
  SystemCalls& calls_;
  char lastDrained_ = '\n';
  ConsoleBuffer buffer_;  // uninitialised, as DescriptorInput's
};

// Writes the whole text to the descriptor at once, with no buffer of its own,
// in the same way as DescriptorOutput. False, with errno set, on failure.
bool writeUnbuffered(int descriptor, std::string_view text, SystemCalls& calls = platformCalls());

}  // namespace timecalc

#endif  // TIMECALC_CONSOLESTREAMS_H
