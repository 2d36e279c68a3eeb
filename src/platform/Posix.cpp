// The platform on Linux. Beyond POSIX it takes Linux's own calls and
// flags: O_PATH, fallocate, the file flags of chattr (FS_IOC_GETFLAGS),
// TIOCOUTQ, and /proc/self/fd for the path of an open file. The build picks
// it for Linux only.
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

// A descriptor that is closed when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) {
      static_cast<void>(::close(descriptor_));
    }
  }

  [[nodiscard]] int get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }

  // Closes it, giving the close's own failure, or nothing.
  std::error_code close() {
    return ::close(std::exchange(descriptor_, -1)) == 0 ? std::error_code() : lastError();
  }

 private:
  int descriptor_ = -1;
};

bool isSameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// True when the program's output or its reports are written to this file.
bool isOwnOutput(const struct stat& file) {
  struct stat status {};
  return (statusOf(kStandardOutput, status) && isSameFile(status, file)) ||
         (statusOf(kStandardError, status) && isSameFile(status, file));
}

// The names of the file's extended attributes (its ACLs among them), each
// ended by a NUL; nothing when they cannot be read. A file system without
// them has none.
std::optional<std::string> extendedAttributeNames(int descriptor) {
  const ssize_t size = ::flistxattr(descriptor, nullptr, 0);
  if (size < 0) {
    return errno == ENOTSUP ? std::optional<std::string>(std::string()) : std::nullopt;
  }
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t length = ::flistxattr(descriptor, names.data(), names.size());
  if (length < 0) {
    return std::nullopt;
  }
  names.resize(static_cast<std::size_t>(length));
  return names;
}

// Calls `each` with every name in a list of NUL-ended names; false as soon
// as a call is.
template <typename Each>
bool forEachName(std::string_view names, Each each) {
  while (!names.empty()) {
    const std::string name(names.substr(0, names.find('\0')));
    if (!each(name)) {
      return false;
    }
    names.remove_prefix(std::min(names.size(), name.size() + 1));
  }
  return true;
}

bool hasName(std::string_view names, const std::string& name) {
  const bool without =
      forEachName(names, [&name](const std::string& other) { return other != name; });
  return !without;
}

// Gives `to` exactly the extended attributes of `from`: no more, no fewer.
// False when that cannot be done.
bool copyExtendedAttributes(int from, int to) {
  const std::optional<std::string> wanted = extendedAttributeNames(from);
  const std::optional<std::string> present = extendedAttributeNames(to);
  if (!wanted || !present) {
    return false;
  }
  return forEachName(*present,
                     [&wanted, to](const std::string& name) {
                       return hasName(*wanted, name) || ::fremovexattr(to, name.c_str()) == 0;
                     }) &&
         forEachName(*wanted, [from, to](const std::string& name) {
           const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
           if (size < 0) {
             return false;
           }
           std::string value(static_cast<std::size_t>(size), '\0');
           const ssize_t length = ::fgetxattr(from, name.c_str(), value.data(), value.size());
           return length >= 0 && ::fsetxattr(to, name.c_str(), value.data(),
                                             static_cast<std::size_t>(length), 0) == 0;
         });
}

// Gives `to` the file flags of `from` that chattr sets and a new file can
// take (no dump, no access times, synchronous, secure deletion...). False
// when that cannot be done. A file system without flags has none.
bool copyFileFlags(int from, int to) {
  constexpr int kKept = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                        FS_NOATIME_FL | FS_NOCOW_FL | FS_NOCOMP_FL | FS_DIRSYNC_FL;
  int wanted = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &wanted) != 0) {
    return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL;
  }
  wanted &= kKept;
  int present = 0;
  if (::ioctl(to, FS_IOC_GETFLAGS, &present) != 0) {
    return wanted == 0;
  }
  if ((present & kKept) == wanted) {
    return true;
  }
  present = (present & ~kKept) | wanted;
  return ::ioctl(to, FS_IOC_SETFLAGS, &present) == 0;
}

