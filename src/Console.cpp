#include "Console.h"

#include <cstring>
#include <string>
#include <utility>

#include "Failure.h"

namespace timecalc {

namespace {

// How the messages name a descriptor.
std::string nameOf(int descriptor) {
  switch (descriptor) {
    case kStandardInput:
      return "standard input";
    case kStandardOutput:
      return "standard output";
    case kStandardError:
      return "standard error";
    default:
      return "descriptor " + std::to_string(descriptor);
  }
}

bool interrupted(std::error_code error) { return error == std::errc::interrupted; }

// Waits until the descriptor can be read or written, or has failed or ended
// (the next read or write then says which), carrying on after interruptions.
// The wait's own failure, or nothing.
std::error_code waitUntilReady(System& system, int descriptor, bool forOutput) {
  for (;;) {
    const std::error_code error = system.wait(descriptor, forOutput);
    if (!interrupted(error)) {
      return error;
    }
  }
}

[[noreturn]] void failWrite(int descriptor, std::error_code reason) {
  throw Failure("Cannot write to " + nameOf(descriptor), reason);
}

// Writes every byte, carrying on after partial writes, interruptions and
// waits, or throws.
void writeAll(System& system, int descriptor, const char* text, std::size_t size) {
  while (size > 0) {
    const Transfer written = system.write(descriptor, text, size);
    if (written.count > 0) {
      text += written.count;
      size -= written.count;
      continue;
    }
    if (!written.error) {
      // No progress and no reason: never wait for it.
      failWrite(descriptor, std::make_error_code(std::errc::io_error));
    }
    if (interrupted(written.error)) {
      continue;
    }
    if (!system.mustWait(written.error)) {
      failWrite(descriptor, written.error);
    }
    if (const std::error_code error = waitUntilReady(system, descriptor, true)) {
      failWrite(descriptor, error);
    }
  }
}

}  // namespace

ConsoleInput::ConsoleInput(int descriptor, System& system)
    : descriptor_(descriptor), system_(system) {}

std::size_t ConsoleInput::read(char* buffer, std::size_t size, bool wait) {
  while (!ended_) {
    if (!wait && !system_.hasInputNow(descriptor_)) {
      return 0;
    }
    const Transfer got = system_.read(descriptor_, buffer, size);
    if (got.count > 0) {
      return got.count;
    }
    if (!got.error) {
      ended_ = true;
      break;
    }
    if (interrupted(got.error)) {
      continue;
    }
    if (!system_.mustWait(got.error)) {
      fail(got.error);
    }
    if (!wait) {
      return 0;
    }
    if (const std::error_code error = waitUntilReady(system_, descriptor_, false)) {
      fail(error);
    }
  }
  return 0;
}

void ConsoleInput::fail(std::error_code reason) const {
  throw Failure("Cannot read " + nameOf(descriptor_), reason);
}

ConsoleOutput::ConsoleOutput(int descriptor, System& system)
    : descriptor_(descriptor), system_(system) {}

bool ConsoleOutput::atLineStart() const {
  return (buffered_ == 0 ? lastFlushed_ : (*buffer_)[buffered_ - 1]) == '\n';
}

void ConsoleOutput::write(std::string_view text) {
  if (text.empty()) {
    return;
  }
  if (text.size() > kConsoleBufferBytes - buffered_) {
    flush();
    if (text.size() >= kConsoleBufferBytes) {
      // Too big to buffer: straight out, after what came before it.
      writeAll(system_, descriptor_, text.data(), text.size());
      lastFlushed_ = text.back();
      return;
    }
  }
  std::memcpy(buffer_->data() + buffered_, text.data(), text.size());
  buffered_ += text.size();
}

void ConsoleOutput::flush() {
  if (buffered_ == 0) {
    return;
  }
  const char last = (*buffer_)[buffered_ - 1];
  // Whatever happens, the buffer is handed over once: after a failure, part
  // of it may be out, and writing it again would repeat that part.
  const std::size_t size = std::exchange(buffered_, 0);
  writeAll(system_, descriptor_, buffer_->data(), size);
  lastFlushed_ = last;
}

void writeUnbuffered(int descriptor, std::string_view text, System& system) {
  writeAll(system, descriptor, text.data(), text.size());
}

}  // namespace timecalc
