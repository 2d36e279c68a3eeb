// The platform on Windows, through the C runtime's descriptors and, for the
// console, the console's own calls.
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// The identity of an open file, pipe or console: the volume and the file's
// number on it. Windows 8 and later (and Wine) give it for all three; older
// systems, for files on disk.
std::optional<std::pair<ULONGLONG, FILE_ID_128>> identityOf(HANDLE handle) {
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) != 0) {
    return std::pair{id.VolumeSerialNumber, id.FileId};
  }
  BY_HANDLE_FILE_INFORMATION old{};
  if (GetFileInformationByHandle(handle, &old) == 0) {
    return std::nullopt;
  }
  const std::array<DWORD, 2> index{old.nFileIndexLow, old.nFileIndexHigh};
  FILE_ID_128 number{};
  std::memcpy(&number, index.data(), sizeof index);
  return std::pair{ULONGLONG{old.dwVolumeSerialNumber}, number};
}

bool isSameFile(HANDLE first, HANDLE second) {
  const auto one = identityOf(first);
  const auto two = identityOf(second);
  // Wine gives no volume (0) for a handle the process was handed by its
  // parent: the file's number alone tells there.
  return one && two && (one->first == two->first || one->first == 0 || two->first == 0) &&
         std::memcmp(&one->second, &two->second, sizeof one->second) == 0;
}

// True when the program's output or its reports are written to this file.
bool isOwnOutput(HANDLE file) {
  return std::ranges::any_of(std::array{kStandardOutput, kStandardError}, [file](int descriptor) {
    HANDLE handle = handleOf(descriptor);
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && isSameFile(handle, file);
  });
}

// A handle that is closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }

  [[nodiscard]] HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes it; false when the close failed.
  bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes every byte to a file, or gives Windows' reason.
std::error_code writeToFile(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (WriteFile(file, bytes.data(), size, &written, nullptr) == 0) {
      return lastWindowsError();
    }
    if (written == 0) {
      return {ERROR_WRITE_FAULT, windowsErrors()};
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// A save of the results file under way.
//
// Where the file is new, or its name is its only one and no link, the text
// goes to a new file beside it, flushed to the disk, which then takes the
// older file's place: ReplaceFileW keeps what the older one was (its ACLs,
// its streams), and its attributes are given to the new one first (hidden,
// say). Elsewhere (another hard link, a symbolic link of that name) the file
// is written in place, as an editor does, with room for the new text made
// first: a failure before the first byte is written leaves it as it was.
class Save {
 public:
  explicit Save(const char* name) : name_(name), path_(wide(name)) {}
  Save(const Save&) = delete;
  Save& operator=(const Save&) = delete;
  ~Save() {
    if (!newPath_.empty()) {
      SetFileAttributesW(newPath_.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(newPath_.c_str());
    }
  }

  void replace(std::string_view bytes) {
    // A file marked read-only stays as it is, also for a program that the
    // system lets write it (Wine run by root).
    const DWORD attributes = GetFileAttributesW(path_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      fail(std::error_code(ERROR_ACCESS_DENIED, windowsErrors()));
    }
    // Opened as any program opens it: through a symbolic link, and not at
    // all where it is a folder.
    Handle file(CreateFileW(path_.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) {
        fail(std::error_code(static_cast<int>(error), windowsErrors()));
      }
      writeNew(bytes, FILE_ATTRIBUTE_NORMAL);
      if (MoveFileExW(newPath_.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
        fail(lastWindowsError());
      }
      newPath_.clear();
      return;
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
      fail(std::string("not a regular file"));
    }
    if (isOwnOutput(file.get())) {
      fail(std::string("the program's output goes to this file"));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file.get(), &information) == 0) {
      fail(lastWindowsError());
    }
    if (information.nNumberOfLinks > 1 || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      writeInPlace(file.get(), bytes);
      return;
    }
    file = Handle();
    writeNew(bytes, information.dwFileAttributes);
    // Full paths: Wine's ReplaceFileW takes no others.
    if (ReplaceFileW(fullPath(path_).c_str(), fullPath(newPath_).c_str(), nullptr,
                     REPLACEFILE_WRITE_THROUGH, nullptr, nullptr) == 0) {
      fail(lastWindowsError());
    }
    newPath_.clear();
  }

 private:
  template <typename Reason>
  [[noreturn]] void fail(Reason reason) const {
    throw saveFailure(name_, reason);
  }

  // The name as Windows' own calls take it (the program's names are ASCII).
  static std::wstring wide(std::string_view name) { return {name.begin(), name.end()}; }

  [[nodiscard]] std::wstring fullPath(const std::wstring& path) const {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (size == 0 || length == 0 || length >= size) {
      fail(lastWindowsError());
    }
    full.resize(length);
    return full;
  }

  // Writes the text to a new file beside the name, flushed to the disk and
  // closed, with the attributes given.
  void writeNew(std::string_view bytes, DWORD attributes) {
    Handle fresh = create();
    if (const std::error_code error = writeToFile(fresh.get(), bytes)) {
      fail(error);
    }
    if (FlushFileBuffers(fresh.get()) == 0) {
      fail(lastWindowsError());
    }
    if (!fresh.close()) {
      fail(lastWindowsError());
    }
    if (SetFileAttributesW(newPath_.c_str(), attributes) == 0) {
      fail(lastWindowsError());
    }
  }

  // Creates the new file beside the name, under a name of its own, hidden
  // while it is there.
  Handle create() {
    const std::wstring stem = path_ + L'.' + std::to_wstring(GetCurrentProcessId()) + L'-';
    for (int attempt = 0;; ++attempt) {
      std::wstring candidate = stem + std::to_wstring(attempt) + L".tmp";
      Handle fresh(CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN, nullptr));
      if (fresh) {
        newPath_ = std::move(candidate);
        return fresh;
      }
      if (GetLastError() != ERROR_FILE_EXISTS) {
        fail(lastWindowsError());
      }
    }
  }

  // Writes the text over the file's, from its start, and cuts it to the new
  // length; room for it is made first.
  void writeInPlace(HANDLE file, std::string_view bytes) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == 0) {
      fail(lastWindowsError());
    }
    // A smaller allocation than the file's would cut it. Where the system
    // cannot make room ahead (Wine), the write finds out.
    FILE_ALLOCATION_INFO room{};
    room.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
    if (room.AllocationSize.QuadPart > size.QuadPart &&
        SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room) == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
        fail(std::error_code(static_cast<int>(error), windowsErrors()));
      }
    }
    if (const std::error_code error = writeToFile(file, bytes)) {
      fail(error);
    }
    if (SetEndOfFile(file) == 0 || FlushFileBuffers(file) == 0) {
      fail(lastWindowsError());
    }
  }

  const char* name_;
  std::wstring path_;
  std::wstring newPath_;  // the new file, while it is there to be removed
};

