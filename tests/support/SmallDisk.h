// A small tmpfs of its own for the saves that a full disk must not turn into
// a lost file, and the table of those saves, run for each saver of the
// platform and the codec. Mounting needs root (CI runs as root); elsewhere,
// or where the container refuses the mount, the cases are skipped with the
// reason.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SaveCase.h"
#include "SysUtils.h"
#include "TempDir.h"

class SmallDisk {
 public:
  // Options as mount -o takes them, e.g. "size=256k,nr_inodes=16".
  explicit SmallDisk(const std::string& Options, const char* Type = "tmpfs") : root_(dir_.file("disk")) {
    std::filesystem::create_directory(root_);
    if (::geteuid() != 0) {
      why_ = std::string("mounting a ") + Type + " needs root";
    } else if (::mount("tintvale-test", root_.c_str(), Type, MS_NOSUID | MS_NODEV, Options.c_str()) != 0) {
      why_ = std::string("a ") + Type + " cannot be mounted here: " + std::strerror(errno);
    } else {
      mounted_ = true;
      std::filesystem::create_directory(Folder());
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Why the disk is not there, or nothing where it is.
  const std::string& WhyNot() const { return why_; }
  // The folder the cases save in; the fillers lie outside it.
  std::string Folder() const { return root_ + "/work/"; }

  // Takes every block left.
  void FillBlocks() {
    const int fd = ::open((root_ + "/blocks").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> chunk(1 << 16, 'f');
    for (size_t piece = chunk.size(); piece > 0; piece /= 2)
      while (::write(fd, chunk.data(), piece) == static_cast<ssize_t>(piece)) {
      }
    ::close(fd);
  }
  // Takes every inode left.
  void FillInodes() {
    for (int i = 0;; ++i) {
      const int fd = ::open((root_ + "/inode" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
        return;
      }
      ::close(fd);
    }
  }

 private:
  TempDir dir_;
  std::string root_;
  std::string why_;
  bool mounted_ = false;
};

// A save of the platform or the codec, with the bytes it writes, which must
// take more room than the old file's one page.
struct FullDiskSaver {
  const char* name;
  std::function<void(const std::string&)> save;
  std::string bytes;
};

// Each row fills a small disk after the old file is there, then saves over
// it by rename (one link) or in place (a second link). Where there is no
// room, the save raises the write error and the old file is as it was;
// either way nothing is left beside it.
inline void ExpectFullDisksLoseNothing(const FullDiskSaver& Saver) {
  ASSERT_GT(Saver.bytes.size(), 2 * 4096u) << Saver.name << " saves too few bytes to need more room";
  enum Fill { kBlocks = 1, kInodes = 2, kBoth = 3 };
  struct Row {
    const char* name;
    int fill;
    bool secondLink;
    bool saved;
  };
  const Row rows[] = {
      {"one link, no block left: the replacement cannot be written", kBlocks, false, false},
      {"one link, no inode left: no replacement can be made", kInodes, false, false},
      {"one link, no block and no inode left", kBoth, false, false},
      {"a second link, no block left: no room for the longer bytes in place", kBlocks, true, false},
      {"a second link, no inode left: in place needs none", kInodes, true, true},
      {"a second link, no block and no inode left", kBoth, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(Saver.name) + ", " + row.name);
    SmallDisk disk("size=512k,nr_inodes=16,mode=0755");
    if (!disk.WhyNot().empty()) GTEST_SKIP() << disk.WhyNot();
    const std::string file = disk.Folder() + "t.dat";
    const std::string old = "old bytes";
    TempDir::Write(file, old);
    if (row.secondLink) std::filesystem::create_hard_link(file, disk.Folder() + "second.dat");
    if (row.fill & kBlocks) disk.FillBlocks();
    if (row.fill & kInodes) disk.FillInodes();
    if (::testing::Test::HasFatalFailure()) return;
    const ino_t before = StatOf(file).st_ino;
    const size_t entries = EntriesOf(disk.Folder());

    std::string error = "none";
    try {
      Saver.save(file);
    } catch (const Exception& e) {
      error = e.Message();
    } catch (const std::exception& e) {
      error = std::string("another error: ") + e.what();
    }

    EXPECT_EQ(error, row.saved ? "none" : PlatformText::WriteError);
    EXPECT_EQ(WhichBytes(TempDir::Read(file), old, Saver.bytes), row.saved ? "the new bytes" : "the old bytes");
    if (row.secondLink) {
      EXPECT_EQ(StatOf(file).st_ino, before) << "rewritten in place";
    }
    EXPECT_EQ(EntriesOf(disk.Folder()), entries) << "nothing left beside it";
  }
}
