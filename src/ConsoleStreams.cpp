#include "ConsoleStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ios>
#include <system_error>

#include "Platform.h"

namespace timecalc {

namespace {

class PlatformCalls final : public SystemCalls {
 public:
  long read(int descriptor, char* buffer, std::size_t size) override {
    return platform::read(descriptor, buffer, size);
  }
  long write(int descriptor, const char* text, std::size_t size) override {
    return platform::write(descriptor, text, size);
  }
  int wait(int descriptor, bool forOutput) override {
    return platform::wait(descriptor, forOutput);
  }
  int closeFile(std::FILE* file) override { return std::fclose(file); }
};

// Waits until the descriptor can be read or written, or has failed or ended
// (the next read or write then says which), carrying on after
// interruptions. False, with errno set, only when the wait itself fails.
bool waitUntilReady(SystemCalls& calls, int descriptor, bool forOutput) {
  while (calls.wait(descriptor, forOutput) != 0) {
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
bool writeAll(SystemCalls& calls, int descriptor, const char* text, std::size_t size) {
  while (size > 0) {
    const long written = calls.write(descriptor, text, size);
    if (written > 0) {
      text += written;
      size -= static_cast<std::size_t>(written);
    } else if (written == 0) {
      errno = EIO;  // no progress and no reason: never wait for it
      return false;
    } else if (errno == EINTR) {
      continue;
    } else if (!platform::mustWait(errno) || !waitUntilReady(calls, descriptor, true)) {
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
    if (!wait && !platform::hasInputNow(descriptor_)) {
      return false;
    }
    const long count = calls_.read(descriptor_, buffer_->data(), kConsoleBufferBytes);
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
    if (!platform::mustWait(errno)) {
      failRead(errno);
    }
    if (!wait) {
      return false;
    }
    if (!waitUntilReady(calls_, descriptor_, false)) {
      failRead(errno);
    }
  }
  return false;
}

SystemCalls& platformCalls() {
  static PlatformCalls calls;
  return calls;
}

DescriptorOutput::DescriptorOutput(int descriptor, SystemCalls& calls)
    : descriptor_(descriptor), calls_(calls), buffer_(makeHeapBuffer<kConsoleBufferBytes>()) {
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
      if (!writeAll(calls_, descriptor_, text, size)) {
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
  if (!writeAll(calls_, descriptor_, buffer_->data(), size)) {
    return false;
  }
  lastDrained_ = last;
  return true;
}

bool writeUnbuffered(int descriptor, std::string_view text, SystemCalls& calls) {
  return writeAll(calls, descriptor, text.data(), text.size());
}

}  // namespace timecalc