// Ctrl-C, Ctrl-Break, or the console's window closed: the program ends as
// Windows ends it (STATUS_CONTROL_C_EXIT), but never in the middle of a save,
// which it waits for, and it shows nothing more. The handler runs on a
// thread of its own.
SRWLOCK saving = SRWLOCK_INIT;    // NOLINT(*-avoid-non-const-global-variables)
std::atomic<bool> ending{false};  // NOLINT(*-avoid-non-const-global-variables)

BOOL WINAPI endOnConsoleEvent(DWORD /*event*/) {
  ending = true;
  AcquireSRWLockExclusive(&saving);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Once the console has asked the program to end, the thread that shows and
// saves does nothing more: the handler ends the process.
void stopIfEnding() {
  if (ending) {
    Sleep(INFINITE);
  }
}

// Held while a save is under way.
class SaveUnderWay {
 public:
  SaveUnderWay() { AcquireSRWLockExclusive(&saving); }
  SaveUnderWay(const SaveUnderWay&) = delete;
  SaveUnderWay& operator=(const SaveUnderWay&) = delete;
  ~SaveUnderWay() {
    ReleaseSRWLockExclusive(&saving);
    stopIfEnding();
  }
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
  return first == second || (isConsole(descriptor) && isConsole(other)) ||
         isSameFile(first, second);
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
    const bool read = ReadFile(handle, buffer, countOf(size), &count, nullptr) != 0;
    const DWORD error = read ? ERROR_SUCCESS : GetLastError();
    // Ctrl-C cuts a console's read short, with nothing read, while its
    // handler is on its way to end the program: it is no end of the input.
    if ((!read || count == 0) && isConsole(descriptor)) {
      constexpr int kMostWaits = 100;  // a second, for the handler to start
      for (int wait = 0; wait < kMostWaits && !ending; ++wait) {
        Sleep(10);
      }
      stopIfEnding();
    }
    if (!read) {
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
  // time; a pipe in non-blocking mode is waited on while it is full, for a
  // minute at most.
  void writeAll(int descriptor, std::string_view text) override {
    // A pipe in non-blocking mode that takes nothing for this long has a
    // reader that is not reading.
    constexpr ULONGLONG kMostIdleMilliseconds = 60'000;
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
      ULONGLONG lastProgress = GetTickCount64();
      for (std::size_t done = 0; done < length;) {
        DWORD written = 0;
        if (WriteFile(handle, expanded.data() + done, static_cast<DWORD>(length - done), &written,
                      nullptr) == 0) {
          throw writeFailure(descriptor, lastWindowsError());
        }
        if (written > 0) {
          lastProgress = GetTickCount64();
        } else if (GetTickCount64() - lastProgress > kMostIdleMilliseconds) {
          throw writeFailure(descriptor, {ERROR_WRITE_FAULT, windowsErrors()});
        } else {
          Sleep(1);
        }
        done += written;
      }
      text.remove_prefix(taken);
    }
  }

  void replaceFile(const char* name, std::string_view bytes) override {
    const SaveUnderWay underWay;
    Save(name).replace(bytes);
  }

  // Answers are read as the bytes typed, as on every other platform: reads
  // go to the handle itself, past the C runtime's text mode, so there is no
  // CR LF folding, and byte 0x1A from a file or a pipe is an ordinary byte.
  // The console's Ctrl-C and its window closing end the program, a save
  // first (endOnConsoleEvent).
  void prepareProcess() override { SetConsoleCtrlHandler(endOnConsoleEvent, TRUE); }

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

  void awaiting(Awaited /*answer*/) override {}
};

}  // namespace

System& defaultSystem() {
  static WindowsSystem system;
  return system;
}

}  // namespace timecalc
