// The console over real descriptors: pipes, socket pairs, a pseudo-terminal,
// /dev/full, signals that interrupt the calls. What no real descriptor can
// stage is in StagedSystemTest.cpp.
#include "Console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "Failure.h"
#include "FakeSystem.h"
#include "System.h"

namespace timecalc {
namespace {

using namespace std::chrono_literals;

// A descriptor closed at the end of the test.
class Descriptor {
 public:
  // -1 stands for owning nothing, so a default-made object closes nothing when it goes away.
  explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
  // The source is left with -1, so only one of the two objects closes the descriptor.
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  // What this object held before moves into the other one and is closed when that one is
  // destroyed, not here.
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }

  [[nodiscard]] int get() const { return descriptor_; }
  // The member is set to -1 before the system call, so closing by hand and then running the
  // destructor closes once. A second close could hit a number that has since been given to another
  // descriptor.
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

// Changes only the O_NONBLOCK bit and keeps the other status flags. The helper returns void
// because ASSERT_EQ leaves the function with a bare return.
void setBlocking(int descriptor, bool blocking) {
  const int flags = ::fcntl(descriptor, F_GETFL);
  ASSERT_EQ(::fcntl(descriptor, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK), 0);
}

// Expects one write call to take the whole text, so it suits texts that fit into the pipe or
// terminal at once.
void writeText(int descriptor, std::string_view text) {
  ASSERT_EQ(::write(descriptor, text.data(), text.size()), static_cast<long>(text.size()));
}

// Everything the input gives until its end, read as the dialogue reads it.
std::string readToEnd(ConsoleInput& input) {
  std::string text;
  char chunk[4096];
  // A count of zero means the end of the input, which is what stops the loop; a failed read leaves
  // it by the exception.
  for (std::size_t count = 0; (count = input.readWaiting(chunk, sizeof chunk)) > 0;) {
    text.append(chunk, count);
  }
  return text;
}

// What the input has now, without waiting.
std::string readNow(ConsoleInput& input) {
  char chunk[4096];
  // An empty result can mean either that nothing is there yet or that the end was reached. Callers
  // ask ended() to tell the two apart.
  return {chunk, input.readNow(chunk, sizeof chunk)};
}

using testing::thrownBy;

// A text of `size` bytes that shows where a byte went missing or came twice.
std::string numberedText(std::size_t size) {
  // Counts upwards, one number a line, and cuts the last line to fit: a size of 5 builds
  // "0\n1\n2\n" and returns "0\n1\n2".
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += std::to_string(line) + '\n';
  }
  text.resize(size);
  return text;
}

TEST(ConsoleInput, ReadsAPipeToItsEnd) {
  Pipe pipe = makePipe();
  writeText(pipe.writeEnd.get(), "00000\nu\n");
  // A pipe reports its end only once no write end is open; with this one still open, readToEnd
  // would wait forever.
  pipe.writeEnd.close();
  ConsoleInput input(pipe.readEnd.get());
  EXPECT_FALSE(input.ended());
  EXPECT_EQ(readToEnd(input), "00000\nu\n");
  EXPECT_TRUE(input.ended());
}

// Ctrl-D on a terminal ends the input once; a person may type on after it.
TEST(ConsoleInput, StaysAtTheEndOnATerminal) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const Descriptor masterEnd(master);
  const Descriptor slaveEnd(slave);
  termios settings{};
  ASSERT_EQ(::tcgetattr(slave, &settings), 0);
  // The end-of-file character comes from the terminal's own settings. Typed at the start of a line
  // it makes one read return zero bytes, while "later\n" stays queued behind it. An input that did
  // not remember its end would hand out that text on the next read.
  writeText(master, std::string("12345\n") + static_cast<char>(settings.c_cc[VEOF]) + "later\n");

  ConsoleInput input(slave);
  EXPECT_EQ(readToEnd(input), "12345\n");
  EXPECT_TRUE(input.ended());
  EXPECT_EQ(readToEnd(input), "") << "read on past the end";
  EXPECT_EQ(readNow(input), "") << "read on past the end";
}

TEST(ConsoleInput, TellsWhatCanBeReadWithoutWaiting) {
  Pipe pipe = makePipe();
  ConsoleInput input(pipe.readEnd.get());
  EXPECT_EQ(readNow(input), "") << "nothing there yet";
  EXPECT_FALSE(input.ended());
  writeText(pipe.writeEnd.get(), "01234");
  EXPECT_EQ(readNow(input), "01234");
}

