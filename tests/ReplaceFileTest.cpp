// The results file's save on the platform the tests run on (Linux, or
// Windows under Wine): the whole text, or the older file as it was; and the
// file stays what it was, its other names, owner, permissions and extended
// attributes, as an editor keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Failure.h"
#include "System.h"
#include "TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#undef ReplaceFile  // the fixture's name, not Windows' call

#include "platform/WindowsReplace.h"
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#endif

namespace timecalc {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

constexpr const char* kName = "YourKOVRun.txt";

void save(std::string_view bytes) { defaultSystem().replaceFile(kName, bytes); }

// The report of a save that must fail; empty when it did not.
std::string failedSave(std::string_view bytes) {
  try {
    save(bytes);
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<std::string> read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Each test in a fresh folder of its own, the current one while it runs.
class ReplaceFile : public ::testing::Test {
 protected:
  // The names in the folder: a save leaves nothing of its own behind.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  testing::ScopedFolder folder_;
};

TEST_F(ReplaceFile, WritesExactlyTheBytesGiven) {
  const std::string texts[] = {
      "Vuzavovo Reru\t 0:00.00\r\n", "a\r\n\r\nTotal time\t0:00.00", "\0\n\r\x1a\xff"s, "",
      std::string(200000, 'x'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    save(text);
    EXPECT_EQ(read(kName), text);
    EXPECT_EQ(names(), std::vector<std::string>{kName});
  }
}

TEST_F(ReplaceFile, ReplacesAnOlderFileWhole) {
  write(kName, std::string(100000, 'o') + "Total time\t9:99.99");
  save("new\r\n");
  EXPECT_EQ(read(kName), "new\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

TEST_F(ReplaceFile, LeavesAFolderOfThatNameAlone) {
  fs::create_directory(kName);
  write(fs::path(kName) / "inside", "kept");
  EXPECT_TRUE(failedSave("new").starts_with("Cannot save YourKOVRun.txt ("));
  EXPECT_EQ(read(fs::path(kName) / "inside"), "kept");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

// Another hard link to the file sees the new text: the file is written in
// place.
TEST_F(ReplaceFile, AnotherHardLinkSeesTheNewText) {
  write(kName, "OLD RUN\r\n");
  fs::create_directory("runs");
  fs::create_hard_link(kName, "runs/other");
  save("new\r\n");
  EXPECT_EQ(read("runs/other"), "new\r\n");
  EXPECT_EQ(read(kName), "new\r\n");
#ifndef _WIN32  // the C runtime counts one link to every file
  EXPECT_EQ(fs::hard_link_count(kName), 2U);
#endif
  save("Vuzavovo Reru\t 0:00.00\r\n\r\nTotal time\t0:00.00");
  EXPECT_EQ(read("runs/other"), "Vuzavovo Reru\t 0:00.00\r\n\r\nTotal time\t0:00.00");
  save("short");
  EXPECT_EQ(read("runs/other"), "short");
  EXPECT_EQ(names(), (std::vector<std::string>{kName, "runs"}));
}

#ifdef _WIN32
// Its attributes stay: a hidden file stays hidden.
TEST_F(ReplaceFile, KeepsTheAttributesOfTheOlderFile) {
  constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
  constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;
  constexpr DWORD kArchive = FILE_ATTRIBUTE_ARCHIVE;
  for (const DWORD attributes : {kHidden, kHidden | kSystem, kArchive}) {
    SCOPED_TRACE(attributes);
    write(kName, "OLD RUN\r\n");
    ASSERT_NE(SetFileAttributesA(kName, attributes), 0);
    save("new\r\n");
    EXPECT_EQ(read(kName), "new\r\n");
    EXPECT_EQ(GetFileAttributesA(kName) & (kHidden | kSystem), attributes & (kHidden | kSystem));
    ASSERT_NE(SetFileAttributesA(kName, FILE_ATTRIBUTE_NORMAL), 0);
    fs::remove(kName);
  }
  save("new\r\n");
  EXPECT_EQ(GetFileAttributesA(kName) & (kHidden | kSystem), 0U);
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

// ReplaceFileW failing in each way it documents, staged by a fake that
// leaves the files as Windows documents for that code. With a backup name,
// the older file is never left only under it: it is moved back, the new
// file goes, and the report gives Windows' reason. Only where even the move
// back fails does it stay under the backup name, which the report gives.
struct StagedReplace {
  DWORD code;
  bool olderMovedToBackup;  // the older file left under the backup name
  bool nameTakenAfter;      // something else took the name meanwhile
};
StagedReplace staged{};  // NOLINT(*-avoid-non-const-global-variables)

BOOL WINAPI stagedReplace(LPCWSTR replaced, LPCWSTR /*replacement*/, LPCWSTR backup) {
  if (staged.olderMovedToBackup) {
    EXPECT_NE(MoveFileExW(replaced, backup, 0), 0);
  }
  if (staged.nameTakenAfter) {
    EXPECT_NE(CreateDirectoryW(replaced, nullptr), 0);
  }
  SetLastError(staged.code);
  return FALSE;
}

class StagedReplaceCall {
 public:
  explicit StagedReplaceCall(StagedReplace how) {
    staged = how;
    setReplaceCall(stagedReplace);
  }
  StagedReplaceCall(const StagedReplaceCall&) = delete;
  StagedReplaceCall& operator=(const StagedReplaceCall&) = delete;
  ~StagedReplaceCall() { setReplaceCall(nullptr); }
};

TEST_F(ReplaceFile, EveryFailureOfTheReplaceKeepsTheOlderFile) {
  const struct {
    const char* what;
    StagedReplace how;
  } cases[] = {
      {"1175: the older file cannot be moved", {ERROR_UNABLE_TO_REMOVE_REPLACED, false, false}},
      {"1176: the new file cannot be moved", {ERROR_UNABLE_TO_MOVE_REPLACEMENT, false, false}},
      {"1176, as Wine leaves it", {ERROR_UNABLE_TO_MOVE_REPLACEMENT, true, false}},
      {"1177: the older file under the backup name",
       {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true, false}},
      {"access denied", {ERROR_ACCESS_DENIED, false, false}},
      {"a sharing violation", {ERROR_SHARING_VIOLATION, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(kName, "OLD RUN\r\n");
    std::string report;
    {
      const StagedReplaceCall replace(c.how);
      report = failedSave("new\r\n");
    }
    EXPECT_TRUE(report.starts_with("Cannot save YourKOVRun.txt (") && report.ends_with(")") &&
                report.find("kept") == std::string::npos)
        << report;
    EXPECT_EQ(read(kName), "OLD RUN\r\n");
    EXPECT_EQ(names(), std::vector<std::string>{kName});
  }
}

TEST_F(ReplaceFile, AnOlderFileThatCannotBeMovedBackIsNamedInTheReport) {
  write(kName, "OLD RUN\r\n");
  std::string report;
  {
    const StagedReplaceCall replace({ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true, true});
    report = failedSave("new\r\n");
  }
  const std::string::size_type kept = report.find("; the older file is kept as ");
  ASSERT_NE(kept, std::string::npos) << report;
  const std::string backup = report.substr(kept + 28, report.size() - kept - 29);
  EXPECT_TRUE(backup.starts_with("YourKOVRun.txt.") && backup.ends_with(".bak")) << backup;
  EXPECT_EQ(read(backup), "OLD RUN\r\n");
  EXPECT_EQ(names(), (std::vector<std::string>{kName, backup}));
}

// A file another program holds open without letting it be deleted or
// renamed (no FILE_SHARE_DELETE), as some editors and spreadsheets hold
// theirs: it cannot be replaced, and stays as it was, with no other file
// left beside it.
TEST_F(ReplaceFile, AFileHeldOpenByAnotherProgramStaysAsItWas) {
  write(kName, "OLD RUN\r\n");
  HANDLE held = CreateFileA(kName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::string report = failedSave("new\r\n");
  CloseHandle(held);
  EXPECT_TRUE(report.starts_with("Cannot save YourKOVRun.txt (")) << report;
  EXPECT_EQ(read(kName), "OLD RUN\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

TEST_F(ReplaceFile, LeavesAReadOnlyFileAlone) {
  write(kName, "OLD RUN\r\n");
  fs::permissions(kName, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(failedSave("new").starts_with("Cannot save YourKOVRun.txt ("));
  EXPECT_EQ(read(kName), "OLD RUN\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}
#else
// The save as the player makes it, in a child process that is the player:
// its report, or nothing when it went through.
std::string savedAsPlayer(std::string_view bytes) {
  const std::optional<std::string> report =
      testing::asPlayer([bytes] { return failedSave(bytes); });
  if (!report) {
    ADD_FAILURE() << "not root: the player cannot be made";
    return "";
  }
  return *report;
}

constexpr const char* kNeedsRoot =
    "needs root, to stand as a player and give files to other users (CI runs as root)";

struct stat statusOf(const char* name) {
  struct stat status {};
  EXPECT_EQ(::lstat(name, &status), 0) << name;
  return status;
}

// Who has a file or folder, and what it lets others do.
struct Ownership {
  uid_t owner;  // and group of the same number
  mode_t mode;
};

void giveTo(const char* name, Ownership ownership) {
  ASSERT_EQ(::lchown(name, ownership.owner, ownership.owner), 0);
  ASSERT_EQ(::chmod(name, ownership.mode), 0);
}

// A file the player may not write stays as it is, although its folder would
// let it be replaced.
TEST_F(ReplaceFile, LeavesAReadOnlyFileAlone) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << kNeedsRoot;
  }
  giveTo(".", {testing::kPlayer, 0755});
  write(kName, "OLD RUN\r\n");
  giveTo(kName, {testing::kPlayer, 0444});
  EXPECT_EQ(savedAsPlayer("new"), "Cannot save YourKOVRun.txt (Permission denied)");
  EXPECT_EQ(read(kName), "OLD RUN\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

// What the player may write is saved, and stays whose it was: in a folder
// shared by all (sticky, as /tmp), in the player's own, or in a folder the
// player may not write.
TEST_F(ReplaceFile, SavesWhatThePlayerMayWriteAndKeepsItsOwner) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << kNeedsRoot;
  }
  const struct {
    const char* where;
    uid_t folderOwner;
    mode_t folderMode;
    uid_t fileOwner;
  } cases[] = {
      {"a shared folder, another user's file", 0, 01777, testing::kSomeoneElse},
      {"the player's folder, root's file", testing::kPlayer, 0755, 0},
      {"a folder the player may not write", 0, 0755, testing::kSomeoneElse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    write(kName, "OLD RUN\r\n");
    giveTo(".", {c.folderOwner, c.folderMode});
    giveTo(kName, {c.fileOwner, 0666});
    EXPECT_EQ(savedAsPlayer("new\r\n"), "");
    EXPECT_EQ(read(kName), "new\r\n");
    const struct stat status = statusOf(kName);
    EXPECT_EQ(status.st_uid, c.fileOwner);
    EXPECT_EQ(status.st_gid, c.fileOwner);
    EXPECT_EQ(status.st_mode & 07777, 0666U);
    EXPECT_EQ(names(), std::vector<std::string>{kName});
    giveTo(".", {0, 0755});
    fs::remove(kName);
  }
}

// Where the program may give the new file the older one's owner (as root),
// it is replaced whole, and keeps it.
TEST_F(ReplaceFile, KeepsTheOwnerWhereItCanGiveIt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << kNeedsRoot;
  }
  write(kName, "OLD RUN\r\n");
  giveTo(kName, {testing::kSomeoneElse, 0640});
  const ino_t older = statusOf(kName).st_ino;
  save("new\r\n");
  const struct stat status = statusOf(kName);
  EXPECT_NE(status.st_ino, older) << "written in place";
  EXPECT_EQ(status.st_uid, testing::kSomeoneElse);
  EXPECT_EQ(status.st_gid, testing::kSomeoneElse);
  EXPECT_EQ(read(kName), "new\r\n");
}

// The system's rule for links in shared folders (fs.protected_symlinks),
// which Debian turns on: on while it lives, and then as it was.
class ProtectedSymlinks {
 public:
  ProtectedSymlinks() : was_(read(kSetting)) {
    if (was_ != "1\n") {
      std::ofstream(kSetting) << "1\n";
    }
  }
  ProtectedSymlinks(const ProtectedSymlinks&) = delete;
  ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
  ~ProtectedSymlinks() {
    if (was_ && was_ != "1\n") {
      std::ofstream(kSetting) << *was_;
    }
  }
  [[nodiscard]] static bool on() { return read(kSetting) == "1\n"; }

 private:
  static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
  std::optional<std::string> was_;
};

// A symbolic link that another user planted in a shared folder is not
// followed for the player, where the system refuses to
// (fs.protected_symlinks): the file it leads to stays as it was.
TEST_F(ReplaceFile, FollowsLinksAsTheSystemDoes) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << kNeedsRoot;
  }
  const ProtectedSymlinks turnedOn;
  if (!ProtectedSymlinks::on()) {
    GTEST_SKIP() << "fs.protected_symlinks cannot be turned on here";
  }
  fs::create_directory("victim");
  write("victim/run.txt", "NOT THE PLAYER'S\r\n");
  giveTo("victim/run.txt", {testing::kPlayer, 0666});
  giveTo("victim", {testing::kPlayer, 0755});
  giveTo(".", {0, 01777});
  fs::create_symlink("victim/run.txt", kName);
  ASSERT_EQ(::lchown(kName, testing::kSomeoneElse, testing::kSomeoneElse), 0);
  EXPECT_EQ(savedAsPlayer("new"), "Cannot save YourKOVRun.txt (Permission denied)");
  EXPECT_EQ(read("victim/run.txt"), "NOT THE PLAYER'S\r\n");
}

// Every name of the file sees the new text: a symbolic link that stays a link, whatever its length,
// relative or absolute, link after link as far as the system follows them.
TEST_F(ReplaceFile, EveryNameOfTheFileSeesTheNewText) {
  fs::create_directory("runs");
  const std::string longName(249, 'n');
  const std::string absolute = fs::absolute("runs").string();
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string> > links;  // link, target
    std::string file;
  } cases[] = {
      {"a link", {{kName, "runs/run.txt"}}, "runs/run.txt"},
      {"a link to a long name", {{kName, "runs/" + longName}}, "runs/" + longName},
      {"an absolute link", {{kName, absolute + "/run.txt"}}, "runs/run.txt"},
      {"a link to a link, each relative to its folder",
       {{"runs/link", "run.txt"}, {kName, "runs/link"}},
       "runs/run.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.file, "OLD RUN\r\n");
    for (const auto& [link, target] : c.links) {
      fs::create_symlink(target, link);
    }
    save("new\r\n");
    EXPECT_EQ(read(c.file), "new\r\n");
    for (const auto& [link, target] : c.links) {
      EXPECT_TRUE(fs::is_symlink(link)) << link;
      fs::remove(link);
    }
    EXPECT_EQ(names(), std::vector<std::string>{"runs"});
    fs::remove(c.file);
  }
}

// As far as the system follows links (40 on Linux), and no further.
TEST_F(ReplaceFile, FollowsAsManyLinksAsTheSystem) {
  constexpr int kMostLinks = 40;
  write("run.txt", "OLD RUN\r\n");
  std::string target = "run.txt";
  for (int link = 1; link < kMostLinks; ++link) {
    const std::string name = "link" + std::to_string(link);
    fs::create_symlink(target, name);
    target = name;
  }
  fs::create_symlink(target, kName);
  save("new\r\n");
  EXPECT_EQ(read("run.txt"), "new\r\n");

  fs::rename(kName, "link40");
  fs::create_symlink("link40", kName);
  EXPECT_EQ(failedSave("newer"), "Cannot save YourKOVRun.txt (Too many levels of symbolic links)");
  EXPECT_EQ(read("run.txt"), "new\r\n");

  fs::remove(kName);
  fs::create_symlink(kName, kName);
  EXPECT_EQ(failedSave("new"), "Cannot save YourKOVRun.txt (Too many levels of symbolic links)");
}

// A link that leads to no file makes the file it names; where that cannot
// be made (a folder that is missing), the save says so at once.
TEST_F(ReplaceFile, ALinkToNoFile) {
  fs::create_directory("runs");
  fs::create_symlink("runs/run.txt", kName);
  save("new\r\n");
  EXPECT_EQ(read("runs/run.txt"), "new\r\n");
  EXPECT_TRUE(fs::is_symlink(kName));

  fs::remove(kName);
  fs::create_symlink("missing/run.txt", kName);
  EXPECT_EQ(failedSave("new"), "Cannot save YourKOVRun.txt (No such file or directory)");
  EXPECT_EQ(names(), (std::vector<std::string>{kName, "runs"}));
}

// A folder that keeps every name it holds (append-only: chattr +a) lets the
// file be written but not replaced: it is written in place.
TEST_F(ReplaceFile, WritesInPlaceWhereTheFolderKeepsItsNames) {
  write(kName, "OLD RUN\r\n");
  const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  int flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags |= FS_APPEND_FL, ::ioctl(folder, FS_IOC_SETFLAGS, &flags)) != 0) {
    ::close(folder);
    GTEST_SKIP() << "this folder cannot be made append-only here (needs root, and a file "
                    "system that has the flag)";
  }
  const std::string report = failedSave("new\r\n");
  flags &= ~FS_APPEND_FL;
  EXPECT_EQ(::ioctl(folder, FS_IOC_SETFLAGS, &flags), 0);
  ::close(folder);
  EXPECT_EQ(report, "");
  EXPECT_EQ(read(kName), "new\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

// The file flags that chattr sets and any owner may (no dump, no access
// times) stay when the file is replaced whole.
TEST_F(ReplaceFile, KeepsTheFileFlagsOfTheOlderFile) {
  write(kName, "OLD RUN\r\n");
  const auto flagsOf = [](const char* name) {
    const int file = ::open(name, O_RDONLY | O_CLOEXEC);
    int flags = 0;
    EXPECT_EQ(::ioctl(file, FS_IOC_GETFLAGS, &flags), 0);
    ::close(file);
    return flags;
  };
  const int file = ::open(kName, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  int flags = 0;
  constexpr int kSet = FS_NODUMP_FL | FS_NOATIME_FL;
  if (::ioctl(file, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags |= kSet, ::ioctl(file, FS_IOC_SETFLAGS, &flags)) != 0) {
    ::close(file);
    GTEST_SKIP() << "this file system keeps no file flags: " << std::strerror(errno);
  }
  ::close(file);
  const ino_t older = statusOf(kName).st_ino;
  save("new\r\n");
  EXPECT_NE(statusOf(kName).st_ino, older) << "written in place";
  EXPECT_EQ(flagsOf(kName) & kSet, kSet);
  EXPECT_EQ(read(kName), "new\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

TEST_F(ReplaceFile, NeverOpensAFifo) {
  ASSERT_EQ(::mkfifo(kName, 0666), 0);
  EXPECT_EQ(failedSave("new"), "Cannot save YourKOVRun.txt (not a regular file)");
  EXPECT_TRUE(fs::is_fifo(kName));
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

// A file-size limit the new text does not fit: the older file stays as it
// was, byte for byte, whether it would be replaced whole or written in
// place (it has another name), and even where not a byte fits.
TEST_F(ReplaceFile, KeepsTheOlderFileWhenTheNewTextDoesNotFit) {
  const std::string older = "OLD RUN\r\n";
  for (const bool inPlace : {false, true}) {
    for (const rlim_t limit : {rlim_t{4}, rlim_t{0}}) {
      SCOPED_TRACE(std::string(inPlace ? "in place" : "whole") + ", " + std::to_string(limit));
      write(kName, older);
      if (inPlace) {
        fs::create_hard_link(kName, "other");
      }
      std::string report;
      {
        const testing::FileSizeLimit small(limit);
        report = failedSave("Vuzavovo Reru\t 0:00.00\r\n");
      }
      EXPECT_EQ(report, "Cannot save YourKOVRun.txt (File too large)");
      EXPECT_EQ(read(kName), older);
      EXPECT_EQ(names(), inPlace ? (std::vector<std::string>{kName, "other"})
                                 : std::vector<std::string>{kName});
      fs::remove("other");
    }
  }
}

// Every permission bit of the older file stays; a new file has those of any
// new file, as the umask leaves them.
TEST_F(ReplaceFile, KeepsThePermissionsOfTheOlderFile) {
  for (const mode_t mode :
       {0600U, 0640U, 0604U, 0664U, 0666U, 0700U, 0755U, 0711U, 02660U, 0444U}) {
    SCOPED_TRACE(mode);
    write(kName, "OLD RUN\r\n");
    ASSERT_EQ(::chmod(kName, mode), 0);
    save("new\r\n");
    EXPECT_EQ(statusOf(kName).st_mode & 07777, mode);
    fs::remove(kName);
  }
  for (const mode_t mask : {022U, 0U, 077U, 002U}) {
    SCOPED_TRACE(mask);
    const mode_t previous = ::umask(mask);
    save("new\r\n");
    ::umask(previous);
    EXPECT_EQ(statusOf(kName).st_mode & 07777U, 0666U & ~mask);
    fs::remove(kName);
  }
}

// Extended attributes stay, an access control list among them; none is
// added.
TEST_F(ReplaceFile, KeepsTheExtendedAttributesOfTheOlderFile) {
  write(kName, "OLD RUN\r\n");
  if (::setxattr(kName, "user.note", "fastest yet", 11, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no extended attributes: " << std::strerror(errno);
  }
  // An access list (version 2) that lets user 64999 read: the owner's, a
  // user's, the group's, the mask and the others' entries.
  struct Entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
  };
  const std::uint32_t version = 2;
  const std::array<Entry, 5> entries{{{0x01, 6, ~0U},
                                      {0x02, 4, testing::kSomeoneElse},
                                      {0x04, 4, ~0U},
                                      {0x10, 4, ~0U},
                                      {0x20, 0, ~0U}}};
  std::string acl(sizeof version + sizeof entries, '\0');
  std::memcpy(acl.data(), &version, sizeof version);
  std::memcpy(acl.data() + sizeof version, entries.data(), sizeof entries);
  const bool hasAcl = ::setxattr(kName, "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;

  save("new\r\n");
  std::string value(64, '\0');
  const ssize_t length = ::getxattr(kName, "user.note", value.data(), value.size());
  EXPECT_EQ(value.substr(0, static_cast<std::size_t>(std::max<ssize_t>(length, 0))), "fastest yet");
  if (hasAcl) {
    std::string kept(acl.size() + 64, '\0');
    const ssize_t keptLength =
        ::getxattr(kName, "system.posix_acl_access", kept.data(), kept.size());
    EXPECT_EQ(kept.substr(0, static_cast<std::size_t>(std::max<ssize_t>(keptLength, 0))), acl);
  }
  EXPECT_EQ(read(kName), "new\r\n");

  // A file without them gets none from the folder's defaults.
  fs::remove(kName);
  write(kName, "OLD RUN\r\n");
  if (hasAcl) {
    ASSERT_EQ(::setxattr(".", "system.posix_acl_default", acl.data(), acl.size(), 0), 0);
  }
  save("new\r\n");
  EXPECT_EQ(::listxattr(kName, nullptr, 0), 0);
}
#endif

}  // namespace
}  // namespace timecalc
