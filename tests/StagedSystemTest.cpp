// The console over staged system calls: what no real descriptor can do on
// demand. These run wherever the unit tests run, against each platform's own
// calls for everything not staged.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "Console.h"
#include "Failure.h"
#include "FakeSystem.h"

namespace timecalc {
namespace {

using testing::thrownBy;

// Writes that take what they are given, but for the one listed: that one
// hands over the first few bytes, as many as `partOut` says, and fails.
class ScriptedWrites : public testing::SystemWrapper {
 public:
  ScriptedWrites() : SystemWrapper(defaultSystem()) {}
  void writeAll(int descriptor, std::string_view text) override {
    ++writes;
    if (writes == failing) {
      written.append(text.substr(0, partOut));
      throw writeFailure(descriptor, testing::errorOf(std::errc::io_error));
    }
    written.append(text);
  }
  int failing = 0;
  std::size_t partOut = 0;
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
  system.partOut = 3;
  system.failing = 1;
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
