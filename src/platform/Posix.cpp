// The platform on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "Failure.h"
#include "System.h"

namespace timecalc {

namespace {

// The reason the call just made gave in errno: read it right after the call.
std::error_code lastError() { return {errno, std::generic_category()}; }

// True when the error of a read or a write means "not now" (a descriptor in
// non-blocking mode) rather than a failure.
bool mustWait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Waits until the descriptor can be read (or written), or has failed or
// ended: the next call says which. The wait's own failure, or nothing.
std::error_code waitUntilReady(int descriptor, short events) {
  pollfd entry{.fd = descriptor, .events = events, .revents = 0};
  while (::poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) {
      return lastError();
    }
  }
  return {};
}

bool hasInputNow(int descriptor) {
  pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, 0) > 0;
}

// Writes every byte, carrying on after partial writes and interruptions, and
// waiting while a descriptor in non-blocking mode is full. The failure's
// reason, or nothing.
std::error_code writeEvery(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), std::min(text.size(), kMaxTransfer));
    if (written > 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == 0) {
      // No progress and no reason: never wait for it.
      return std::make_error_code(std::errc::io_error);
    }
    if (errno == EINTR) {
      continue;
    }
    if (!mustWait(errno)) {
      return lastError();
    }
    if (const std::error_code error = waitUntilReady(descriptor, POLLOUT)) {
      return error;
    }
  }
  return {};
}

bool statusOf(int descriptor, struct stat& status) { return ::fstat(descriptor, &status) == 0; }

bool isPipeMode(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode); }

void sleepMilliseconds(long milliseconds) {
  const timespec pause{.tv_sec = 0, .tv_nsec = milliseconds * 1'000'000};
  static_cast<void>(::nanosleep(&pause, nullptr));
}

// A save of the results file under way: the new file beside the old one,
// removed again unless the save went through.
class Save {
 public:
  explicit Save(const char* name) : name_(name) {}
  Save(const Save&) = delete;
  Save& operator=(const Save&) = delete;
  ~Save() {
    if (descriptor_ >= 0) {
      static_cast<void>(::close(descriptor_));
    }
    if (!newPath_.empty()) {
      static_cast<void>(::unlink(newPath_.c_str()));
    }
  }

  void replace(std::string_view bytes) {
    const std::string path = fileToReplace();
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
      fail(lastError());
    }
    if (exists) {
      if (S_ISDIR(existing.st_mode)) {
        fail(std::make_error_code(std::errc::is_a_directory));
      }
      if (!S_ISREG(existing.st_mode)) {
        fail(std::string("not a regular file"));
      }
      // A file the player may not write stays as it is, although its folder
      // would let it be replaced.
      if (::access(path.c_str(), W_OK) != 0) {
        fail(lastError());
      }
    }
    create(path);
    if (exists) {
      // The new file keeps the old one's permissions, as a file rewritten in
      // place would.
      if (::fchmod(descriptor_, existing.st_mode & 07777) != 0) {
        fail(lastError());
      }
      // Its owner too, where the program may give it (as root); otherwise the
      // new file is the player's own, as the old one was.
      [[maybe_unused]] const int ownerGiven =
          ::fchown(descriptor_, existing.st_uid, existing.st_gid);
    }
    write(bytes);
    if (::fsync(descriptor_) != 0) {
      fail(lastError());
    }
    if (::close(std::exchange(descriptor_, -1)) != 0) {
      fail(lastError());
    }
    if (::rename(newPath_.c_str(), path.c_str()) != 0) {
      fail(lastError());
    }
    newPath_.clear();
    syncFolderOf(path);
  }

 private:
  template <typename Reason>
  [[noreturn]] void fail(Reason reason) const {
    throw saveFailure(name_, reason);
  }

  // The name, or where a symbolic link of that name leads, link after link.
  [[nodiscard]] std::string fileToReplace() const {
    std::string path = name_;
    constexpr int kMostLinks = 40;  // as Linux follows them
    for (int links = 0; links < kMostLinks; ++links) {
      struct stat status {};
      if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        return path;
      }
      std::string target(PATH_MAX, '\0');
      const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0) {
        fail(lastError());
      }
      target.resize(static_cast<std::size_t>(length));
      if (!target.starts_with('/')) {
        target.insert(0, folderOf(path));
      }
      path = std::move(target);
    }
    fail(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  }

  // The folder part of a path, with its slash: empty for a plain name.
  static std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  }

  // Creates the new file in the folder of `path`, under a name of its own.
  void create(const std::string& path) {
    const std::string stem = folderOf(path) + '.' + path.substr(folderOf(path).size()) + '.' +
                             std::to_string(::getpid()) + '-';
    for (int attempt = 0;; ++attempt) {
      std::string candidate = stem + std::to_string(attempt) + ".tmp";
      // Read and write for all, less the umask, as a new file opened with
      // fopen.
      descriptor_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor_ >= 0) {
        newPath_ = std::move(candidate);
        return;
      }
      if (errno != EEXIST) {
        fail(lastError());
      }
    }
  }

  void write(std::string_view bytes) {
    if (const std::error_code error = writeEvery(descriptor_, bytes)) {
      fail(error);
    }
  }

  // The rename is on the disk once the folder is: where the folder cannot be
  // synced, the file is in place all the same.
  static void syncFolderOf(const std::string& path) {
    const std::string folder = folderOf(path);
    const int descriptor =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
      static_cast<void>(::fsync(descriptor));
      static_cast<void>(::close(descriptor));
    }
  }

  const char* name_;
  std::string newPath_;  // the new file, while it is there to be removed
  int descriptor_ = -1;  // of the new file, while it is open
};