// A save of the results file under way.
//
// Where the file is new, or the new one can be all that the older one was
// (the only name of its file, not a link; the same owner, group,
// permissions, extended attributes, ACLs among them, and file flags), the
// text goes to a new file beside it, which is flushed to the disk and then
// renamed over the older one: the file is the older one or the new one,
// whole, whatever happens. Elsewhere (another hard link to the file, a
// symbolic link of that name, a file of another owner in a shared folder)
// the file is written in place, as an editor does: room for the new text is
// made first, and the older text is kept, in a copy beside the name where
// the folder takes one, until the new text is whole and on the disk. A
// failure puts the older text back; a file that the save itself made goes.
class Save {
 public:
  explicit Save(const char* name) : name_(name) {}
  Save(const Save&) = delete;
  Save& operator=(const Save&) = delete;
  ~Save() {
    if (!newPath_.empty()) {
      static_cast<void>(::unlink(newPath_.c_str()));
    }
  }

  void replace(std::string_view bytes) {
    struct stat status {};
    bool created = false;
    Descriptor file = openExisting(status, created);
    if (created) {
      writeCreated(file.get(), bytes);
      return;
    }
    if (!file) {
      Descriptor fresh = createBeside();
      if (!fresh) {
        fail(lastError());
      }
      putInPlace(std::move(fresh), bytes);
      return;
    }
    if (isOnlyNameOf(status) && folderLetsNamesGo() && replaceWhole(file.get(), status, bytes)) {
      return;
    }
    writeInPlace(file.get(), bytes);
  }

 private:
  template <typename Reason>
  [[noreturn]] void fail(Reason reason) const {
    throw saveFailure(name_, reason);
  }

  // The file the name leads to, open for writing, or nothing where there is
  // none. Symbolic links are followed by the system, under its own rules for
  // links in shared folders. A folder, a FIFO or a device is never opened.
  // A link that leads to no file makes the file it names, as any program
  // that writes through it would: `created` then says so.
  Descriptor openExisting(struct stat& status, bool& created) const {
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int flags = kFlags;
    const Descriptor found(::open(name_, O_PATH | O_CLOEXEC));
    if (!found) {
      struct stat link {};
      if (errno != ENOENT) {
        fail(lastError());
      }
      if (::lstat(name_, &link) != 0 || !S_ISLNK(link.st_mode)) {
        return {};
      }
      flags |= O_CREAT;
      created = true;
    } else {
      static_cast<void>(checkRegular(found.get()));
    }
    // Read and write for all, less the umask, as a new file opened with
    // fopen.
    Descriptor file(::open(name_, flags, 0666));
    if (!file) {
      fail(lastError());
    }
    status = checkRegular(file.get());
    if (isOwnOutput(status)) {
      fail(std::string("the program's output goes to this file"));
    }
    return file;
  }

  [[nodiscard]] struct stat checkRegular(int descriptor) const {
    struct stat status {};
    if (!statusOf(descriptor, status)) {
      fail(lastError());
    }
    if (S_ISDIR(status.st_mode)) {
      fail(std::make_error_code(std::errc::is_a_directory));
    }
    if (!S_ISREG(status.st_mode)) {
      fail(std::string("not a regular file"));
    }
    return status;
  }

  // True when the name is the file's only name, and no symbolic link.
  [[nodiscard]] bool isOnlyNameOf(const struct stat& file) const {
    struct stat named {};
    return file.st_nlink == 1 && ::lstat(name_, &named) == 0 && isSameFile(named, file);
  }

