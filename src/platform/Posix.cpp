// The platform on Linux and other POSIX systems.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "Platform.h"

namespace timecalc::platform {

namespace {

// The largest count handed to one system call.
constexpr std::size_t kMaxTransfer = 1U << 30U;

bool statusOf(int descriptor, struct stat& status) { return ::fstat(descriptor, &status) == 0; }

bool isPipeMode(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }

void sleepMilliseconds(long milliseconds) {
  const timespec pause{.tv_sec = 0, .tv_nsec = milliseconds * 1'000'000};
  static_cast<void>(::nanosleep(&pause, nullptr));
}

}  // namespace

void prepareProcess() {
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
}

long read(int descriptor, char* buffer, std::size_t size) {
  return ::read(descriptor, buffer, std::min(size, kMaxTransfer));
}

long write(int descriptor, const char* text, std::size_t size) {
  return ::write(descriptor, text, std::min(size, kMaxTransfer));
}

int wait(int descriptor, bool forOutput) {
  const short events = forOutput ? POLLOUT : POLLIN;
  pollfd entry{.fd = descriptor, .events = events, .revents = 0};
  return ::poll(&entry, 1, -1) < 0 ? -1 : 0;
}

bool mustWait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool hasInputNow(int descriptor) {
  pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, 0) > 0;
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

void keepReportOnScreen(DescriptorInput& /*input*/) {}

}  // namespace timecalc::platform
