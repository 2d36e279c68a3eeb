// Stream buffers that let tests watch how the program uses its console.
#ifndef TIMECALC_TESTS_TESTSTREAMS_H
#define TIMECALC_TESTS_TESTSTREAMS_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "ConsoleStreams.h"

namespace timecalc::testing {

// The platform's own system calls, but for those that a test's fake
// overrides; the fake keeps its own state.
class SystemCallsWrapper : public SystemCalls {
 public:
  long read(int descriptor, char* buffer, std::size_t size) override {
    return platformCalls().read(descriptor, buffer, size);
  }
  long write(int descriptor, const char* text, std::size_t size) override {
    return platformCalls().write(descriptor, text, size);
  }
  int wait(int descriptor, bool forOutput) override {
    return platformCalls().wait(descriptor, forOutput);
  }
  int closeFile(std::FILE* file) override { return platformCalls().closeFile(file); }
};

// Input handed out one chunk per refill, never claiming that more is
// available: a pipe whose writer answers one prompt at a time. `onRefill`
// runs whenever the reader has to wait for the next chunk.
class TrickleInput : public std::streambuf {
 public:
  explicit TrickleInput(std::vector<std::string> chunks, std::function<void()> onRefill = {})
      : chunks_(std::move(chunks)), onRefill_(std::move(onRefill)) {}

  int refills = 0;

 protected:
  int_type underflow() override {
    if (onRefill_) {
      onRefill_();
    }
    if (next_ == chunks_.size()) {
      return traits_type::eof();
    }
    ++refills;
    std::string& chunk = chunks_[next_++];
    setg(chunk.data(), chunk.data(), chunk.data() + chunk.size());
    return traits_type::to_int_type(chunk.front());
  }
  std::streamsize showmanyc() override { return 0; }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  std::function<void()> onRefill_;
};

// Output that keeps what was written apart from what was flushed, and can be
// made to fail like a full device, from some flush on, like a reader that
// went away, or in one write only.
class RecordingOutput : public std::streambuf {
 public:
  std::string flushed;
  std::string pending;
  int flushes = 0;
  bool failing = false;
  std::optional<int> failAfterFlushes;  // every flush after this many fails
  int writes = 0;                       // calls of sputn
  std::optional<int> failingWrite;      // this call of sputn fails, and no other

 protected:
  int_type overflow(int_type c) override {
    if (failing || traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::eof();
    }
    pending += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (failing || ++writes == failingWrite) {
      return 0;
    }
    pending.append(text, static_cast<std::size_t>(count));
    return count;
  }
  int sync() override {
    ++flushes;
    if (failAfterFlushes && flushes > *failAfterFlushes) {
      failing = true;
    }
    if (failing) {
      return -1;
    }
    flushed += pending;
    pending.clear();
    return 0;
  }
};

}  // namespace timecalc::testing

#endif  // TIMECALC_TESTS_TESTSTREAMS_H