bool isTerminal(int descriptor) { return ::isatty(descriptor) != 0; }

bool isPipe(int descriptor) {
  struct stat status {};
  return statusOf(descriptor, status) && isPipeMode(status.st_mode);
}

// True when both descriptors are the very same file, pipe or terminal.
bool isSameFile(int descriptor, int other) {
  struct stat first {};
  struct stat second {};
  return statusOf(descriptor, first) && statusOf(other, second) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

class PosixSystem final : public System {
 public:
  std::optional<std::size_t> read(int descriptor, char* buffer, std::size_t size,
                                  ReadMode mode) override {
    for (;;) {
      if (mode == ReadMode::kNow && !hasInputNow(descriptor)) {
        return std::nullopt;
      }
      const ssize_t count = ::read(descriptor, buffer, std::min(size, kMaxTransfer));
      if (count >= 0) {
        return static_cast<std::size_t>(count);
      }
      if (errno == EINTR) {
        continue;
      }
      if (!mustWait(errno)) {
        throw readFailure(descriptor, lastError());
      }
      if (mode == ReadMode::kNow) {
        return std::nullopt;
      }
      if (const std::error_code error = waitUntilReady(descriptor, POLLIN)) {
        throw readFailure(descriptor, error);
      }
    }
  }

  void writeAll(int descriptor, std::string_view text) override {
    if (const std::error_code error = writeEvery(descriptor, text)) {
      throw writeFailure(descriptor, error);
    }
  }

  void replaceFile(const char* name, std::string_view bytes) override { Save(name).replace(bytes); }

  void prepareProcess() override {
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
  }

  ConsoleFacts consoleFacts() override {
    return {
        .inputIsTerminal = isTerminal(kStandardInput),
        .outputIsTerminal = isTerminal(kStandardOutput),
        .errorIsTerminal = isTerminal(kStandardError),
        .outputIsPipe = isPipe(kStandardOutput),
        .inputIsOutput = isSameFile(kStandardInput, kStandardOutput),
        .inputIsError = isSameFile(kStandardInput, kStandardError),
        .errorIsOutput = isSameFile(kStandardError, kStandardOutput),
        .endOfInputEndsLine = false,
        .windowClosesAtExit = false,
    };
  }

  void letReaderCatchUp() override {
    struct stat status {};
    if (!statusOf(kStandardOutput, status) || !isPipeMode(status.st_mode)) {
      return;
    }
    // How much of what was written the reader has not taken yet: of a pipe,
    // what it holds; of a socket, what is still on its way out.
    const unsigned long request = S_ISFIFO(status.st_mode) ? FIONREAD : TIOCOUTQ;
    constexpr long kStepMilliseconds = 5;
    constexpr int kMostSteps = 80;  // 400 ms
    for (int step = 0; step < kMostSteps; ++step) {
      int unread = 0;
      if (::ioctl(kStandardOutput, request, &unread) != 0 || unread <= 0) {
        break;
      }
      sleepMilliseconds(kStepMilliseconds);
    }
    // The reader has taken the text; now it writes it on (to the terminal).
    constexpr long kPassOnMilliseconds = 50;
    sleepMilliseconds(kPassOnMilliseconds);
  }

  void dropTypedAhead() override {}
};

}  // namespace

System& defaultSystem() {
  static PosixSystem system;
  return system;
}

}  // namespace timecalc
