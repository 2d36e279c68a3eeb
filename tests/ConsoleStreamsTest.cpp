// The console streams over real descriptors (pipes, socket pairs, a
// pseudo-terminal, /dev/full, signals that interrupt the calls), and over
// replaced system calls only where no real descriptor can stage the fault.
#include "ConsoleStreams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <ios>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Platform.h"
#include "TestStreams.h"

namespace timecalc {
namespace {

using namespace std::chrono_literals;

// A descriptor closed at the end of the test.
class Descriptor {
 public:
  explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }

  [[nodiscard]] int get() const { return descriptor_; }
  void close() {
    if (descriptor_ >= 0) {
      ::close(std::exchange(descriptor_, -1));
    }
  }

 private:
  int descriptor_;
};

struct Pipe {
  Descriptor readEnd;
  Descriptor writeEnd;
};

Pipe makePipe() {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  return {Descriptor(ends[0]), Descriptor(ends[1])};
}

void setBlocking(int descriptor, bool blocking) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  ASSERT_EQ(::fcntl(descriptor, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK), 0);
}

void writeText(int descriptor, std::string_view text) {
  ASSERT_EQ(::write(descriptor, text.data(), text.size()), static_cast<long>(text.size()));
}

// Everything the stream buffer gives until the end of its input.
std::string readToEnd(std::streambuf& input) {
  std::string text;
  for (auto c = input.sbumpc(); c != std::streambuf::traits_type::eof(); c = input.sbumpc()) {
    text += std::streambuf::traits_type::to_char_type(c);
  }
  return text;
}

// A text of `size` bytes that shows where a byte went missing or came twice.
std::string numberedText(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += std::to_string(line) + '\n';
  }
  text.resize(size);
  return text;
}

TEST(DescriptorInput, ReadsAPipeToItsEnd) {
  Pipe pipe = makePipe();
  writeText(pipe.writeEnd.get(), "00000\nu\n");
  pipe.writeEnd.close();
  DescriptorInput input(pipe.readEnd.get());
  EXPECT_FALSE(input.ended());
  EXPECT_EQ(readToEnd(input), "00000\nu\n");
  EXPECT_TRUE(input.ended());
}

// Ctrl-D on a terminal ends the input once; a person may type on after it.
TEST(DescriptorInput, StaysAtTheEndOnATerminal) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const Descriptor masterEnd(master);
  const Descriptor slaveEnd(slave);
  termios settings{};
  ASSERT_EQ(::tcgetattr(slave, &settings), 0);
  writeText(master, std::string("12345\n") + static_cast<char>(settings.c_cc[VEOF]) + "later\n");

  DescriptorInput input(slave);
  EXPECT_EQ(readToEnd(input), "12345\n");
  EXPECT_TRUE(input.ended());
  EXPECT_EQ(input.sgetc(), std::streambuf::traits_type::eof()) << "read on past the end";
  EXPECT_EQ(input.in_avail(), -1);
}

TEST(DescriptorInput, TellsWhatCanBeReadWithoutWaiting) {
  Pipe pipe = makePipe();
  DescriptorInput input(pipe.readEnd.get());
  EXPECT_EQ(input.in_avail(), 0) << "nothing there yet";
  writeText(pipe.writeEnd.get(), "01234");
  EXPECT_EQ(input.in_avail(), 5);
}

TEST(DescriptorInput, TellsTheEndWithoutWaiting) {
  Pipe pipe = makePipe();
  writeText(pipe.writeEnd.get(), "u\n");
  pipe.writeEnd.close();
  DescriptorInput input(pipe.readEnd.get());
  EXPECT_EQ(input.in_avail(), 2);
  EXPECT_EQ(input.sbumpc(), 'u');
  EXPECT_EQ(input.sbumpc(), '\n');
  EXPECT_EQ(input.in_avail(), -1);
  EXPECT_TRUE(input.ended());
}

TEST(DescriptorInput, NonBlockingWithNothingThereIsNotTheEnd) {
  Pipe pipe = makePipe();
  setBlocking(pipe.readEnd.get(), false);
  DescriptorInput input(pipe.readEnd.get());
  EXPECT_EQ(input.in_avail(), 0);
  EXPECT_FALSE(input.ended());
}

std::error_code readFailure(int descriptor, SystemCalls& calls = platformCalls()) {
  DescriptorInput input(descriptor, calls);
  try {
    static_cast<void>(input.sgetc());
  } catch (const std::ios_base::failure& failure) {
    return failure.code();
  }
  return {};
}