TEST(ConsoleInput, TellsTheEndWithoutWaiting) {
  Pipe pipe = makePipe();
  writeText(pipe.writeEnd.get(), "u\n");
  pipe.writeEnd.close();
  ConsoleInput input(pipe.readEnd.get());
  EXPECT_EQ(readNow(input), "u\n");
  // The first read took the two bytes and nothing more, so the end is not known yet. It takes a
  // further read, one that gives nothing, to find it.
  EXPECT_FALSE(input.ended());
  EXPECT_EQ(readNow(input), "");
  EXPECT_TRUE(input.ended());
}

TEST(ConsoleInput, NonBlockingWithNothingThereIsNotTheEnd) {
  Pipe pipe = makePipe();
  // With O_NONBLOCK, reading an empty pipe whose writer is still open fails with EAGAIN instead of
  // waiting. That must count neither as an error nor as the end.
  setBlocking(pipe.readEnd.get(), false);
  ConsoleInput input(pipe.readEnd.get());
  EXPECT_EQ(readNow(input), "");
  EXPECT_FALSE(input.ended());
}

// Gives an empty error code when the whole input could be read without a Failure.
std::error_code readFailure(int descriptor) {
  ConsoleInput input(descriptor);
  return thrownBy([&input] { static_cast<void>(readToEnd(input)); });
}

TEST(ConsoleInput, ThrowsTheErrorOfAFailedRead) {
  // Error codes are equal only when both value and category match, so the generic category is part
  // of what is checked. The directory below opens without trouble and fails only when read.
  EXPECT_EQ(readFailure(-1), std::error_code(EBADF, std::generic_category()));
  const Descriptor directory(::open(".", O_RDONLY | O_DIRECTORY));
  EXPECT_EQ(readFailure(directory.get()), std::error_code(EISDIR, std::generic_category()));
}

TEST(ConsoleOutput, WritesOnlyWhenFlushedOrFull) {
  Pipe pipe = makePipe();
  // Lets the read before the flush return -1 at once; on a blocking pipe it would hang the test.
  setBlocking(pipe.readEnd.get(), false);
  ConsoleOutput output(pipe.writeEnd.get());
  char got[16];
  output.write("prompt: ");
  EXPECT_EQ(::read(pipe.readEnd.get(), got, sizeof got), -1) << "written before the flush";
  output.flush();
  ASSERT_EQ(::read(pipe.readEnd.get(), got, sizeof got), 8);
  EXPECT_EQ(std::string_view(got, 8), "prompt: ");
}

// Which texts leave the output at the start of a line: in the buffer, flushed,
// or written straight out for being larger than the buffer.
TEST(ConsoleOutput, KnowsWhetherALineIsOpen) {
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
    // Nobody else reads this pipe, and a write into a full one blocks, so a thread has to empty it
    // while the large texts go out.
    std::thread drain([&] {
      char sink[4096];
      while (::read(pipe.readEnd.get(), sink, sizeof sink) > 0) {
      }
    });
    {
      ConsoleOutput output(pipe.writeEnd.get());
      for (const std::string& text : c.texts) {
        output.write(text);
      }
      if (c.flush) {
        output.flush();
      }
      // Asked before and after a flush, since handing the bytes over must not change whether a
      // line is open.
      EXPECT_EQ(output.atLineStart(), c.atLineStart);
      output.flush();
      EXPECT_EQ(output.atLineStart(), c.atLineStart) << "after the flush";
    }
    // The drain loop ends only when its read returns zero, which needs the write end closed;
    // joining first would never return.
    pipe.writeEnd.close();
    drain.join();
  }
}

