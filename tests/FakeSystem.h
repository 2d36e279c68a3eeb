// Fakes of the system calls, for what no real descriptor or file can stage:
// each derives from the wrapper, overrides the calls it fakes and keeps its
// own state.
#ifndef TIMECALC_TESTS_FAKESYSTEM_H
#define TIMECALC_TESTS_FAKESYSTEM_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "Failure.h"
#include "System.h"

namespace timecalc::testing {

// The calls of the system it wraps, but for those that a test's fake
// overrides: fakes combine by wrapping one another.
class SystemWrapper : public System {
 public:
  explicit SystemWrapper(System& wrapped) : wrapped_(wrapped) {}

  std::optional<std::size_t> read(int descriptor, char* buffer, std::size_t size,
                                  ReadMode mode) override {
    return wrapped_.read(descriptor, buffer, size, mode);
  }
  void writeAll(int descriptor, std::string_view text) override {
    wrapped_.writeAll(descriptor, text);
  }
  void replaceFile(const char* name, std::string_view bytes) override {
    wrapped_.replaceFile(name, bytes);
  }
  void prepareProcess() override { wrapped_.prepareProcess(); }
  ConsoleFacts consoleFacts() override { return wrapped_.consoleFacts(); }
  void letReaderCatchUp() override { wrapped_.letReaderCatchUp(); }
  void dropTypedAhead() override { wrapped_.dropTypedAhead(); }

 private:
  System& wrapped_;
};

inline std::error_code errorOf(std::errc error) { return std::make_error_code(error); }

// The reason the call threw with, or nothing when it did not throw.
template <typename Call>
std::error_code thrownBy(Call call) {
  try {
    call();
  } catch (const Failure& failure) {
    return failure.code();
  }
  return {};
}

// A console in memory: standard input is read from the chunks given, one
// chunk (or what the reader's buffer takes of it) per read, and standard
// output is recorded. The results file is the real one.
//
// Made with all of its input at once, input never has to be waited for, as a
// file's. Made to trickle, nothing is ever there without waiting: a pipe
// whose writer answers one prompt at a time; `onWait` runs at each such wait.
class MemoryConsole : public SystemWrapper {
 public:
  struct Trickle {};

  explicit MemoryConsole(std::string input = {})
      : SystemWrapper(defaultSystem()), chunks_{std::move(input)} {}
  MemoryConsole(Trickle /*tag*/, std::vector<std::string> chunks, std::function<void()> onWait = {})
      : SystemWrapper(defaultSystem()),
        chunks_(std::move(chunks)),
        trickle_(true),
        onWait_(std::move(onWait)) {}

  std::string written;                 // what reached standard output
  int writes = 0;                      // writes of standard output
  int reads = 0;                       // reads of standard input that gave bytes
  bool failing = false;                // every write of standard output fails
  bool failingReads = false;           // every read of standard input fails
  std::optional<int> failAfterWrites;  // every write after this many fails
  std::optional<int> failingWrite;     // this write fails, and no other

  std::optional<std::size_t> read(int descriptor, char* buffer, std::size_t size,
                                  ReadMode mode) override {
    if (descriptor != kStandardInput) {
      return SystemWrapper::read(descriptor, buffer, size, mode);
    }
    if (failingReads) {
      throw readFailure(descriptor, errorOf(std::errc::io_error));
    }
    if (trickle_ && mode == ReadMode::kNow) {
      return std::nullopt;
    }
    if (trickle_ && onWait_) {
      onWait_();
    }
    while (next_ < chunks_.size() && chunks_[next_].size() == taken_) {
      ++next_;
      taken_ = 0;
    }
    if (next_ == chunks_.size()) {
      return 0;
    }
    const std::string_view rest = std::string_view(chunks_[next_]).substr(taken_);
    const std::size_t count = std::min(size, rest.size());
    std::memcpy(buffer, rest.data(), count);
    taken_ += count;
    ++reads;
    return count;
  }

  void writeAll(int descriptor, std::string_view text) override {
    if (descriptor != kStandardOutput) {
      SystemWrapper::writeAll(descriptor, text);
      return;
    }
    ++writes;
    if (failAfterWrites && writes > *failAfterWrites) {
      failing = true;
    }
    if (failing) {
      throw writeFailure(descriptor, errorOf(std::errc::no_space_on_device));
    }
    if (writes == failingWrite) {
      throw writeFailure(descriptor, errorOf(std::errc::io_error));
    }
    written.append(text);
  }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;   // the chunk being read
  std::size_t taken_ = 0;  // of it
  bool trickle_ = false;
  std::function<void()> onWait_;
};

}  // namespace timecalc::testing

#endif  // TIMECALC_TESTS_FAKESYSTEM_H
