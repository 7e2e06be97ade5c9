// Files and folders for the safe save's cases, set up for the user a save
// runs as: an ordinary one when the tests run as root (the child of
// RunUnprivileged), else whoever runs them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "TempDir.h"

inline uid_t SavingUser() { return ::geteuid() == 0 ? 65534 : ::geteuid(); }
inline gid_t SavingGroup() { return ::geteuid() == 0 ? 65534 : ::getegid(); }
// Someone else, for files only root can hand to them.
constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4242;

inline struct stat StatOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

inline bool IsLink(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The mode a program's new file gets here: 0666 less the umask.
inline mode_t ModeOfNewFiles() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

inline size_t EntriesOf(const std::string& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

// Which bytes a saved file holds, for messages that do not print them all.
inline std::string WhichBytes(const std::string& got, const std::string& old, const std::string& made) {
  return got == old ? "the old bytes" : got == made ? "the new bytes" : "a mix of " + std::to_string(got.size()) + " bytes";
}

// Runs a save and answers whether it went through without an error, for a
// save in a child of RunUnprivileged, which answers only that.
inline bool SavesWithoutError(const std::function<void()>& Save) {
  try {
    Save();
    return true;
  } catch (...) {
    return false;
  }
}

// A folder of one save case, inside a TempDir the saving user may enter.
struct SaveCase {
  explicit SaveCase(const TempDir& dir) : folder(dir.file("work") + "/") {
    ::chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directory(folder);
  }
  std::string at(const std::string& name) const { return folder + name; }
  void File(const std::string& name, mode_t mode, uid_t uid, gid_t gid) const {
    TempDir::Write(at(name), "old bytes");
    ASSERT_EQ(::chmod(at(name).c_str(), mode), 0);
    ASSERT_EQ(::chown(at(name).c_str(), uid, gid), 0);
  }
  void Folder(mode_t mode, uid_t uid, gid_t gid) const {
    ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
  }
  std::string folder;
};