  // False where the folder keeps every name it holds (append-only, or
  // immutable): the older file's name cannot be taken over there.
  [[nodiscard]] bool folderLetsNamesGo() const {
    const Descriptor folderDescriptor = openFolder();
    int flags = 0;
    return !folderDescriptor || ::ioctl(folderDescriptor.get(), FS_IOC_GETFLAGS, &flags) != 0 ||
           (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
  }

  // Replaces the older file with a new one that is all it was; false, with
  // nothing changed, where the new file cannot be that.
  bool replaceWhole(int older, const struct stat& status, std::string_view bytes) {
    Descriptor fresh = createBeside();
    if (!fresh) {
      return false;
    }
    struct stat made {};
    const bool sameOwner =
        statusOf(fresh.get(), made) && made.st_uid == status.st_uid && made.st_gid == status.st_gid;
    if ((!sameOwner && ::fchown(fresh.get(), status.st_uid, status.st_gid) != 0) ||
        ::fchmod(fresh.get(), status.st_mode & 07777) != 0 ||
        !copyExtendedAttributes(older, fresh.get()) || !copyFileFlags(older, fresh.get())) {
      discardNew();
      return false;
    }
    putInPlace(std::move(fresh), bytes);
    return true;
  }

  // Writes the new file, flushes it to the disk and renames it to the name.
  void putInPlace(Descriptor fresh, std::string_view bytes) {
    write(fresh.get(), bytes);
    if (::fsync(fresh.get()) != 0) {
      fail(lastError());
    }
    if (const std::error_code error = fresh.close()) {
      fail(error);
    }
    if (::rename(newPath_.c_str(), name_) != 0) {
      fail(lastError());
    }
    newPath_.clear();
    syncFolder();
  }

  // Writes the text over the older file's, keeping the older text until the
  // new one is whole and on the disk. Where the older text cannot be put
  // back, its copy stays, and the report says where.
  void writeInPlace(int file, std::string_view bytes) {
    reserve(file, bytes.size());
    const std::string older = readWhole(file);
    const bool copied = keepCopy(older);
    const std::error_code error = overwrite(file, bytes);
    if (!error) {
      discardCopy();
      return;
    }
    if (!overwrite(file, older)) {
      discardCopy();
      fail(error);
    }
    if (copied) {
      fail(error.message() + "; the older file is kept as " + std::exchange(copyPath_, {}));
    }
    fail(error.message() + "; the older text could not be put back");
  }

  // Writes the text to the file that the save made through a link to no
  // file, and removes that file again where the text cannot be written.
  void writeCreated(int file, std::string_view bytes) {
    try {
      reserve(file, bytes.size());
      if (const std::error_code error = overwrite(file, bytes)) {
        fail(error);
      }
    } catch (const Failure&) {
      removeMade(file);
      throw;
    }
  }

  // Removes the file open as `file`, by the path the system gives for it,
  // where that path still names this very file.
  static void removeMade(int file) {
    const std::string link = "/proc/self/fd/" + std::to_string(file);
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
    struct stat opened {};
    struct stat named {};
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
      return;
    }
    path.resize(static_cast<std::size_t>(length));
    if (statusOf(file, opened) && ::lstat(path.c_str(), &named) == 0 && isSameFile(opened, named)) {
      static_cast<void>(::unlink(path.c_str()));
    }
  }

