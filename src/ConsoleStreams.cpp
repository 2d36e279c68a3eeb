#include "ConsoleStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ios>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace timecalc {

namespace {

// The largest count handed to one system call, which every platform takes.
constexpr std::size_t kMaxTransfer = 1U << 30U;

#ifdef _WIN32

long systemRead(int descriptor, char* buffer, std::size_t size) {
  return _read(descriptor, buffer, static_cast<unsigned>(std::min(size, kMaxTransfer)));
}

long systemWrite(int descriptor, const char* text, std::size_t size) {
  return _write(descriptor, text, static_cast<unsigned>(std::min(size, kMaxTransfer)));
}

// Windows descriptors never refuse to wait, so nothing ever waits here.
int systemWait(int /*descriptor*/, bool /*forOutput*/) { return 0; }
bool mustWait(int /*error*/) { return false; }

// A read of a regular file never waits. Of a console or a pipe, nothing is
// known without reading.
bool hasInputNow(int descriptor) {
  struct _stat64 status {};
  return _fstat64(descriptor, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

#else

long systemRead(int descriptor, char* buffer, std::size_t size) {
  return ::read(descriptor, buffer, std::min(size, kMaxTransfer));
}

long systemWrite(int descriptor, const char* text, std::size_t size) {
  return ::write(descriptor, text, std::min(size, kMaxTransfer));
}

int systemWait(int descriptor, bool forOutput) {
  const short events = forOutput ? POLLOUT : POLLIN;
  pollfd entry{.fd = descriptor, .events = events, .revents = 0};
  return ::poll(&entry, 1, -1) < 0 ? -1 : 0;
}

// A descriptor in non-blocking mode says so instead of waiting.
bool mustWait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// True when a read would not wait: there is input, the end, or an error.
bool hasInputNow(int descriptor) {
  pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, 0) > 0;
}

#endif

int systemCloseFile(std::FILE* file) { return std::fclose(file); }

// Waits until the descriptor can be read or written, or has failed or ended
// (the next read or write then says which), carrying on after
// interruptions. False, with errno set, only when the wait itself fails.
bool waitUntilReady(int descriptor, bool forOutput) {
  while (systemCalls.wait(descriptor, forOutput) != 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void failRead(int error) {
  throw std::ios_base::failure("read", std::error_code(error, std::generic_category()));
}

// Writes every byte, carrying on after partial writes, interruptions and
// waits. False, with errno set by the failing call, when a write fails.
bool writeAll(int descriptor, const char* text, std::size_t size) {
  while (size > 0) {
    const long written = systemCalls.write(descriptor, text, size);
    if (written > 0) {
      text += written;
      size -= static_cast<std::size_t>(written);
    } else if (written == 0) {
      errno = EIO;  // no progress and no reason: never wait for it
      return false;
    } else if (errno == EINTR) {
      continue;
    } else if (!mustWait(errno) || !waitUntilReady(descriptor, true)) {
      return false;
    }
  }
  return true;
}

}  // namespace

DescriptorInput::int_type DescriptorInput::underflow() {
  if (gptr() == egptr() && !refill(true)) {
    return traits_type::eof();
  }
  return traits_type::to_int_type(*gptr());
}

std::streamsize DescriptorInput::showmanyc() {
  if (!refill(false)) {
    return ended_ ? -1 : 0;
  }
  return egptr() - gptr();
}

bool DescriptorInput::refill(bool wait) {
  while (!ended_) {
    if (!wait && !hasInputNow(descriptor_)) {
      return false;
    }
    const long count = systemCalls.read(descriptor_, buffer_->data(), kConsoleBufferBytes);
    if (count > 0) {
      setg(buffer_->data(), buffer_->data(), buffer_->data() + count);
      return true;
    }
    if (count == 0) {
      ended_ = true;
      break;
    }
    if (errno == EINTR) {
      continue;
    }
    if (!mustWait(errno)) {
      failRead(errno);
    }
    if (!wait) {
      return false;
    }
    if (!waitUntilReady(descriptor_, false)) {
      failRead(errno);
    }
  }
  return false;
}

DescriptorOutput::DescriptorOutput(int descriptor)
    : descriptor_(descriptor), buffer_(std::make_unique_for_overwrite<ConsoleBuffer>()) {
  setp(buffer_->data(), buffer_->data() + kConsoleBufferBytes);
}

bool DescriptorOutput::atLineStart() const {
  return (pptr() == pbase() ? lastDrained_ : pptr()[-1]) == '\n';
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type c) {
  if (!drain()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

std::streamsize DescriptorOutput::xsputn(const char* text, std::streamsize count) {
  if (count <= 0) {
    return 0;
  }
  const auto size = static_cast<std::size_t>(count);
  if (size > static_cast<std::size_t>(epptr() - pptr())) {
    if (!drain()) {
      return 0;
    }
    if (size >= kConsoleBufferBytes) {
      // Too big to buffer: straight out, after what came before it.
      if (!writeAll(descriptor_, text, size)) {
        return 0;
      }
      lastDrained_ = text[size - 1];
      return count;
    }
  }
  std::memcpy(pptr(), text, size);
  pbump(static_cast<int>(size));
  return count;
}

int DescriptorOutput::sync() { return drain() ? 0 : -1; }

bool DescriptorOutput::drain() {
  const auto size = static_cast<std::size_t>(pptr() - pbase());
  if (size == 0) {
    return true;
  }
  const char last = pptr()[-1];
  // Whatever happens, the buffer is handed over once: after a failure, part
  // of it may be out, and writing it again would repeat that part.
  setp(buffer_->data(), buffer_->data() + kConsoleBufferBytes);
  if (!writeAll(descriptor_, buffer_->data(), size)) {
    return false;
  }
  lastDrained_ = last;
  return true;
}

bool writeUnbuffered(int descriptor, std::string_view text) {
  return writeAll(descriptor, text.data(), text.size());
}

bool isTerminal(int descriptor) {
#ifdef _WIN32
  return _isatty(descriptor) != 0;
#else
  return ::isatty(descriptor) != 0;
#endif
}

bool isPipe(int descriptor) {
#ifdef _WIN32
  struct _stat64 status {};
  return _fstat64(descriptor, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFIFO;
#else
  struct stat status {};
  return ::fstat(descriptor, &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
#endif
}

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): replaced by tests only
SystemCalls systemCalls{
    .read = systemRead,
    .write = systemWrite,
    .wait = systemWait,
    .closeFile = systemCloseFile,
};

}  // namespace timecalc