// A byte put into a full buffer, and the texts around it, all arrive in order.
TEST(ConsoleOutput, KeepsEveryByteAtTheBufferBoundary) {
  Pipe pipe = makePipe();
  std::string got;
  std::thread reader([&] {
    char chunk[4096];
    for (long count = 0; (count = ::read(pipe.readEnd.get(), chunk, sizeof chunk)) > 0;) {
      got.append(chunk, static_cast<std::size_t>(count));
    }
  });
  // One byte short of the buffer's size, so that the next single byte fills it exactly and the one
  // after that has to push everything out.
  const std::string start = numberedText(kConsoleBufferBytes - 1);
  {
    ConsoleOutput output(pipe.writeEnd.get());
    output.write(start);
    output.write("a");  // fills the buffer
    output.write("b");  // finds it full
    output.write("cd");
    output.flush();
  }
  pipe.writeEnd.close();
  reader.join();
  // Compared inside EXPECT_TRUE, so a failure prints the message and not two long texts.
  EXPECT_TRUE(got == start + "abcd") << "lost or repeated at the boundary";
}

// /dev/full fails every write: each way of handing over output says so, with
// the reason.
TEST(ConsoleOutput, ReportsEveryFailedWrite) {
  const std::string large(kConsoleBufferBytes + 10, 'x');
  const std::error_code full(ENOSPC, std::generic_category());
  const Descriptor device(::open("/dev/full", O_WRONLY));
  ASSERT_GE(device.get(), 0);
  {
    ConsoleOutput output(device.get());
    // An empty error code means that nothing was thrown: the text only went into the buffer, and
    // the failure shows at the flush.
    EXPECT_EQ(thrownBy([&] { output.write("Input time: "); }), std::error_code())
        << "buffered, not yet written";
    EXPECT_EQ(thrownBy([&] { output.flush(); }), full);
  }
  {
    // Each case gets a new output, so bytes left in the buffer by one failed write cannot affect
    // the next case.
    ConsoleOutput output(device.get());
    EXPECT_EQ(thrownBy([&] { output.write(large); }), full)
        << "more than the buffer holds, straight out";
  }
  {
    ConsoleOutput output(device.get());
    output.write("x");
    EXPECT_EQ(thrownBy([&] { output.write(large); }), full)
        << "what was buffered before a large text";
  }
  {
    ConsoleOutput output(device.get());
    const std::string filling(kConsoleBufferBytes, 'x');
    // Leaves out one byte of the filling, so "x" completes the buffer without a write and "y" is
    // the first text that forces one.
    output.write(std::string_view(filling).substr(1));
    output.write("x");  // the last byte the buffer holds
    EXPECT_EQ(thrownBy([&] { output.write("y"); }), full) << "a full buffer";
  }
  EXPECT_EQ(thrownBy([&] { writeUnbuffered(device.get(), "TimeCalc: report\n"); }), full);
}

TEST(WriteUnbuffered, WritesTheWholeText) {
  Pipe pipe = makePipe();
  writeUnbuffered(pipe.writeEnd.get(), "TimeCalc: report\n");
  pipe.writeEnd.close();
  ConsoleInput input(pipe.readEnd.get());
  EXPECT_EQ(readToEnd(input), "TimeCalc: report\n");
}

// The console's facts as a child process sees them with `descriptor` as its
// standard output (closed, for -1).
ConsoleFacts factsWithOutput(int descriptor) {
  // Runs in a forked child so that the test's own standard output, where the results are reported,
  // stays as it is. The child sends the struct back through a pipe as raw bytes, which works
  // because both processes run the same program and the struct holds plain values.
  Pipe result = makePipe();
  const pid_t child = ::fork();
  if (child == 0) {
    if (descriptor < 0) {
      ::close(kStandardOutput);
    } else {
      ::dup2(descriptor, kStandardOutput);
    }
    const ConsoleFacts facts = defaultSystem().consoleFacts();
    // The exit status tells the parent whether the whole struct was sent. Leaving by _exit skips
    // the exit handlers and does not flush the output buffers copied from the parent a second
    // time.
    const bool sent = ::write(result.writeEnd.get(), &facts, sizeof facts) == sizeof facts;
    ::_exit(sent ? 0 : 1);
  }
  // With the parent's copy closed, a child that dies before writing makes the read below return
  // zero instead of blocking it.
  result.writeEnd.close();
  ConsoleFacts facts{};
  const bool received = ::read(result.readEnd.get(), &facts, sizeof facts) == sizeof facts;
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(received && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return facts;
}

TEST(ConsoleFacts, TellTerminalsAndPipesApart) {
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
    // A socket is expected to count as a pipe too, while /dev/null, a directory and a closed
    // descriptor count as neither.
    bool pipe;
  } cases[] = {
      {"terminal", slave, true, false},        {"pipe", pipe.writeEnd.get(), false, true},
      {"socket", sockets[0], false, true},     {"/dev/null", null.get(), false, false},
      {"directory", file.get(), false, false}, {"closed", -1, false, false},
  };
  for (const auto& c : cases) {
    const ConsoleFacts facts = factsWithOutput(c.descriptor);
    EXPECT_EQ(facts.outputIsTerminal, c.terminal) << c.name;
    EXPECT_EQ(facts.outputIsPipe, c.pipe) << c.name;
  }
}

