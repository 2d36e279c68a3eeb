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
#include "platform/WindowsReplace.h"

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

// ReplaceFileW as the save calls it, with a backup name; a test puts a fake
// in its place (WindowsReplace.h).
BOOL WINAPI replaceWithBackup(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup) {
  return ReplaceFileW(replaced, replacement, backup, REPLACEFILE_WRITE_THROUGH, nullptr, nullptr);
}
ReplaceCall replaceCall = replaceWithBackup;  // NOLINT(*-avoid-non-const-global-variables)

// Writes the text over the file's from its start, cuts the file to its
// length and flushes it to the disk: the failure's reason, or nothing.
std::error_code overwrite(HANDLE file, std::string_view text) {
  LARGE_INTEGER start{};
  if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) == 0) {
    return lastWindowsError();
  }
  if (const std::error_code error = writeToFile(file, text)) {
    return error;
  }
  if (SetEndOfFile(file) == 0 || FlushFileBuffers(file) == 0) {
    return lastWindowsError();
  }
  return {};
}

// A save of the results file under way.
//
// Where the file is new, or its name is its only one and leads to it
// directly (no link, also none that Wine does not mark, and no other file
// whose name differs only in case), the text goes to a new file beside it,
// flushed to the disk, which then takes the older file's place: ReplaceFileW
// keeps what the older one was (its ACLs, its streams), and its attributes
// are given to the new one first (hidden, say). The older file is moved to a
// backup name meanwhile, and back where the replace fails half way.
// Elsewhere (another hard link, a name that leads elsewhere) the file is
// written in place, as an editor does: room for the new text is made first,
// and the older text is kept, in a copy beside the name, until the new text
// is whole and on the disk. A failure puts the older text back; a file that
// the save itself made through a link goes.
class Save {
 public:
  explicit Save(const char* name) : name_(name), path_(wide(name)) {}
  Save(const Save&) = delete;
  Save& operator=(const Save&) = delete;
  ~Save() {
    for (const std::wstring* path : {&newPath_, &copyPath_}) {
      if (!path->empty()) {
        SetFileAttributesW(path->c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path->c_str());
      }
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
      if (leadsToNoFile()) {
        writeThroughLink(bytes);
        return;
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
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || leadsElsewhere(file.get()) ||
        nameIsShared()) {
      writeInPlace(file.get(), bytes);
      return;
    }
    const Handle older = openToCompare(path_);
    file = Handle();
    writeNew(bytes, information.dwFileAttributes);
    replaceWhole(older.get());
  }

 private:
  template <typename Reason>
  [[noreturn]] void fail(Reason reason) const {
    throw saveFailure(name_, reason);
  }

  // The name as Windows' own calls take it (the program's names are ASCII).
  static std::wstring wide(std::string_view name) { return {name.begin(), name.end()}; }
  static std::string narrow(std::wstring_view name) {
    std::string text;
    for (const wchar_t c : name) {
      text += static_cast<char>(c);
    }
    return text;
  }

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

  // A handle to what `path` names, only to tell which file it is; none where
  // nothing is there.
  static Handle openToCompare(const std::wstring& path) {
    return Handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  }

  // True when the file opened is not the one the name itself is: the name
  // is a link, also one that Wine does not mark as one (a Unix link), to a
  // file here or on another drive.
  [[nodiscard]] bool leadsElsewhere(HANDLE file) const {
    std::wstring opened(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, opened.data(), MAX_PATH, 0);
    if (length >= MAX_PATH) {
      opened.resize(length);
      length = GetFinalPathNameByHandleW(file, opened.data(), length, 0);
    }
    if (length == 0 || length >= opened.size()) {
      return true;  // nothing tells: in place is safe either way
    }
    opened.resize(length);
    constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
    if (opened.starts_with(kLongPrefix)) {
      opened.erase(0, kLongPrefix.size());
    }
    const std::wstring named = fullPath(path_);
    return CompareStringOrdinal(opened.c_str(), static_cast<int>(opened.size()), named.c_str(),
                                static_cast<int>(named.size()), TRUE) != CSTR_EQUAL;
  }

  // True when another file in the folder answers to the name too, its name
  // differing only in case (a case-sensitive folder, or a Unix one under
  // Wine): a file renamed away would leave the name to that other file.
  [[nodiscard]] bool nameIsShared() const {
    std::wstring pattern = path_;
    pattern.back() = L'?';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      return false;
    }
    const std::wstring_view name = path_;
    const std::wstring_view base = name.substr(name.find_last_of(L"\\/") + 1);
    int answering = 0;
    do {
      answering +=
          CompareStringOrdinal(static_cast<const wchar_t*>(found.cFileName), -1, base.data(),
                               static_cast<int>(base.size()), TRUE) == CSTR_EQUAL
              ? 1
              : 0;
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return answering > 1;
  }

  // True where the name holds something that no call can open as a file: a
  // link that leads to no file (Wine shows a Unix one so).
  [[nodiscard]] bool leadsToNoFile() const {
    const Handle probe(CreateFileW(path_.c_str(), GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return !probe && GetLastError() == ERROR_FILE_EXISTS;
  }

  // Makes the file the link leads to, as any program that writes through it
  // would, and writes the text to it; the file goes again where the text
  // cannot be written.
  void writeThroughLink(std::string_view bytes) {
    const Handle made(CreateFileW(path_.c_str(), GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!made) {
      fail(lastWindowsError());
    }
    if (const std::error_code error = overwrite(made.get(), bytes)) {
      FILE_DISPOSITION_INFO gone{TRUE};
      SetFileInformationByHandle(made.get(), FileDispositionInfo, &gone, sizeof gone);
      fail(error);
    }
  }

  // Puts the new file in the older one's place, the older one moved to a
  // backup name meanwhile. Where the replace fails, whatever the code, and
  // the name no longer leads to the older file, the older file is moved
  // back; only where even that fails does it stay under the backup name,
  // which the report gives.
  void replaceWhole(HANDLE older) {
    const std::wstring backup = unusedName(L".bak");
    if (replaceCall(fullPath(path_).c_str(), fullPath(newPath_).c_str(),
                    fullPath(backup).c_str()) != 0) {
      newPath_.clear();
      SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(backup.c_str());
      return;
    }
    const std::error_code error = lastWindowsError();
    const Handle named = openToCompare(path_);
    if (named && isSameFile(named.get(), older)) {
      fail(error);
    }
    const Handle backedUp = openToCompare(backup);
    if (!backedUp || !isSameFile(backedUp.get(), older)) {
      fail(error);
    }
    if (MoveFileExW(backup.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH) == 0) {
      fail(error.message() + "; the older file is kept as " + narrow(backup));
    }
    fail(error);
  }

  // Writes the text to a new file beside the name, flushed to the disk and
  // closed, with the attributes given.
  void writeNew(std::string_view bytes, DWORD attributes) {
    Handle fresh = create(L".tmp", newPath_, FILE_ATTRIBUTE_HIDDEN);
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

  // A name beside the name, NAME.PID-N and the suffix, that nothing has.
  [[nodiscard]] std::wstring unusedName(const wchar_t* suffix) const {
    const std::wstring stem = path_ + L'.' + std::to_wstring(GetCurrentProcessId()) + L'-';
    for (int attempt = 0;; ++attempt) {
      std::wstring candidate = stem + std::to_wstring(attempt) + suffix;
      if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return candidate;
      }
    }
  }

  // Creates a file beside the name, NAME.PID-N and the suffix, with the
  // attributes given, and puts its name in `path`.
  Handle create(const wchar_t* suffix, std::wstring& path, DWORD attributes) const {
    const std::wstring stem = path_ + L'.' + std::to_wstring(GetCurrentProcessId()) + L'-';
    for (int attempt = 0;; ++attempt) {
      std::wstring candidate = stem + std::to_wstring(attempt) + suffix;
      Handle fresh(CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes,
                               nullptr));
      if (fresh) {
        path = std::move(candidate);
        return fresh;
      }
      if (GetLastError() != ERROR_FILE_EXISTS) {
        fail(lastWindowsError());
      }
    }
  }

  // Writes the text over the file's, keeping the older text until the new
  // one is whole and on the disk; room for it is made first. Where the
  // older text cannot be put back, its copy stays, and the report says
  // where.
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
      fail(error.message() + "; the older file is kept as " + narrow(std::exchange(copyPath_, {})));
    }
    fail(error.message() + "; the older text could not be put back");
  }

  // The older file's whole text, read through a handle of its own.
  [[nodiscard]] std::string readWhole(HANDLE file) const {
    const Handle reader(
        ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    if (!reader) {
      fail(lastWindowsError());
    }
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
      DWORD count = 0;
      if (ReadFile(reader.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &count, nullptr) ==
          0) {
        fail(lastWindowsError());
      }
      if (count == 0) {
        return text;
      }
      text.append(chunk.data(), count);
    }
  }

  // Keeps a copy of the older text beside the name, flushed to the disk:
  // false where the folder takes none (the older text is then kept in
  // memory only).
  bool keepCopy(std::string_view older) {
    if (older.empty()) {
      return false;
    }
    try {
      Handle copy = create(L".bak", copyPath_, FILE_ATTRIBUTE_NORMAL);
      if (!writeToFile(copy.get(), older) && FlushFileBuffers(copy.get()) != 0 && copy.close()) {
        return true;
      }
    } catch (const Failure&) {
      // No copy can be made here.
    }
    discardCopy();
    return false;
  }

  void discardCopy() {
    if (!copyPath_.empty()) {
      DeleteFileW(copyPath_.c_str());
      copyPath_.clear();
    }
  }

  const char* name_;
  std::wstring path_;
  std::wstring newPath_;   // the new file, while it is there to be removed
  std::wstring copyPath_;  // the older text's copy, while it is there to be removed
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
    SetLastError(ERROR_SUCCESS);
    const bool read = ReadFile(handle, buffer, countOf(size), &count, nullptr) != 0;
    const DWORD error = GetLastError();
    // Ctrl-C cuts a console's read short, with nothing read, while its
    // handler is on its way to end the program: it is no end of the input.
    // Windows says so (ERROR_OPERATION_ABORTED, also where the read itself
    // succeeds); a read that gives nothing without it is Ctrl-Z, and ends
    // the input at once.
    if (isConsole(descriptor) && (!read || error == ERROR_OPERATION_ABORTED)) {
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
};

}  // namespace

void setReplaceCall(ReplaceCall call) { replaceCall = call == nullptr ? replaceWithBackup : call; }

System& defaultSystem() {
  static WindowsSystem system;
  return system;
}

}  // namespace timecalc
