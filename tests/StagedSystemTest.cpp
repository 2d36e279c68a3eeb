// The console and the results file over staged system calls: what no real
// descriptor or file can do on demand. These run wherever the unit tests run,
// against each platform's own calls for everything not staged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "Console.h"
#include "Failure.h"
#include "FakeSystem.h"
#include "TimeCalc.h"

namespace timecalc {
namespace {

using testing::thrownBy;

// A byte is buffered; flushing it must fail with `error`.
void expectFlushToFailWith(System& system, std::errc error) {
  ConsoleOutput output(kStandardOutput, system);
  output.write("x");
  EXPECT_EQ(thrownBy([&] { output.flush(); }), error);
}

// Every read or write finds nothing ready; every wait then fails.
class WaitsFail : public testing::SystemWrapper {
 public:
  Transfer read(int /*descriptor*/, char* /*buffer*/, std::size_t /*size*/) override {
    return {.count = 0, .error = notNow()};
  }
  Transfer write(int /*descriptor*/, const char* /*text*/, std::size_t /*size*/) override {
    return {.count = 0, .error = notNow()};
  }
  bool mustWait(std::error_code error) override { return error == notNow(); }
  bool hasInputNow(int /*descriptor*/) override { return true; }
  std::error_code wait(int /*descriptor*/, bool forOutput) override {
    waitedForOutput = forOutput;
    return testing::errorOf(std::errc::not_enough_memory);
  }
  std::optional<bool> waitedForOutput;

 private:
  static std::error_code notNow() {
    return testing::errorOf(std::errc::resource_unavailable_try_again);
  }
};

TEST(StagedCalls, AWriteWithoutProgressFails) {
  class NoProgress : public testing::SystemWrapper {
   public:
    Transfer write(int /*descriptor*/, const char* /*text*/, std::size_t /*size*/) override {
      return {};
    }
  } system;
  expectFlushToFailWith(system, std::errc::io_error);
}

TEST(StagedCalls, AFailedWaitForOutputFails) {
  WaitsFail system;
  expectFlushToFailWith(system, std::errc::not_enough_memory);
  EXPECT_EQ(system.waitedForOutput, true);
}

TEST(StagedCalls, AFailedWaitForInputIsThrown) {
  WaitsFail system;
  ConsoleInput input(kStandardInput, system);
  char buffer[8];
  EXPECT_EQ(input.readNow(buffer, sizeof buffer), 0U) << "nothing there is no failure";
  EXPECT_FALSE(system.waitedForOutput) << "waited without being asked to";
  EXPECT_EQ(thrownBy([&] { static_cast<void>(input.readWaiting(buffer, sizeof buffer)); }),
            std::errc::not_enough_memory);
  EXPECT_EQ(system.waitedForOutput, false);
}

// Reads and writes interrupted by a signal before they moved a byte are made
// again.
TEST(StagedCalls, InterruptedCallsAreMadeAgain) {
  class Interrupting : public testing::MemoryConsole {
   public:
    using MemoryConsole::MemoryConsole;
    Transfer read(int descriptor, char* buffer, std::size_t size) override {
      if (++readCalls % 2 == 1) {
        return {.count = 0, .error = testing::errorOf(std::errc::interrupted)};
      }
      return MemoryConsole::read(descriptor, buffer, size);
    }
    Transfer write(int descriptor, const char* text, std::size_t size) override {
      if (++writeCalls % 2 == 1) {
        return {.count = 0, .error = testing::errorOf(std::errc::interrupted)};
      }
      return MemoryConsole::write(descriptor, text, size);
    }
    int readCalls = 0;
    int writeCalls = 0;
  } system("12345\n");
  ConsoleInput input(kStandardInput, system);
  char buffer[16];
  EXPECT_EQ(input.readWaiting(buffer, sizeof buffer), 6U);
  EXPECT_EQ(input.readWaiting(buffer, sizeof buffer), 0U);
  EXPECT_TRUE(input.ended());
  writeUnbuffered(kStandardOutput, "1:23.45\n", system);
  EXPECT_EQ(system.written, "1:23.45\n");
}

// Writes that take what they are given, failing the ones listed, and the
// first one taking only a few bytes when asked to.
class ScriptedWrites : public testing::SystemWrapper {
 public:
  Transfer write(int /*descriptor*/, const char* text, std::size_t size) override {
    ++writes;
    if (writes == failing) {
      return {.count = 0, .error = testing::errorOf(std::errc::io_error)};
    }
    const std::size_t taken = writes == 1 && firstTakes ? std::min(size, *firstTakes) : size;
    written.append(text, taken);
    return {.count = taken, .error = {}};
  }
  int failing = 0;
  std::optional<std::size_t> firstTakes;
  int writes = 0;
  std::string written;
};

// A flush that fails to make room for more text is reported, even when a
// later write would succeed: the text before it is lost.
TEST(StagedCalls, AFailedFlushBeforeMoreTextIsReported) {
  const std::string filling(kConsoleBufferBytes - 4, 'x');
  const std::string large(kConsoleBufferBytes + 1, 'y');
  for (const std::string* more : {&filling, &large}) {
    ScriptedWrites system;
    system.failing = 1;
    ConsoleOutput output(kStandardOutput, system);
    output.write(filling);
    EXPECT_EQ(thrownBy([&] { output.write(*more); }), std::errc::io_error)
        << more->size() << " bytes after a failed flush";
  }
}

// What a failed write has handed over is never written again.
TEST(StagedCalls, NothingIsRepeatedAfterAFailedWrite) {
  ScriptedWrites system;
  system.firstTakes = 3;
  system.failing = 2;
  ConsoleOutput output(kStandardOutput, system);
  output.write("abcdef");
  EXPECT_EQ(thrownBy([&] { output.flush(); }), std::errc::io_error);
  output.flush();
  output.write("gh");
  output.flush();
  EXPECT_EQ(system.written, "abcgh");
}

}  // namespace
}  // namespace timecalc
