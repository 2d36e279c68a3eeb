// The platform on Linux and other POSIX systems.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "CFile.h"
#include "Platform.h"

namespace timecalc {

namespace {

Transfer transferOf(long result) {
  if (result < 0) {
    return {.count = 0, .error = platform::lastError()};
  }
  return {.count = static_cast<std::size_t>(result), .error = {}};
}

bool statusOf(int descriptor, struct stat& status) { return ::fstat(descriptor, &status) == 0; }

bool isPipeMode(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }

void sleepMilliseconds(long milliseconds) {
  const timespec pause{.tv_sec = 0, .tv_nsec = milliseconds * 1'000'000};
  static_cast<void>(::nanosleep(&pause, nullptr));
}

class PosixSystem final : public platform::CFileSystem {
 public:
  Transfer read(int descriptor, char* buffer, std::size_t size) override {
    return transferOf(::read(descriptor, buffer, std::min(size, kMaxTransfer)));
  }

  Transfer write(int descriptor, const char* text, std::size_t size) override {
    return transferOf(::write(descriptor, text, std::min(size, kMaxTransfer)));
  }

  std::error_code wait(int descriptor, bool forOutput) override {
    const short events = forOutput ? POLLOUT : POLLIN;
    pollfd entry{.fd = descriptor, .events = events, .revents = 0};
    return ::poll(&entry, 1, -1) < 0 ? platform::lastError() : std::error_code();
  }

  bool mustWait(std::error_code error) override {
    return error == std::errc::resource_unavailable_try_again ||
           error == std::errc::operation_would_block;
  }

  bool hasInputNow(int descriptor) override {
    pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) > 0;
  }
};

}  // namespace

System& defaultSystem() {
  static PosixSystem system;
  return system;
}

namespace platform {

void prepareProcess() {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

bool isTerminal(int descriptor) { return ::isatty(descriptor) != 0; }

bool isPipe(int descriptor) {
  struct stat status {};
  return statusOf(descriptor, status) && isPipeMode(status.st_mode);
}

bool isSameFile(int descriptor, int other) {
  struct stat first {};
  struct stat second {};
  return statusOf(descriptor, first) && statusOf(other, second) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

void letReaderCatchUp(int descriptor) {
  struct stat status {};
  if (!statusOf(descriptor, status) || !isPipeMode(status.st_mode)) {
    return;
  }
  // How much of what was written the reader has not taken yet: of a pipe,
  // what it holds; of a socket, what is still on its way out.
  const unsigned long request = S_ISFIFO(status.st_mode) ? FIONREAD : TIOCOUTQ;
  constexpr long kStepMilliseconds = 5;
  constexpr int kMostSteps = 80;  // 400 ms
  for (int step = 0; step < kMostSteps; ++step) {
    int unread = 0;
    if (::ioctl(descriptor, request, &unread) != 0 || unread <= 0) {
      break;
    }
    sleepMilliseconds(kStepMilliseconds);
  }
  // The reader has taken the text; now it writes it on (to the terminal).
  constexpr long kPassOnMilliseconds = 50;
  sleepMilliseconds(kPassOnMilliseconds);
}

bool endOfInputEndsLine(int /*descriptor*/) { return false; }

bool windowClosesAtExit() { return false; }

void dropTypedAhead() {}

}  // namespace platform
}  // namespace timecalc