  // Writes the text over the file's from its start, cuts the file to its
  // length and flushes it to the disk: the failure's reason, or nothing.
  static std::error_code overwrite(int file, std::string_view text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t written =
          ::pwrite(file, text.data() + done, std::min(text.size() - done, kMaxTransfer),
                   static_cast<off_t>(done));
      if (written > 0) {
        done += static_cast<std::size_t>(written);
      } else if (written == 0) {
        return std::make_error_code(std::errc::io_error);
      } else if (errno != EINTR) {
        return lastError();
      }
    }
    if (::ftruncate(file, static_cast<off_t>(text.size())) != 0 || ::fsync(file) != 0) {
      return lastError();
    }
    return {};
  }

  // The older file's whole text, read through a descriptor of its own.
  [[nodiscard]] std::string readWhole(int file) const {
    const std::string link = "/proc/self/fd/" + std::to_string(file);
    const Descriptor reader(::open(link.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!reader) {
      fail(lastError());
    }
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
      const ssize_t count =
          ::pread(reader.get(), chunk.data(), chunk.size(), static_cast<off_t>(text.size()));
      if (count == 0) {
        return text;
      }
      if (count > 0) {
        text.append(chunk.data(), static_cast<std::size_t>(count));
      } else if (errno != EINTR) {
        fail(lastError());
      }
    }
  }

  // Keeps a copy of the older text beside the name, flushed to the disk:
  // false where the folder takes none, or would keep it for good
  // (append-only). The older text is then kept in memory only.
  bool keepCopy(std::string_view older) {
    if (older.empty() || !folderLetsNamesGo()) {
      return false;
    }
    Descriptor copy = createBeside(".bak", copyPath_, 0600);
    if (!copy || writeEvery(copy.get(), older) || ::fsync(copy.get()) != 0 || copy.close()) {
      discardCopy();
      return false;
    }
    return true;
  }

  void discardCopy() {
    if (!copyPath_.empty()) {
      static_cast<void>(::unlink(copyPath_.c_str()));
      copyPath_.clear();
    }
  }

  // Fails, before anything is written, where the file cannot hold `size`
  // bytes: a file-size limit below it, or a disk without room for them.
  void reserve(int file, std::size_t size) const {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        size > limit.rlim_cur) {
      fail(std::make_error_code(std::errc::file_too_large));
    }
    // Where the file system cannot make room ahead, the write finds out.
    if (size > 0 && ::fallocate(file, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINTR) {
      fail(lastError());
    }
  }

  void write(int file, std::string_view bytes) const {
    if (const std::error_code error = writeEvery(file, bytes)) {
      fail(error);
    }
  }

  // The folder part of the name, with its slash: empty for a plain name.
  [[nodiscard]] std::string folder() const {
    const std::string_view name = name_;
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
  }

  [[nodiscard]] Descriptor openFolder() const {
    const std::string folderPart = folder();
    return Descriptor(
        ::open(folderPart.empty() ? "." : folderPart.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  // Creates the new file beside the name, under a name of its own; nothing
  // where it cannot be made, with errno saying why.
  Descriptor createBeside() { return createBeside(".tmp", newPath_, 0666); }

  // Creates a file beside the name, `.NAME.PID-N` and the suffix, and puts
  // its name in `path`; nothing where it cannot be made, with errno saying
  // why.
  Descriptor createBeside(const char* suffix, std::string& path, mode_t mode) const {
    const std::string folderPart = folder();
    const std::string stem = folderPart + '.' + std::string(name_ + folderPart.size()) + '.' +
                             std::to_string(::getpid()) + '-';
    for (int attempt = 0;; ++attempt) {
      std::string candidate = stem + std::to_string(attempt) + suffix;
      Descriptor fresh(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (fresh) {
        path = std::move(candidate);
        return fresh;
      }
      if (errno != EEXIST) {
        return fresh;
      }
    }
  }

  void discardNew() {
    static_cast<void>(::unlink(newPath_.c_str()));
    newPath_.clear();
  }

  // The rename is on the disk once the folder is: where the folder cannot be
  // synced, the file is in place all the same.
  void syncFolder() const {
    const Descriptor folderDescriptor = openFolder();
    if (folderDescriptor) {
      static_cast<void>(::fsync(folderDescriptor.get()));
    }
  }

  const char* name_;
  std::string newPath_;   // the new file, while it is there to be removed
  std::string copyPath_;  // the older text's copy, while it is there to be removed
};

// Ctrl-C, a terminal that hangs up, or a request to end, held back while a
// save is under way: the process then ends as the signal ends it, once the
// save is done or undone, with nothing of it left half made. Ctrl-\ (quit)
// is not held: it stays a way out of a save that never ends (a file system
// that stopped answering).
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&held, signal);
    }
    static_cast<void>(::sigprocmask(SIG_BLOCK, &held, &previous_));
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { static_cast<void>(::sigprocmask(SIG_SETMASK, &previous_, nullptr)); }

 private:
  sigset_t previous_{};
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
  return statusOf(descriptor, first) && statusOf(other, second) && isSameFile(first, second);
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

  void replaceFile(const char* name, std::string_view bytes) override {
    const SignalsHeld held;
    Save(name).replace(bytes);
  }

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