TEST(DescriptorInput, ThrowsTheErrorOfAFailedRead) {
  EXPECT_EQ(readFailure(-1), std::error_code(EBADF, std::generic_category()));
  const Descriptor directory(::open(".", O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(readFailure(directory.get()), std::error_code(EISDIR, std::generic_category()));
}

TEST(DescriptorOutput, WritesOnlyWhenFlushedOrFull) {
  Pipe pipe = makePipe();
  setBlocking(pipe.readEnd.get(), false);
  DescriptorOutput output(pipe.writeEnd.get());
  char got[16];
  ASSERT_EQ(output.sputn("prompt: ", 8), 8);
  EXPECT_EQ(::read(pipe.readEnd.get(), got, sizeof got), -1) << "written before the flush";
  ASSERT_EQ(output.pubsync(), 0);
  ASSERT_EQ(::read(pipe.readEnd.get(), got, sizeof got), 8);
  EXPECT_EQ(std::string_view(got, 8), "prompt: ");
}

// Which texts leave the output at the start of a line: in the buffer, flushed,
// or written straight out for being larger than the buffer.
TEST(DescriptorOutput, KnowsWhetherALineIsOpen) {
  const std::string large(kConsoleBufferBytes, 'x');
  const struct {
    std::string_view name;
    std::vector<std::string> texts;
    bool flush;
    bool atLineStart;
  } cases[] = {
      {"nothing yet", {}, false, true},
      {"a prompt, buffered", {"Input time: "}, false, false},
      {"a prompt, flushed", {"Input time: "}, true, false},
      {"a line, buffered", {"0:00.00\n"}, false, true},
      {"a line, flushed", {"Input time: ", "0:00.00\n"}, true, true},
      {"a large text without a line feed", {"\n", large}, false, false},
      {"a large text ending a line", {"x", large + '\n'}, false, true},
      {"a line after a large text", {large, "\n"}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe = makePipe();
    std::thread drain([&] {
      char sink[4096];
      while (::read(pipe.readEnd.get(), sink, sizeof sink) > 0) {
      }
    });
    {
      DescriptorOutput output(pipe.writeEnd.get());
      for (const std::string& text : c.texts) {
        ASSERT_EQ(output.sputn(text.data(), static_cast<std::streamsize>(text.size())),
                  static_cast<std::streamsize>(text.size()));
      }
      if (c.flush) {
        ASSERT_EQ(output.pubsync(), 0);
      }
      EXPECT_EQ(output.atLineStart(), c.atLineStart);
      ASSERT_EQ(output.pubsync(), 0);
      EXPECT_EQ(output.atLineStart(), c.atLineStart) << "after the flush";
    }
    pipe.writeEnd.close();
    drain.join();
  }
}

// A byte put into a full buffer, and the texts around it, all arrive in order.
TEST(DescriptorOutput, KeepsEveryByteAtTheBufferBoundary) {
  Pipe pipe = makePipe();
  std::string got;
  std::thread reader([&] {
    char chunk[4096];
    for (long count = 0; (count = ::read(pipe.readEnd.get(), chunk, sizeof chunk)) > 0;) {
      got.append(chunk, static_cast<std::size_t>(count));
    }
  });
  const std::string start = numberedText(kConsoleBufferBytes - 1);
  {
    DescriptorOutput output(pipe.writeEnd.get());
    EXPECT_EQ(output.sputn(start.data(), static_cast<std::streamsize>(start.size())),
              static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(output.sputc('a'), 'a');  // fills the buffer
    EXPECT_EQ(output.sputc('b'), 'b');  // finds it full
    EXPECT_EQ(output.sputn("cd", 2), 2);
    EXPECT_EQ(output.pubsync(), 0);
  }
  pipe.writeEnd.close();
  reader.join();
  EXPECT_TRUE(got == start + "abcd") << "lost or repeated at the boundary";
}

// /dev/full fails every write: each way of handing over output says so, with
// the reason in errno.
TEST(DescriptorOutput, ReportsEveryFailedWrite) {
  const std::string large(kConsoleBufferBytes + 10, 'x');
  const Descriptor full(::open("/dev/full", O_WRONLY));
  ASSERT_GE(full.get(), 0);
  {
    DescriptorOutput output(full.get());
    errno = 0;
    EXPECT_EQ(output.sputn("Input time: ", 12), 12) << "buffered, not yet written";
    EXPECT_EQ(output.pubsync(), -1);
    EXPECT_EQ(errno, ENOSPC);
  }
  {
    DescriptorOutput output(full.get());
    errno = 0;
    EXPECT_EQ(output.sputn(large.data(), static_cast<std::streamsize>(large.size())), 0)
        << "more than the buffer holds, straight out";
    EXPECT_EQ(errno, ENOSPC);
  }
  {
    DescriptorOutput output(full.get());
    EXPECT_EQ(output.sputn("x", 1), 1);
    errno = 0;
    EXPECT_EQ(output.sputn(large.data(), static_cast<std::streamsize>(large.size())), 0)
        << "what was buffered before a large text";
    EXPECT_EQ(errno, ENOSPC);
  }
  {
    DescriptorOutput output(full.get());
    const std::string filling(kConsoleBufferBytes, 'x');
    EXPECT_EQ(output.sputn(filling.data(), static_cast<std::streamsize>(filling.size()) - 1),
              static_cast<std::streamsize>(filling.size()) - 1);
    EXPECT_EQ(output.sputc('x'), 'x') << "the last byte the buffer holds";
    errno = 0;
    EXPECT_EQ(output.sputc('y'), std::streambuf::traits_type::eof()) << "a full buffer";
    EXPECT_EQ(errno, ENOSPC);
  }
  errno = 0;
  EXPECT_FALSE(writeUnbuffered(full.get(), "TimeCalc: report\n"));
  EXPECT_EQ(errno, ENOSPC);
}

TEST(WriteUnbuffered, WritesTheWholeText) {
  Pipe pipe = makePipe();
  ASSERT_TRUE(writeUnbuffered(pipe.writeEnd.get(), "TimeCalc: report\n"));
  pipe.writeEnd.close();
  DescriptorInput input(pipe.readEnd.get());
  EXPECT_EQ(readToEnd(input), "TimeCalc: report\n");
}

TEST(DescriptorKind, TellsTerminalsAndPipesApart) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const Descriptor masterEnd(master);
  const Descriptor slaveEnd(slave);
  Pipe pipe = makePipe();
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const Descriptor socketEnd(sockets[0]);
  const Descriptor otherSocketEnd(sockets[1]);
  const Descriptor null(::open("/dev/null", O_WRONLY));
  const Descriptor file(::open(".", O_RDONLY | O_DIRECTORY));

  const struct {
    std::string_view name;
    int descriptor;
    bool terminal;
    bool pipe;
  } cases[] = {
      {"terminal", slave, true, false},        {"pipe", pipe.writeEnd.get(), false, true},
      {"socket", sockets[0], false, true},     {"/dev/null", null.get(), false, false},
      {"directory", file.get(), false, false}, {"closed", -1, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::isTerminal(c.descriptor), c.terminal) << c.name;
    EXPECT_EQ(platform::isPipe(c.descriptor), c.pipe) << c.name;
  }
}

// Signals arrive without SA_RESTART, one every few hundred microseconds, at
// the thread that reads or writes: its reads, waits and writes are
// interrupted over and over, and every byte must still arrive exactly once.
class Interrupted : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = [](int /*signal*/) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: calls fail with EINTR or stop short
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
    target_ = ::pthread_self();
    sender_ = std::thread([this] {
      while (!stop_) {
        ::pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(200us);
      }
    });
  }
  void TearDown() override {
    stop_ = true;
    sender_.join();
    ::sigaction(SIGUSR1, &previous_, nullptr);
  }

  [[nodiscard]] static bool blocking() { return GetParam(); }

 private:
  struct sigaction previous_ {};
  pthread_t target_{};
  std::atomic<bool> stop_ = false;
  std::thread sender_;
};

TEST_P(Interrupted, InputArrivesWhole) {
  const std::string text = numberedText(20000);
  Pipe pipe = makePipe();
  setBlocking(pipe.readEnd.get(), blocking());
  std::thread writer([&] {
    // In small pieces with pauses: the reader waits for each.
    for (std::size_t at = 0; at < text.size(); at += 1000) {
      std::this_thread::sleep_for(2ms);
      writeText(pipe.writeEnd.get(), std::string_view(text).substr(at, 1000));
    }
    pipe.writeEnd.close();
  });
  DescriptorInput input(pipe.readEnd.get());
  std::string got;
  try {
    got = readToEnd(input);
  } catch (const std::ios_base::failure& failure) {
    ADD_FAILURE() << "the read failed: " << failure.code().message();
  }
  writer.join();
  EXPECT_EQ(got, text);
}

TEST_P(Interrupted, OutputArrivesWhole) {
  const std::string text = numberedText(3 * kConsoleBufferBytes);
  Pipe pipe = makePipe();
  // A small pipe, read slowly: writes are cut short and waited on.
  ASSERT_GT(::fcntl(pipe.writeEnd.get(), F_SETPIPE_SZ, 4096), 0);
  setBlocking(pipe.writeEnd.get(), blocking());
  std::string got;
  std::thread reader([&] {
    char chunk[1500];
    for (long count = 0; (count = ::read(pipe.readEnd.get(), chunk, sizeof chunk)) > 0;) {
      got.append(chunk, static_cast<std::size_t>(count));
      std::this_thread::sleep_for(20us);
    }
  });
  {
    DescriptorOutput output(pipe.writeEnd.get());
    std::string_view rest = text;
    // Small texts that collect in the buffer, and one larger than it.
    for (const std::size_t size : {std::size_t{100}, std::size_t{5000}, kConsoleBufferBytes + 7}) {
      EXPECT_EQ(output.sputn(rest.data(), static_cast<std::streamsize>(size)),
                static_cast<std::streamsize>(size));
      rest.remove_prefix(size);
      EXPECT_EQ(output.pubsync(), 0);
    }
    EXPECT_EQ(output.sputn(rest.data(), static_cast<std::streamsize>(rest.size())),
              static_cast<std::streamsize>(rest.size()));
    EXPECT_EQ(output.pubsync(), 0);
  }
  pipe.writeEnd.close();
  reader.join();
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text) << "bytes lost or repeated";
}

