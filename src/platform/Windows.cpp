// The platform on Windows, through the C runtime's descriptors and, for the
// console, the console's own calls.
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "Failure.h"
#include "System.h"

namespace timecalc {

namespace {

// The end-of-input key on a Windows console (Ctrl-Z).
constexpr char kConsoleEndOfInput = '\x1a';

// The C runtime hands out a descriptor's handle as an integer.
HANDLE handleOf(int descriptor) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

bool isConsole(int descriptor) {
  DWORD mode = 0;
  return GetConsoleMode(handleOf(descriptor), &mode) != 0;
}

bool statusOf(int descriptor, struct _stat64& status) { return _fstat64(descriptor, &status) == 0; }

// Windows' own reasons, in Windows' own words ("Access is denied").
class WindowsErrors final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "Windows"; }

  [[nodiscard]] std::string message(int code) const override {
    std::array<char, 512> text{};
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, text.data(), text.size(), nullptr);
    std::string message(text.data(), length);
    // The text ends a sentence, and a line: the report puts it in brackets.
    while (!message.empty() && (message.back() == '.' || message.back() == '\r' ||
                                message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    return message.empty() ? "Windows error " + std::to_string(code) : message;
  }
};

const std::error_category& windowsErrors() {
  static const WindowsErrors category;
  return category;
}

// The reason the Windows call just made gave: read it right after the call.
std::error_code lastWindowsError() { return {static_cast<int>(GetLastError()), windowsErrors()}; }

unsigned countOf(std::size_t size) { return static_cast<unsigned>(std::min(size, kMaxTransfer)); }

// A save of the results file under way: the new file beside the old one,
// removed again unless the save went through.
class Save {
 public:
  explicit Save(const char* name) : name_(name) {}
  Save(const Save&) = delete;
  Save& operator=(const Save&) = delete;
  ~Save() {
    if (file_ != INVALID_HANDLE_VALUE) {
      CloseHandle(file_);
    }
    if (!newPath_.empty()) {
      DeleteFileW(newPath_.c_str());
    }
  }

  void replace(std::string_view bytes) {
    const std::wstring path = wide(name_);
    // A file marked read-only stays as it is, although its folder would let
    // it be replaced.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      fail({ERROR_ACCESS_DENIED, windowsErrors()});
    }
    create(path);
    while (!bytes.empty()) {
      const auto size = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
      DWORD written = 0;
      if (WriteFile(file_, bytes.data(), size, &written, nullptr) == 0) {
        fail(lastWindowsError());
      }
      if (written == 0) {
        fail({ERROR_WRITE_FAULT, windowsErrors()});
      }
      bytes.remove_prefix(written);
    }
    if (FlushFileBuffers(file_) == 0) {
      fail(lastWindowsError());
    }
    if (CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE)) == 0) {
      fail(lastWindowsError());
    }
    if (MoveFileExW(newPath_.c_str(), path.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
      fail(lastWindowsError());
    }
    newPath_.clear();
  }

 private:
  [[noreturn]] void fail(std::error_code reason) const { throw saveFailure(name_, reason); }

  // The name as Windows' own calls take it (the program's names are ASCII).
  static std::wstring wide(std::string_view name) { return {name.begin(), name.end()}; }

  // Creates the new file beside the old one, under a name of its own.
  void create(const std::wstring& path) {
    const std::wstring stem = path + L'.' + std::to_wstring(GetCurrentProcessId()) + L'-';
    for (int attempt = 0;; ++attempt) {
      std::wstring candidate = stem + std::to_wstring(attempt) + L".tmp";
      file_ = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file_ != INVALID_HANDLE_VALUE) {
        newPath_ = std::move(candidate);
        return;
      }
      if (GetLastError() != ERROR_FILE_EXISTS) {
        fail(lastWindowsError());
      }
    }
  }

  const char* name_;
  std::wstring newPath_;                // the new file, while it is there to be removed
  HANDLE file_ = INVALID_HANDLE_VALUE;  // the new file, while it is open
};

bool isPipe(int descriptor) {
  struct _stat64 status {};
  return statusOf(descriptor, status) && (status.st_mode & _S_IFMT) == _S_IFIFO;
}

// True when both descriptors are the very same file, pipe or console.
bool isSameFile(int descriptor, int other) {
  HANDLE first = handleOf(descriptor);
  HANDLE second = handleOf(other);
  if (first == INVALID_HANDLE_VALUE || second == INVALID_HANDLE_VALUE) {
    return false;
  }
  if (first == second || (isConsole(descriptor) && isConsole(other))) {
    return true;
  }
  // The identity of the file or pipe: Windows 8 and later (and Wine) give
  // it for both; older systems, for files on disk.
  FILE_ID_INFO one{};
  FILE_ID_INFO two{};
  if (GetFileInformationByHandleEx(first, FileIdInfo, &one, sizeof one) != 0 &&
      GetFileInformationByHandleEx(second, FileIdInfo, &two, sizeof two) != 0) {
    return one.VolumeSerialNumber == two.VolumeSerialNumber &&
           std::memcmp(&one.FileId, &two.FileId, sizeof one.FileId) == 0;
  }
  BY_HANDLE_FILE_INFORMATION oldOne{};
  BY_HANDLE_FILE_INFORMATION oldTwo{};
  return GetFileInformationByHandle(first, &oldOne) != 0 &&
         GetFileInformationByHandle(second, &oldTwo) != 0 &&
         oldOne.dwVolumeSerialNumber == oldTwo.dwVolumeSerialNumber &&
         oldOne.nFileIndexHigh == oldTwo.nFileIndexHigh &&
         oldOne.nFileIndexLow == oldTwo.nFileIndexLow;
}