// Signals arrive without SA_RESTART, one every few hundred microseconds, at
// the thread that reads or writes: its reads, waits and writes are
// interrupted over and over, and every byte must still arrive exactly once.
class Interrupted : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    struct sigaction action {};
    // The handler does nothing, but it has to exist: the default action of SIGUSR1 ends the
    // process, and an ignored signal would interrupt no call.
    action.sa_handler = [](int /*signal*/) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: calls fail with EINTR or stop short
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
    // Set before the sender starts, because the sender reads it. The test body runs on this same
    // thread, so the helper threads are not targeted, and their plain read loops need no handling
    // of EINTR.
    target_ = ::pthread_self();
    sender_ = std::thread([this] {
      while (!stop_) {
        ::pthread_kill(target_, SIGUSR1);
        std::this_thread::sleep_for(200us);
      }
    });
  }
  // The sender must be stopped and joined before the old action comes back, or a late signal could
  // meet the default action and end the process.
  void TearDown() override {
    stop_ = true;
    sender_.join();
    ::sigaction(SIGUSR1, &previous_, nullptr);
  }

  [[nodiscard]] static bool blocking() { return GetParam(); }

 private:
  struct sigaction previous_ {};
  pthread_t target_{};
  // Atomic because the test's thread sets it while the sender's loop reads it.
  std::atomic<bool> stop_ = false;
  std::thread sender_;
};

TEST_P(Interrupted, InputArrivesWhole) {
  // Sent as 20 pieces of 1000 bytes with 2 ms before each, so up to about ten signals can fall
  // into a single wait.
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
  ConsoleInput input(pipe.readEnd.get());
  std::string got;
  // A Failure is caught here so that the join below is still reached; destroying a thread that can
  // still be joined ends the whole process.
  try {
    got = readToEnd(input);
  } catch (const Failure& failure) {
    ADD_FAILURE() << "the read failed: " << failure.what();
  }
  writer.join();
  EXPECT_EQ(got, text);
}

TEST_P(Interrupted, OutputArrivesWhole) {
  const std::string text = numberedText(3 * kConsoleBufferBytes);
  Pipe pipe = makePipe();
  // A small pipe, read slowly: writes are cut short and waited on.
  ASSERT_GT(::fcntl(pipe.writeEnd.get(), F_SETPIPE_SZ, 4096), 0);
  // In non-blocking mode a full pipe refuses bytes or takes only some of them, so the output has
  // to wait and go on from where it stopped. In blocking mode a signal can cut a write short after
  // part of it went through.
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
    ConsoleOutput output(pipe.writeEnd.get());
    std::string_view rest = text;
    try {
      // Small texts that collect in the buffer, and one larger than it.
      for (const std::size_t size :
           {std::size_t{100}, std::size_t{5000}, kConsoleBufferBytes + 7}) {
        output.write(rest.substr(0, size));
        rest.remove_prefix(size);
        output.flush();
      }
      // What is left after the three sizes: with a buffer of N bytes, 3N - 100 - 5000 - (N + 7) =
      // 2N - 5107. Changing the sizes or the text's length must keep this from going below zero.
      output.write(rest);
      output.flush();
    } catch (const Failure& failure) {
      ADD_FAILURE() << "the write failed: " << failure.what();
    }
  }
  pipe.writeEnd.close();
  reader.join();
  // Checked apart from the content, so a failure shows whether bytes were lost or added, or only
  // changed.
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text) << "bytes lost or repeated";
}

// Runs each test of the fixture twice, with false for O_NONBLOCK and true for blocking; the
// function gives the two runs readable names.
INSTANTIATE_TEST_SUITE_P(BlockingAndNot, Interrupted, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return mode.param ? "Blocking" : "NonBlocking";
                         });

}  // namespace
}  // namespace timecalc