INSTANTIATE_TEST_SUITE_P(BlockingAndNot, Interrupted, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return mode.param ? "Blocking" : "NonBlocking";
                         });

// What no real descriptor does, staged with fakes of the system calls.

// A byte is buffered; flushing it must fail with `error` in errno.
void expectFlushToFailWith(SystemCalls& calls, int error) {
  DescriptorOutput output(1, calls);
  EXPECT_EQ(output.sputn("x", 1), 1);
  errno = 0;
  EXPECT_EQ(output.pubsync(), -1);
  EXPECT_EQ(errno, error);
}

// Every read or write finds nothing ready; every wait then fails.
class WaitsFail : public testing::SystemCallsWrapper {
 public:
  long read(int /*descriptor*/, char* /*buffer*/, std::size_t /*size*/) override {
    errno = EAGAIN;
    return -1;
  }
  long write(int /*descriptor*/, const char* /*text*/, std::size_t /*size*/) override {
    errno = EAGAIN;
    return -1;
  }
  int wait(int /*descriptor*/, bool forOutput) override {
    waitedForOutput = forOutput;
    errno = ENOMEM;
    return -1;
  }
  std::optional<bool> waitedForOutput;
};

TEST(StagedCalls, AWriteWithoutProgressFails) {
  class NoProgress : public testing::SystemCallsWrapper {
   public:
    long write(int /*descriptor*/, const char* /*text*/, std::size_t /*size*/) override {
      return 0;
    }
  } calls;
  expectFlushToFailWith(calls, EIO);
}

