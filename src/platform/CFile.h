// The results file as a standard C stream, opened on disk (POSIX and
// Windows) or of the page's own (the browser), and the reason a call just
// gave in errno.
#ifndef TIMECALC_PLATFORM_CFILE_H
#define TIMECALC_PLATFORM_CFILE_H

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "Platform.h"

namespace timecalc::platform {

// The reason the call just made gave in errno: read it right after the call.
inline std::error_code lastError() { return {errno, std::generic_category()}; }

// The same, of a C library call that may fail without setting errno (the C
// standard asks no reason of fwrite, fflush or fclose): clear errno first.
inline std::error_code lastErrorOrInputOutput() {
  return errno != 0 ? lastError() : std::make_error_code(std::errc::io_error);
}

inline OpenedFile openCFile(const char* name, const char* mode) {
  errno = 0;
  std::FILE* file = std::fopen(name, mode);
  return {.file = file, .error = file == nullptr ? lastErrorOrInputOutput() : std::error_code()};
}

inline std::error_code writeCFile(std::FILE* file, std::string_view bytes) {
  errno = 0;
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()
             ? std::error_code()
             : lastErrorOrInputOutput();
}

inline std::error_code flushCFile(std::FILE* file) {
  errno = 0;
  return std::fflush(file) == 0 ? std::error_code() : lastErrorOrInputOutput();
}

inline std::error_code closeCFile(std::FILE* file) {
  errno = 0;
  return std::fclose(file) == 0 ? std::error_code() : lastErrorOrInputOutput();
}

// The results file's calls of a platform that keeps it as a standard C
// stream; the platform's own subclass adds the console's.
class CFileSystem : public System {
 public:
  OpenedFile openFile(const char* name, const char* mode) override { return openCFile(name, mode); }
  std::error_code writeFile(std::FILE* file, std::string_view bytes) override {
    return writeCFile(file, bytes);
  }
  std::error_code flushFile(std::FILE* file) override { return flushCFile(file); }
  std::error_code closeFile(std::FILE* file) override { return closeCFile(file); }
};

}  // namespace timecalc::platform

#endif  // TIMECALC_PLATFORM_CFILE_H
