// What many tests need: bytes shown in a failure's message, a folder of
// their own to work in, and, on POSIX, a limit on the size of the files the
// process writes, or a player who is not root.
#ifndef TIMECALC_TESTS_TESTSUPPORT_H
#define TIMECALC_TESTS_TESTSUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#endif

namespace timecalc::testing {

// Shows bytes in failure messages with the invisible ones escaped.
inline std::string printable(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    }
  }
  return '"' + shown + '"';
}

// A fresh, empty folder for the running test, named after it and this
// process (tests may run side by side), made the current folder while it
// lives, and removed with everything in it.
class ScopedFolder {
 public:
  ScopedFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
#ifdef _WIN32
    const long process = _getpid();
#else
    const long process = ::getpid();
#endif
    // With a number of the process's own: Wine gives the same process ids
    // again from one run to the next, and a run that was killed leaves its
    // folder behind.
    static const unsigned token = std::random_device{}();
    std::string name = std::string("timecalc-") + test->test_suite_name() + '-' + test->name() +
                       '-' + std::to_string(process) + '-' + std::to_string(token);
    for (char& c : name) {
      if (c == '/') {
        c = '-';
      }
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;
  ~ScopedFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    // What a test made read-only or gave to another user goes too.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
      std::filesystem::permissions(
          entry.path(), std::filesystem::perms::owner_all,
          std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

#ifndef _WIN32
// While it lives, no file this process writes may grow beyond `bytes`: a
// write past that fails ("File too large") rather than end the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previousAction_(std::signal(SIGXFSZ, SIG_IGN)) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_), 0);
    const struct rlimit limit { .rlim_cur = bytes, .rlim_max = previous_.rlim_max };
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    static_cast<void>(::setrlimit(RLIMIT_FSIZE, &previous_));
    static_cast<void>(std::signal(SIGXFSZ, previousAction_));
  }

 private:
  struct rlimit previous_ {};
  void (*previousAction_)(int);
};

// A player who is not root, and another user the player is not.
inline constexpr uid_t kPlayer = 65534;  // nobody
inline constexpr uid_t kSomeoneElse = 64999;

// Runs `step` as kPlayer, in a child process, and gives what it returned.
// The tests run as root here and there (CI does): they can then set up
// files of other users, and see what a player meets. Nothing when the tests
// do not run as root.
inline std::optional<std::string> asPlayer(const std::function<std::string()>& step) {
  if (::geteuid() != 0) {
    return std::nullopt;
  }
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    static_cast<void>(::close(ends[0]));
    if (::setgroups(0, nullptr) != 0 || ::setgid(kPlayer) != 0 || ::setuid(kPlayer) != 0) {
      std::_Exit(2);
    }
    const std::string said = step();
    static_cast<void>(::write(ends[1], said.data(), said.size()));
    std::_Exit(0);
  }
  static_cast<void>(::close(ends[1]));
  std::string said;
  char buffer[512];
  for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(count));
  }
  static_cast<void>(::close(ends[0]));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the player's process failed";
  return said;
}
#endif

}  // namespace timecalc::testing

#endif  // TIMECALC_TESTS_TESTSUPPORT_H