// Started by a double-click, the program has a console window of its own,
// which closes the moment the program ends. Started from a command prompt or
// a script, the console has other processes on it too.
bool windowClosesAtExit() {
  std::array<DWORD, 2> processes{};
  const bool consoleOfItsOwn =
      GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
  return consoleOfItsOwn && isConsole(kStandardInput) && isConsole(kStandardOutput) &&
         isConsole(kStandardError);
}

class WindowsSystem final : public System {
 public:
  // A read of a regular file never waits. Of a console or a pipe, nothing is
  // known without reading, so that a read of what is there now reads nothing.
  // A pipe whose writers have all gone has reached its end.
  std::optional<std::size_t> read(int descriptor, char* buffer, std::size_t size,
                                  ReadMode mode) override {
    struct _stat64 status {};
    if (mode == ReadMode::kNow &&
        !(statusOf(descriptor, status) && (status.st_mode & _S_IFMT) == _S_IFREG)) {
      return std::nullopt;
    }
    HANDLE handle = handleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
      throw readFailure(descriptor, std::make_error_code(std::errc::bad_file_descriptor));
    }
    DWORD count = 0;
    if (ReadFile(handle, buffer, countOf(size), &count, nullptr) == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
        return 0;
      }
      throw readFailure(descriptor, {static_cast<int>(error), windowsErrors()});
    }
    // On a console, a line that begins with Ctrl-Z is the end of the input,
    // as the system itself treats it (some consoles hand over the byte
    // instead).
    if (count > 0 && buffer[0] == kConsoleEndOfInput && isConsole(descriptor)) {
      return 0;
    }
    return count;
  }

  // Console text has CR LF line ends on Windows. The line feeds are expanded
  // here, not by the C runtime's text mode, which after a partial write
  // counts the bytes before the expansion (so that the rest would be written
  // again, or skipped). Every byte goes out, however few a handle takes at a
  // time; a pipe in non-blocking mode is waited on while it is full.
  void writeAll(int descriptor, std::string_view text) override {
    HANDLE handle = handleOf(descriptor);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
      throw writeFailure(descriptor, std::make_error_code(std::errc::bad_file_descriptor));
    }
    constexpr std::size_t kMostTaken = 1024;
    std::array<char, 2 * kMostTaken> expanded{};
    while (!text.empty()) {
      const std::size_t taken = std::min(text.size(), kMostTaken);
      std::size_t length = 0;
      for (const char c : text.substr(0, taken)) {
        if (c == '\n') {
          expanded[length++] = '\r';
        }
        expanded[length++] = c;
      }
      for (std::size_t done = 0; done < length;) {
        DWORD written = 0;
        if (WriteFile(handle, expanded.data() + done, static_cast<DWORD>(length - done), &written,
                      nullptr) == 0) {
          throw writeFailure(descriptor, lastWindowsError());
        }
        if (written == 0) {
          Sleep(1);
        }
        done += written;
      }
      text.remove_prefix(taken);
    }
  }

  void replaceFile(const char* name, std::string_view bytes) override { Save(name).replace(bytes); }

  // Answers are read as the bytes typed, as on every other platform: reads
  // go to the handle itself, past the C runtime's text mode, so there is no
  // CR LF folding, and byte 0x1A from a file or a pipe is an ordinary byte.
  void prepareProcess() override {}

  // The C runtime's _isatty is true for any character device, NUL as well:
  // a terminal here is the console. The console echoes the Enter that hands
  // over a line beginning with Ctrl-Z.
  ConsoleFacts consoleFacts() override {
    return {
        .inputIsTerminal = isConsole(kStandardInput),
        .outputIsTerminal = isConsole(kStandardOutput),
        .errorIsTerminal = isConsole(kStandardError),
        .outputIsPipe = isPipe(kStandardOutput),
        .inputIsOutput = isSameFile(kStandardInput, kStandardOutput),
        .inputIsError = isSameFile(kStandardInput, kStandardError),
        .errorIsOutput = isSameFile(kStandardError, kStandardOutput),
        .endOfInputEndsLine = isConsole(kStandardInput),
        .windowClosesAtExit = windowClosesAtExit(),
    };
  }

  // A pipe's reader on Windows cannot be watched from here.
  void letReaderCatchUp() override {}

  void dropTypedAhead() override {
    if (isConsole(kStandardInput)) {
      static_cast<void>(FlushConsoleInputBuffer(handleOf(kStandardInput)));
    }
  }
};

}  // namespace

System& defaultSystem() {
  static WindowsSystem system;
  return system;
}

}  // namespace timecalc