TEST(StagedCalls, AFailedWaitForOutputFails) {
  WaitsFail calls;
  expectFlushToFailWith(calls, ENOMEM);
  EXPECT_EQ(calls.waitedForOutput, true);
}

TEST(StagedCalls, AFailedWaitForInputIsThrown) {
  WaitsFail calls;
  EXPECT_EQ(readFailure(0, calls), std::error_code(ENOMEM, std::generic_category()));
  EXPECT_EQ(calls.waitedForOutput, false);
}

// Writes that take what they are given, failing the ones listed, and the
// first one taking only a few bytes when asked to.
class ScriptedWrites : public testing::SystemCallsWrapper {
 public:
  long write(int /*descriptor*/, const char* text, std::size_t size) override {
    ++writes;
    if (writes == failing) {
      errno = EIO;
      return -1;
    }
    const std::size_t taken = writes == 1 && firstTakes ? std::min(size, *firstTakes) : size;
    written.append(text, taken);
    return static_cast<long>(taken);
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
    ScriptedWrites calls;
    calls.failing = 1;
    DescriptorOutput output(1, calls);
    EXPECT_EQ(output.sputn(filling.data(), static_cast<std::streamsize>(filling.size())),
              static_cast<std::streamsize>(filling.size()));
    errno = 0;
    EXPECT_EQ(output.sputn(more->data(), static_cast<std::streamsize>(more->size())), 0)
        << more->size() << " bytes after a failed flush";
    EXPECT_EQ(errno, EIO);
  }
}

// What a failed write has handed over is never written again.
TEST(StagedCalls, NothingIsRepeatedAfterAFailedWrite) {
  ScriptedWrites calls;
  calls.firstTakes = 3;
  calls.failing = 2;
  DescriptorOutput output(1, calls);
  EXPECT_EQ(output.sputn("abcdef", 6), 6);
  EXPECT_EQ(output.pubsync(), -1);
  EXPECT_EQ(output.pubsync(), 0);
  EXPECT_EQ(output.sputn("gh", 2), 2);
  EXPECT_EQ(output.pubsync(), 0);
  EXPECT_EQ(calls.written, "abcgh");
}

}  // namespace
}  // namespace timecalc
