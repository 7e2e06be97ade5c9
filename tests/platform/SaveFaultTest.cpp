// Saves that a full disk, a size limit, a kill or a folder that keeps its
// entries cannot turn into a lost file or a file left beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildRun.h"
#include "Classes.h"
#include "Graphics.h"
#include "LoopDisk.h"
#include "RefusedCall.h"
#include "SaveCase.h"
#include "SmallDisk.h"
#include "SysUtils.h"
#include "TempDir.h"
#include "Unprivileged.h"

namespace {

template <class Saved>
std::string BytesOf(Saved& object) {
  TMemoryStream m;
  object.SaveToStream(m);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// A list of some twenty kilobytes, as a long Hueroll.dat is.
TStringList& LongList() {
  static TStringList list;
  if (list.Count() == 0)
    for (int i = 0; i < 2000; ++i) list.Add("$00" + std::to_string(100000 + i));
  return list;
}

TBitmap& NoisyBitmap() {
  static TBitmap bitmap;
  if (bitmap.Empty()) {
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(80, 80);
    std::minstd_rand noise(7);
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < 80 * 3; ++x) static_cast<uint8_t*>(bitmap.ScanLine(y))[x] = static_cast<uint8_t>(noise());
  }
  return bitmap;
}

// How a save ended: "saved", "create error", or another error's message.
std::string OutcomeOf(const std::function<void()>& Save) {
  try {
    Save();
  } catch (const EFCreateError&) {
    return "create error";
  } catch (const Exception& e) {
    return e.Message();
  }
  return "saved";
}

// Runs a save in a child under a size limit of Limit bytes; a save that
// waited for ever would end there and fail the test.
ChildOutcome SaveUnderSizeLimit(rlim_t Limit, const std::function<void()>& Save) {
  return RunInChildWithin(60, [&]() -> std::string {
    const struct rlimit limit{Limit, Limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no limit set";
    return OutcomeOf(Save);
  });
}

// What the file system of a save in a child can do, each less than the one before.
enum class Files { Unnamed, Named, NamedAndRenamesThatReplace, NamedAndRenamesThatReplaceAndNoLinks };

const char* Describe(Files Kind) {
  switch (Kind) {
    case Files::Unnamed: return "unnamed files";
    case Files::Named: return "no unnamed files";
    case Files::NamedAndRenamesThatReplace: return "no unnamed files and no rename that keeps a file";
    case Files::NamedAndRenamesThatReplaceAndNoLinks: return "no unnamed files, no rename that keeps a file, no links";
  }
  return "";
}

// Runs Work in a child for which no file system has unnamed files: the
// kernel answers every open of one as a file system without them does.
// Where Kind says so, it answers a rename that may not replace a file as file
// systems that cannot do one do (EINVAL), and a new link as those without
// links do (EPERM).
ChildOutcome WithoutUnnamedFiles(const std::function<std::string()>& Work, Files Kind = Files::Named) {
  return RunInChildWithin(60, [&]() -> std::string {
#if defined(__x86_64__)
    const int filtered = FilterCalls(__NR_openat, 2,
        {
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        },
        0);
    if (filtered < 0) return std::string("skip: no filter: ") + std::strerror(errno);
    if (Kind >= Files::NamedAndRenamesThatReplace && FilterCalls(__NR_renameat2, 4,
                                                {
                                                    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
                                                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
                                                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                                                },
                                                0) < 0)
      return std::string("skip: no filter: ") + std::strerror(errno);
    if (Kind >= Files::NamedAndRenamesThatReplaceAndNoLinks &&
        FilterCalls(__NR_linkat, 4, {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM)}, 0) < 0)
      return std::string("skip: no filter: ") + std::strerror(errno);
    const int probe = ::openat(AT_FDCWD, ".", O_TMPFILE | O_RDWR, 0600);
    if (probe >= 0 || errno != EOPNOTSUPP) return "skip: unnamed files are still made";
    return Work();
#else
    return "skip: the filter is written for x86-64 only";
#endif
  });
}

// Runs Work in a child whose first open of a file for writing waits until
// Change has run in another thread, as if another program had changed the
// name between the save's last look at it and its open.
ChildOutcome ChangedAtTheFirstOpenForWriting(const std::function<void()>& Change,
                                             const std::function<std::string()>& Work) {
  return RunInChildWithin(60, [&]() -> std::string {
#if defined(__x86_64__)
    // The thread is made before the filter, which binds only this thread:
    // its own calls go through. The child ends with the thread still
    // waiting, so what it uses must outlive the work.
    auto* listener = new std::atomic<int>(-2);
    std::thread([listener, Change] {
      int fd;
      while ((fd = listener->load()) == -2) std::this_thread::yield();
      for (bool changed = false; fd >= 0;) {
        struct seccomp_notif call{};
        if (::ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (!changed) Change();
        changed = true;
        struct seccomp_notif_resp answer{};
        answer.id = call.id;
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &answer);
      }
    }).detach();
    const int fd = FilterCalls(__NR_openat, 2,
        {
            BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_ACCMODE),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_WRONLY, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        },
        SECCOMP_FILTER_FLAG_NEW_LISTENER);
    listener->store(fd < 0 ? -1 : fd);
    if (fd < 0) return std::string("skip: no filter: ") + std::strerror(errno);
    return Work();
#else
    return "skip: the filter is written for x86-64 only";
#endif
  });
}

// The outcome of a save in a child on such a file system.
ChildOutcome SaveInChild(Files Kind, const std::function<void()>& Save) {
  const auto work = [&] { return OutcomeOf(Save); };
  if (Kind == Files::Unnamed) return RunInChildWithin(60, work);
  return WithoutUnnamedFiles(work, Kind);
}

// How many of Names the folder has, files or links.
size_t NamesThere(const TempDir& Dir, std::initializer_list<const char*> Names) {
  size_t there = 0;
  for (const char* name : Names)
    there += std::filesystem::symlink_status(Dir.file(name)).type() != std::filesystem::file_type::not_found;
  return there;
}

// Hueroll.dat with the old bytes and a second name, second.dat: a file a
// save rewrites in place. Answers its path.
std::string FileOfTwoNames(const TempDir& Dir) {
  const std::string file = Dir.file("Hueroll.dat");
  TempDir::Write(file, "old bytes");
  std::filesystem::create_hard_link(file, Dir.file("second.dat"));
  return file;
}

std::string FirstLineOf(const std::string& File) {
  const std::string text = TempDir::Read(File);
  return text.substr(0, text.find('\n'));
}

}  // namespace

TEST(SafeSaveFaults, AFullDiskLosesNoListAndNoBitmap) {
  ExpectFullDisksLoseNothing({"a list save", [](const std::string& f) { LongList().SaveToFile(f); }, BytesOf(LongList())});
  ExpectFullDisksLoseNothing(
      {"a bitmap save", [](const std::string& f) { NoisyBitmap().SaveToFile(f); }, BytesOf(NoisyBitmap())});
}

// A file system that cannot reserve room (ramfs) gets the part of the new
// bytes past the old end first, then the rest over the old ones: longer and
// shorter saves in place come out whole.
TEST(SafeSaveFaults, InPlaceWithoutReservationsWritesTheWholeNewBytes) {
  SmallDisk disk("mode=0755", "ramfs");
  if (!disk.WhyNot().empty()) GTEST_SKIP() << disk.WhyNot();
  const std::string file = disk.Folder() + "t.dat";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const bool reserves = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1) == 0 || ::fallocate(fd, 0, 0, 1) == 0;
  ::close(fd);
  ASSERT_FALSE(reserves) << "this file system reserves room after all";
  std::filesystem::create_hard_link(file, disk.Folder() + "second.dat");
  const std::string longer(70000, 'l'), shorter = "short";
  for (const std::string& bytes : {std::string(5000, 'o'), longer, shorter}) {
    SafeSaveToFile(file, [&](TStream& s) { s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())); });
    EXPECT_EQ(WhichBytes(TempDir::Read(disk.Folder() + "second.dat"), "", bytes), "the new bytes");
  }
}

// A size limit gives the write error, not the signal that ends a program,
// and leaves the old file whole, by either way of saving.
TEST(SafeSaveFaults, ASaveBeyondTheSizeLimitGivesTheWriteErrorAndKeepsTheOldFile) {
  const std::string made = BytesOf(LongList());
  struct Row {
    const char* name;
    bool secondLink;
    rlim_t limit;
    const char* outcome;
  };
  const Row rows[] = {
      {"by rename, over the limit", false, 8192, PlatformText::WriteError},
      {"in place, over the limit", true, 8192, PlatformText::WriteError},
      {"by rename, within the limit", false, 1 << 20, "saved"},
      {"in place, within the limit", true, 1 << 20, "saved"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string file = dir.file("Hueroll.dat");
    TempDir::Write(file, "old bytes");
    if (row.secondLink) std::filesystem::create_hard_link(file, dir.file("second.dat"));
    const size_t entries = EntriesOf(dir.path());
    const ChildOutcome child = SaveUnderSizeLimit(row.limit, [&] { LongList().SaveToFile(file); });
    EXPECT_TRUE(child.finished) << "the child was ended by a signal";
    EXPECT_EQ(child.report, row.outcome);
    EXPECT_EQ(WhichBytes(TempDir::Read(file), "old bytes", made),
              std::string(row.outcome) == "saved" ? "the new bytes" : "the old bytes");
    EXPECT_EQ(EntriesOf(dir.path()), entries) << "nothing left beside it";
  }
}

// A save killed at any moment leaves the old bytes or all the new ones, and
// no file beside it. Each save writes other bytes than the one before.
TEST(SafeSaveFaults, ASaveKilledAtARandomMomentLeavesOneWholeFileAndNothingBeside) {
  TempDir dir;
  const std::string file = dir.file("big.png");
  auto bytesOf = [](int round) { return std::string(size_t{6} << 20 | static_cast<size_t>(round), char('a' + round)); };
  auto save = [&](int round) {
    const std::string bytes = bytesOf(round);
    SafeSaveToFile(file, [&](TStream& s) {
      for (size_t at = 0; at < bytes.size(); at += 65536)
        s.WriteBuffer(bytes.data() + at, static_cast<int64_t>(std::min<size_t>(65536, bytes.size() - at)));
    });
  };
  save(0);
  // How long one save takes here, so that the kills fall within one.
  const auto start = std::chrono::steady_clock::now();
  save(1);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::string current = bytesOf(1);
  std::minstd_rand moments(19);
  int killed = 0;
  for (int round = 2; round < 22; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      save(round);
      ::_exit(0);
    }
    const long wait = static_cast<long>(moments() % static_cast<unsigned long>(took.count() + 1));
    const struct timespec pause{wait / 1000000, (wait % 1000000) * 1000};
    ::nanosleep(&pause, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    killed += WIFSIGNALED(status);
    const std::string got = TempDir::Read(file), made = bytesOf(round);
    EXPECT_NE(WhichBytes(got, current, made).substr(0, 5), "a mix");
    if (got == made) current = made;
    EXPECT_EQ(EntriesOf(dir.path()), 1u) << "nothing left beside it";
  }
  EXPECT_GT(killed, 0) << "no save was killed before it ended; the moments are off";
}

// An append-only folder takes new entries but lets none be replaced or
// removed: the file there is rewritten in place, and no file is left.
TEST(SafeSaveFaults, AnAppendOnlyFolderIsSavedInPlaceLeavingNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may make a folder append-only";
  TempDir dir;
  SaveCase c(dir);
  c.File("Hueroll.dat", 0644, 0, 0);
  const int folder = ::open(c.folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  int flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags |= FS_APPEND_FL, ::ioctl(folder, FS_IOC_SETFLAGS, &flags) != 0)) {
    ::close(folder);
    GTEST_SKIP() << "the folder cannot be made append-only here: " << std::strerror(errno);
  }
  const ino_t before = StatOf(c.at("Hueroll.dat")).st_ino;
  const std::string error = [&]() -> std::string {
    try {
      LongList().SaveToFile(c.at("Hueroll.dat"));
      LongList().SaveToFile(c.at("new.dat"));
    } catch (const Exception& e) {
      return e.Message();
    }
    return "none";
  }();
  flags &= ~FS_APPEND_FL;
  ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
  ::close(folder);
  EXPECT_EQ(error, "none");
  EXPECT_EQ(StatOf(c.at("Hueroll.dat")).st_ino, before) << "rewritten in place";
  EXPECT_EQ(TempDir::Read(c.at("Hueroll.dat")), BytesOf(LongList()));
  EXPECT_EQ(TempDir::Read(c.at("new.dat")), BytesOf(LongList())) << "a new file is linked in as any other";
  EXPECT_EQ(EntriesOf(c.folder), 2u) << "nothing left beside them";
}

// What another program changes of the file while the bytes are written (a
// chmod, an attribute) is what the saved file has.
TEST(SafeSaveFaults, AChangeToTheFileMadeDuringTheSaveIsKept) {
  TempDir dir;
  const std::string file = dir.file("photo.png");
  TempDir::Write(file, "old bytes");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const bool userAttributes = ::setxattr(file.c_str(), "user.probe", "1", 1, 0) == 0;
  const ino_t before = StatOf(file).st_ino;
  SafeSaveToFile(file, [&](TStream& s) {
    s.WriteBuffer("new ", 4);
    ::chmod(file.c_str(), 0600);
    if (userAttributes) ::setxattr(file.c_str(), "user.note", "late", 4, 0);
    s.WriteBuffer("bytes", 5);
  });
  EXPECT_NE(StatOf(file).st_ino, before) << "replaced";
  EXPECT_EQ(StatOf(file).st_mode & 07777, 0600u);
  if (userAttributes) {
    char value[8] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.note", value, sizeof value), 4);
    EXPECT_STREQ(value, "late");
  }
  EXPECT_EQ(TempDir::Read(file), "new bytes");
}

// A second link made while the bytes are written would be cut off by the
// rename: the save goes in place instead, with the bytes already made, and
// both names show them.
TEST(SafeSaveFaults, ALinkMadeDuringTheSaveSendsItInPlace) {
  TempDir dir;
  const std::string file = dir.file("Hueroll.dat"), second = dir.file("second.dat");
  TempDir::Write(file, "old bytes");
  const ino_t before = StatOf(file).st_ino;
  int writes = 0;
  SafeSaveToFile(file, [&](TStream& s) {
    ++writes;
    s.WriteBuffer("new ", 4);
    std::filesystem::create_hard_link(file, second);
    s.WriteBuffer("bytes", 5);
  });
  EXPECT_EQ(writes, 1) << "the bytes are made once";
  EXPECT_EQ(StatOf(file).st_ino, before) << "rewritten in place";
  EXPECT_EQ(TempDir::Read(file), "new bytes");
  EXPECT_EQ(TempDir::Read(second), "new bytes");
  EXPECT_EQ(EntriesOf(dir.path()), 2u) << "nothing left beside them";
}

// A file whose path is near the system's limit is still replaced by rename:
// the new file is named relative to its folder.
TEST(SafeSaveFaults, AFileOfAPathNearThePathLimitIsSavedByRename) {
  TempDir dir;
  std::string folder = dir.path();
  while (folder.size() < PATH_MAX - 250) {
    folder += "/" + std::string(200, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(folder)) << folder.size();
  }
  const std::string file = folder + "/" + std::string(PATH_MAX - 2 - folder.size(), 'f');
  ASSERT_EQ(file.size(), size_t{PATH_MAX} - 1);
  TempDir::Write(file, "old bytes");
  const ino_t before = StatOf(file).st_ino;
  SafeSaveToFile(file, [](TStream& s) { s.WriteBuffer("new bytes", 9); });
  EXPECT_NE(StatOf(file).st_ino, before) << "replaced";
  EXPECT_EQ(TempDir::Read(file), "new bytes");
  EXPECT_EQ(EntriesOf(folder), 1u) << "nothing left beside it";
}

// Where the file system has no unnamed files, the replacement is a named
// file beside the target, removed on every way out but the rename; in a
// folder whose entries cannot be replaced it could not be removed, so none
// is made there.
TEST(SafeSaveFaults, WithoutUnnamedFilesNoNamedReplacementIsLeft) {
  struct Row {
    const char* name;
    bool appendOnly;
    bool oldFile;
    bool refuseBytes;
    std::string outcome;
  };
  const Row rows[] = {
      {"a save by rename", false, true, false, "saved"},
      {"a new file", false, false, false, "saved"},
      {"a save whose bytes fail part-way", false, true, true, PlatformText::WriteError},
      {"a new file in an append-only folder", true, false, false, "create error"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string file = dir.file("Hueroll.dat");
    if (row.oldFile) TempDir::Write(file, "old bytes");
    int folder = -1, flags = 0;
    if (row.appendOnly) {
      if (::geteuid() != 0) GTEST_SKIP() << "only root may make a folder append-only";
      folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(folder, 0);
      if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 ||
          (flags |= FS_APPEND_FL, ::ioctl(folder, FS_IOC_SETFLAGS, &flags) != 0)) {
        ::close(folder);
        GTEST_SKIP() << "the folder cannot be made append-only here: " << std::strerror(errno);
      }
    }
    const size_t entries = EntriesOf(dir.path());
    const ChildOutcome child = SaveInChild(Files::Named, [&] {
      SafeSaveToFile(file, [&](TStream& s) {
        s.WriteBuffer("new ", 4);
        if (row.refuseBytes) throw EWriteError(PlatformText::WriteError);
        s.WriteBuffer("bytes", 5);
      });
    });
    if (row.appendOnly) {
      flags &= ~FS_APPEND_FL;
      ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
      ::close(folder);
    }
    ASSERT_TRUE(child.finished) << "the child was ended by a signal";
    if (child.report.rfind("skip: ", 0) == 0) GTEST_SKIP() << child.report.substr(6);
    EXPECT_EQ(child.report, row.outcome);
    const bool saved = row.outcome == "saved";
    EXPECT_EQ(std::filesystem::exists(file) ? TempDir::Read(file) : "no file",
              saved ? "new bytes" : row.oldFile ? "old bytes" : "no file");
    EXPECT_EQ(EntriesOf(dir.path()), entries + (saved && !row.oldFile)) << "nothing left beside it";
  }
}

// Another program changes what the name holds while the bytes are made: it
// deletes the old file, makes a file under a new name, or puts a link to
// another file of ours in the file's place. What the name holds then is saved
// as what it is: a name now free as a new file, a file made meanwhile or a
// link not at all (the create error, with nothing written through it). Each
// comes out the same with unnamed files, without them, and without them on a
// file system that cannot rename without replacing.
TEST(SafeSaveFaults, WhatTheNameHoldsAfterTheBytesAreMadeIsWhatIsSaved) {
  struct Row {
    const char* name;
    bool oldFile;
    std::function<void(const TempDir&)> meanwhile;
    const char* outcome;
    const char* holds;  // what the name reads after the save
  };
  const Row rows[] = {
      {"the old file deleted", true, [](const TempDir& d) { ::unlink(d.file("photo.png").c_str()); }, "saved",
       "new bytes"},
      {"a file made under the new name", false,
       [](const TempDir& d) { TempDir::Write(d.file("photo.png"), "their bytes"); }, "create error", "their bytes"},
      {"the old file moved away and a link to another file put in its place", true,
       [](const TempDir& d) {
         ::rename(d.file("photo.png").c_str(), d.file("moved.png").c_str());
         ::symlink(d.file("other.png").c_str(), d.file("photo.png").c_str());
       },
       "create error", "other bytes"},
  };
  for (const Files kind : {Files::Unnamed, Files::Named, Files::NamedAndRenamesThatReplace,
                           Files::NamedAndRenamesThatReplaceAndNoLinks}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", " + Describe(kind));
      TempDir dir;
      const std::string file = dir.file("photo.png");
      if (row.oldFile) TempDir::Write(file, "old bytes");
      TempDir::Write(dir.file("other.png"), "other bytes");
      const ChildOutcome child = SaveInChild(kind, [&] {
        SafeSaveToFile(file, [&](TStream& s) {
          s.WriteBuffer("new ", 4);
          row.meanwhile(dir);
          s.WriteBuffer("bytes", 5);
        });
      });
      ASSERT_TRUE(child.finished) << "the child was ended by a signal";
      if (child.report.rfind("skip: ", 0) == 0) GTEST_SKIP() << child.report.substr(6);
      EXPECT_EQ(child.report, row.outcome);
      EXPECT_EQ(TempDir::Read(file), row.holds);
      EXPECT_EQ(TempDir::Read(dir.file("other.png")), "other bytes");
      if (std::filesystem::exists(dir.file("moved.png"))) {
        EXPECT_EQ(TempDir::Read(dir.file("moved.png")), "old bytes");
      }
      if (std::string(row.holds) == "new bytes") {
        EXPECT_EQ(StatOf(file).st_mode & 07777, ModeOfNewFiles()) << "saved as a new file is";
      }
      EXPECT_EQ(EntriesOf(dir.path()), NamesThere(dir, {"photo.png", "moved.png", "other.png"}))
          << "nothing left beside them";
    }
  }
}

// A file saved in place is opened before its bytes are made: a link put in
// its place meanwhile is not written through, and the file opened, under
// whichever names it has now, gets the bytes.
TEST(SafeSaveFaults, InPlaceTheFileOpenedGetsTheBytesAndNotALinkPutInItsPlace) {
  TempDir dir;
  const std::string file = dir.file("Hueroll.dat"), other = dir.file("other.dat");
  TempDir::Write(file, "old bytes");
  TempDir::Write(other, "other bytes");
  std::filesystem::create_hard_link(file, dir.file("second.dat"));
  SafeSaveToFile(file, [&](TStream& s) {
    s.WriteBuffer("new ", 4);
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), file.c_str()), 0);
    s.WriteBuffer("bytes", 5);
  });
  EXPECT_EQ(TempDir::Read(other), "other bytes");
  EXPECT_TRUE(IsLink(file));
  EXPECT_EQ(TempDir::Read(dir.file("second.dat")), "new bytes");
  EXPECT_EQ(EntriesOf(dir.path()), 3u) << "nothing left beside them";
}

// A file saved in place that loses its last name while the bytes are made
// would take them with it: what the name holds then is saved as what it is,
// a name now free as a new file, another file put there as that file.
TEST(SafeSaveFaults, InPlaceAFileDeletedWhileTheBytesAreMadeIsNotWhereTheyGo) {
  struct Row {
    const char* name;
    std::function<void(const TempDir&)> meanwhile;
  };
  const auto deleteBoth = [](const TempDir& d) {
    ::unlink(d.file("Hueroll.dat").c_str());
    ::unlink(d.file("second.dat").c_str());
  };
  const Row rows[] = {
      {"both names removed", deleteBoth},
      {"both names removed and another file put under the name",
       [&](const TempDir& d) {
         deleteBoth(d);
         TempDir::Write(d.file("Hueroll.dat"), "their bytes");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string file = FileOfTwoNames(dir);
    EXPECT_EQ(OutcomeOf([&] {
                SafeSaveToFile(file, [&](TStream& s) {
                  s.WriteBuffer("new ", 4);
                  row.meanwhile(dir);
                  s.WriteBuffer("bytes", 5);
                });
              }),
              "saved");
    EXPECT_EQ(TempDir::Read(file), "new bytes");
    EXPECT_EQ(EntriesOf(dir.path()), 1u) << "nothing left beside it";
  }
}

// A link is followed where the kernel's lookup follows it, and to the name
// it gives where no file has that name yet, in any folder and on any file
// system; the link stays a link. A loop the kernel gives up on is the
// create error, with nothing made.
TEST(SafeSaveFaults, ALinkIsFollowedWhereTheKernelFollowsIt) {
  SmallDisk disk("size=256k,mode=0755");
  struct Row {
    const char* name;
    bool needsDisk;
    std::function<std::string(const TempDir&)> make;  // answers the file the link leads to
    const char* outcome;
  };
  const Row rows[] = {
      {"a loop of two links", false,
       [](const TempDir& d) {
         ::symlink("b.dat", d.file("link.dat").c_str());
         ::symlink("link.dat", d.file("b.dat").c_str());
         return d.file("b.dat");
       },
       "create error"},
      {"a link to itself", false,
       [](const TempDir& d) {
         ::symlink("link.dat", d.file("link.dat").c_str());
         return d.file("link.dat");
       },
       "create error"},
      {"a link to no file yet, in a folder its text names", false,
       [](const TempDir& d) {
         std::filesystem::create_directory(d.file("sub"));
         ::symlink("sub/new.dat", d.file("link.dat").c_str());
         return d.file("sub/new.dat");
       },
       "saved"},
      {"a link to a file on another file system", true,
       [&](const TempDir& d) {
         TempDir::Write(disk.Folder() + "t.dat", "old bytes");
         ::symlink((disk.Folder() + "t.dat").c_str(), d.file("link.dat").c_str());
         return disk.Folder() + "t.dat";
       },
       "saved"},
      {"a link to no file yet on another file system", true,
       [&](const TempDir& d) {
         ::symlink((disk.Folder() + "new.dat").c_str(), d.file("link.dat").c_str());
         return disk.Folder() + "new.dat";
       },
       "saved"},
  };
  std::string notRun;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsDisk && !disk.WhyNot().empty()) {
      notRun += std::string(" ") + row.name + ";";
      continue;
    }
    TempDir dir;
    const std::string reached = row.make(dir);
    const size_t entries = EntriesOf(dir.path());
    const std::string outcome =
        OutcomeOf([&] { SafeSaveToFile(dir.file("link.dat"), [](TStream& s) { s.WriteBuffer("new bytes", 9); }); });
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_TRUE(IsLink(dir.file("link.dat"))) << "the link stays a link";
    if (outcome == "saved") {
      EXPECT_EQ(TempDir::Read(reached), "new bytes");
      EXPECT_EQ(EntriesOf(ExtractFilePath(reached)), 1u) << "nothing left beside it";
    } else {
      EXPECT_TRUE(IsLink(reached)) << "the loop as it was";
    }
    EXPECT_EQ(EntriesOf(dir.path()), entries) << "the link's folder as it was";
    if (row.needsDisk) std::filesystem::remove(reached);
  }
  if (!notRun.empty()) GTEST_SKIP() << disk.WhyNot() << ", so not run:" << notRun;
}

// A link the kernel's lookup will not follow is not followed by the save
// either: the create error, with nothing written where it leads, whether or
// not a file is there yet. The kernel's refusal is made here by a filter
// that answers every open following a link to its end as protected_symlinks
// answers one (EACCES), so that it happens whatever the machine's setting.
TEST(SafeSaveFaults, ALinkTheKernelWillNotFollowIsTheCreateError) {
  for (const bool fileThere : {true, false}) {
    SCOPED_TRACE(fileThere ? "a link to our file" : "a link to no file yet");
    TempDir dir;
    const std::string file = dir.file("photo.png"), link = dir.file("x.png");
    if (fileThere) TempDir::Write(file, "old bytes");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const ChildOutcome child = RunInChildWithin(60, [&]() -> std::string {
#if defined(__x86_64__)
      const int filtered = FilterCalls(__NR_openat, 2,
          {
              BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_PATH | O_NOFOLLOW),
              BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_PATH, 0, 1),
              BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
              BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
          },
          0);
      if (filtered < 0) return std::string("skip: no filter: ") + std::strerror(errno);
      return OutcomeOf([&] { SafeSaveToFile(link, [](TStream& s) { s.WriteBuffer("new bytes", 9); }); });
#else
      return "skip: the filter is written for x86-64 only";
#endif
    });
    ASSERT_TRUE(child.finished) << "the child was ended by a signal";
    if (child.report.rfind("skip: ", 0) == 0) GTEST_SKIP() << child.report.substr(6);
    EXPECT_EQ(child.report, "create error");
    EXPECT_EQ(std::filesystem::exists(file) ? TempDir::Read(file) : "no file", fileThere ? "old bytes" : "no file");
    EXPECT_TRUE(IsLink(link));
    EXPECT_EQ(EntriesOf(dir.path()), fileThere ? 2u : 1u) << "nothing left beside them";
  }
}

// In a shared folder with the sticky bit, the kernel follows no link of
// another user (protected_symlinks): a save through one, by a user it would
// lead to a file of, is the create error, as an open through it is, whether
// or not the file is there yet.
TEST(SafeSaveFaults, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (FirstLineOf("/proc/sys/fs/protected_symlinks") != "1")
    GTEST_SKIP() << "fs.protected_symlinks is off on this machine: the kernel follows every link";
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a link to another user";
  for (const bool fileThere : {true, false}) {
    SCOPED_TRACE(fileThere ? "a link to our file" : "a link to no file yet");
    TempDir dir;
    SaveCase shared(dir);
    shared.Folder(01777, 0, 0);
    const std::string ours = dir.file("ours");
    std::filesystem::create_directory(ours);
    ASSERT_EQ(::chown(ours.c_str(), SavingUser(), SavingGroup()), 0);
    const std::string victim = ours + "/photo.png";
    if (fileThere) {
      TempDir::Write(victim, "old bytes");
      ASSERT_EQ(::chown(victim.c_str(), SavingUser(), SavingGroup()), 0);
    }
    const std::string link = shared.at("x.png");
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherGroup), 0);
    EXPECT_TRUE(RunUnprivileged([&] {
      return OutcomeOf([&] { SafeSaveToFile(link, [](TStream& s) { s.WriteBuffer("new bytes", 9); }); }) ==
             "create error";
    })) << "saved through the link";
    EXPECT_EQ(std::filesystem::exists(victim) ? TempDir::Read(victim) : "no file", fileThere ? "old bytes" : "no file");
    EXPECT_TRUE(IsLink(link));
    EXPECT_EQ(EntriesOf(shared.folder), 1u);
  }
}

// Another program changes the name in the instant between the save's last
// look at it and the open of the file to rewrite in place: what the name
// holds then is looked at and saved as what it is. A link put there is not
// written through, another file is replaced as a file of one link is, and a
// name left free gets a new file; the file first decided on, no longer under
// the name, is left as it was.
TEST(SafeSaveFaults, AChangeJustBeforeTheInPlaceOpenIsLookedAtAgain) {
  struct Row {
    const char* name;
    std::function<void(const TempDir&)> change;
    const char* outcome;
    const char* holds;  // what the name reads after the save
  };
  const Row rows[] = {
      {"a link to another file put in its place",
       [](const TempDir& d) {
         ::rename(d.file("Hueroll.dat").c_str(), d.file("moved.dat").c_str());
         ::symlink(d.file("other.dat").c_str(), d.file("Hueroll.dat").c_str());
       },
       "create error", "other bytes"},
      {"another file of one link put in its place",
       [](const TempDir& d) { ::rename(d.file("b.dat").c_str(), d.file("Hueroll.dat").c_str()); }, "saved",
       "new bytes"},
      {"the name left free", [](const TempDir& d) { ::unlink(d.file("Hueroll.dat").c_str()); }, "saved", "new bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string file = FileOfTwoNames(dir);
    TempDir::Write(dir.file("other.dat"), "other bytes");
    TempDir::Write(dir.file("b.dat"), "b bytes");
    const ino_t b = StatOf(dir.file("b.dat")).st_ino;
    const ChildOutcome child = ChangedAtTheFirstOpenForWriting([&] { row.change(dir); }, [&] {
      return OutcomeOf([&] { SafeSaveToFile(file, [](TStream& s) { s.WriteBuffer("new bytes", 9); }); });
    });
    ASSERT_TRUE(child.finished) << "the child was ended by a signal";
    if (child.report.rfind("skip: ", 0) == 0) GTEST_SKIP() << child.report.substr(6);
    EXPECT_EQ(child.report, row.outcome);
    EXPECT_EQ(TempDir::Read(file), row.holds);
    EXPECT_EQ(TempDir::Read(dir.file("second.dat")), "old bytes") << "the file first decided on";
    EXPECT_EQ(TempDir::Read(dir.file("other.dat")), "other bytes");
    EXPECT_NE(StatOf(file).st_ino, b) << "a file of one link is replaced";
    EXPECT_EQ(EntriesOf(dir.path()), NamesThere(dir, {"Hueroll.dat", "second.dat", "moved.dat", "other.dat", "b.dat"}))
        << "nothing left beside them";
  }
}

// ------------------------------------- in place: closed pipes, room given back

namespace {

// How this process answers the signals a write may raise.
std::string WriteSignalDispositions() {
  std::string out;
  for (const auto& [name, number] : {std::pair{"SIGPIPE", SIGPIPE}, std::pair{"SIGXFSZ", SIGXFSZ}}) {
    struct sigaction now{};
    ::sigaction(number, nullptr, &now);
    const bool asIs = now.sa_handler == SIG_DFL, ignored = now.sa_handler == SIG_IGN;
    out += std::string(name) + (asIs ? " default; " : ignored ? " ignored; " : " handled; ");
  }
  return out;
}

// The same, with which of them this thread blocks and which wait for it.
std::string WriteSignalsNow() {
  sigset_t blocked, pending;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  ::sigpending(&pending);
  std::string out = WriteSignalDispositions();
  for (const auto& [name, number] : {std::pair{"SIGPIPE", SIGPIPE}, std::pair{"SIGXFSZ", SIGXFSZ}})
    out += std::string(name) + (sigismember(&blocked, number) ? " blocked" : " let through") +
           (sigismember(&pending, number) ? ", pending; " : "; ");
  return out;
}

// A reader of Path in a process of its own that takes Bytes bytes and goes,
// as `head -c` does; it has the pipe open once the constructor returns.
class LeavingReader {
 public:
  LeavingReader(const std::string& Path, size_t Bytes) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(Path.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd < 0 || ::fcntl(fd, F_SETFL, 0) != 0 || ::write(ready[1], "r", 1) != 1) ::_exit(1);
      // Until a writer comes, a pipe reads as ended: wait for the first byte.
      std::vector<char> taken(Bytes);
      for (size_t got = 0; got < Bytes;) {
        const ssize_t n = ::read(fd, taken.data() + got, Bytes - got);
        if (n < 0) ::_exit(1);
        if (n == 0) ::usleep(1000);
        got += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LeavingReader() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool Ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// How a save of Bytes to File ended.
std::string SaveOutcome(const std::string& File, const std::string& Bytes) {
  return OutcomeOf([&] {
    SafeSaveToFile(File, [&](TStream& s) { s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size())); });
  });
}

}  // namespace

// A pipe whose reader goes before the save is done is the write error, and
// the program goes on, with its signals as they were; nothing process-wide
// changes during the save, where another thread would see it.
TEST(SafeSaveFaults, APipeWhoseReaderLeavesIsTheWriteErrorAndTheProgramGoesOn) {
  enum Before { kAsQtLeavesThem, kPipeSignalIgnored, kPipeSignalBlockedAndPending };
  struct Row {
    const char* name;
    bool readerTakesTen;
    Before before;
  };
  const Row rows[] = {
      {"the reader takes ten bytes and goes while the save waits on a full pipe", true, kAsQtLeavesThem},
      {"the reader goes while the bytes are made", false, kAsQtLeavesThem},
      {"the caller ignores the signal", true, kPipeSignalIgnored},
      {"the caller blocks the signal and has one pending: it stays pending", true, kPipeSignalBlockedAndPending},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string pipe = dir.file("result.png");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0) << std::strerror(errno);
    const ChildOutcome child = RunInChildWithin(30, [&]() -> std::string {
      if (row.before == kPipeSignalIgnored) ::signal(SIGPIPE, SIG_IGN);
      if (row.before == kPipeSignalBlockedAndPending) {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        ::pthread_kill(::pthread_self(), SIGPIPE);
      }
      const std::string before = WriteSignalsNow(), dispositions = WriteSignalDispositions();
      std::unique_ptr<LeavingReader> reader;
      int ownReader = -1;
      if (row.readerTakesTen) {
        reader = std::make_unique<LeavingReader>(pipe, 10);
        if (!reader->Ready()) return "no reader";
      } else {
        ownReader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        if (ownReader < 0) return "no reader";
      }
      // More than the pipe holds, so that the save waits on it.
      const std::string bytes(1 << 20, 'p');
      std::string during;
      const std::string outcome = OutcomeOf([&] {
        SafeSaveToFile(pipe, [&](TStream& s) {
          if (ownReader >= 0) ::close(ownReader);
          during = WriteSignalDispositions();
          s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        });
      });
      const std::string after = WriteSignalsNow();
      return outcome + "\n" + (during == dispositions ? "dispositions kept" : "during the save: " + during) + "\n" +
             (after == before ? "signals as before" : "before: " + before + " after: " + after);
    });
    ASSERT_TRUE(child.finished) << "the save ended the program";
    EXPECT_EQ(child.report, std::string(PlatformText::WriteError) + "\ndispositions kept\nsignals as before");
  }
}

// An in-place save on a nearly full ext4 that needs more room than is left
// fails with the old bytes kept and gives back every block its reservation
// got, however often it is tried; a save that fits goes through after them.
// A sparse old file gets back the holes the reservation filled within it.
TEST(SafeSaveFaults, AFailedSaveInPlaceOnANearlyFullDiskGivesBackTheRoomItTook) {
  struct Row {
    const char* name;
    off_t sparseLength;  // 0: the file holds its bytes
  };
  for (const Row& row : {Row{"a file of a few bytes", 0}, Row{"a sparse file of 8 MiB", off_t{8} << 20}}) {
    SCOPED_TRACE(row.name);
    LoopDisk disk(16);
    if (!disk.WhyNot().empty()) GTEST_SKIP() << disk.WhyNot();
    const std::string file = disk.Folder() + "Hueroll.dat", second = disk.Folder() + "second.dat";
    TempDir::Write(file, row.sparseLength ? "" : "old bytes");
    if (row.sparseLength) {
      ASSERT_EQ(::truncate(file.c_str(), row.sparseLength), 0);
    }
    const std::string old = TempDir::Read(file);
    std::filesystem::create_hard_link(file, second);
    ASSERT_TRUE(disk.FillLeaving(64 << 10));
    const int64_t free = disk.FreeBlocks(), forFiles = disk.BlocksForFiles(), blockSize = disk.BlockSize();
    const blkcnt_t blocks = StatOf(file).st_blocks;
    ASSERT_GT(forFiles, 4);
    const std::string tooBig(static_cast<size_t>(forFiles * blockSize * 4), 'b');
    ASSERT_LT(tooBig.size(), size_t{8} << 20) << "within the sparse file";
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE("failed save " + std::to_string(round + 1));
      EXPECT_EQ(SaveOutcome(file, tooBig), PlatformText::WriteError);
      EXPECT_EQ(WhichBytes(TempDir::Read(second), old, tooBig), "the old bytes");
      EXPECT_EQ(StatOf(file).st_blocks, blocks) << "nothing reserved past the end or in a hole";
      EXPECT_EQ(disk.FreeBlocks(), free);
      EXPECT_EQ(disk.BlocksForFiles(), forFiles);
    }
    const std::string fits(static_cast<size_t>(forFiles * blockSize / 2), 'f');
    EXPECT_EQ(SaveOutcome(file, fits), "saved");
    EXPECT_EQ(WhichBytes(TempDir::Read(second), old, fits), "the new bytes");
    EXPECT_EQ(free - disk.FreeBlocks(), (StatOf(file).st_blocks - blocks) * 512 / blockSize)
        << "the disk lost the blocks the new bytes fill, no more";
  }
}

// Every way out of a save in place after its room is reserved leaves the
// file holding no block past its end, so the disk has lost only what the
// file's length needs: a write, a cut or a flush that fails, a shorter and
// a longer save.
TEST(SafeSaveFaults, EveryWayOutOfASaveInPlaceLeavesNoRoomTakenPastTheEnd) {
  LoopDisk disk(16);
  if (!disk.WhyNot().empty()) GTEST_SKIP() << disk.WhyNot();
  const int64_t blockSize = disk.BlockSize();
  const std::string longOld(300 << 10, 'o'), made(200 << 10, 'n');
  struct Row {
    const char* name;
    std::string old;
    std::optional<RefusedCall> refused;
    std::string outcome;
    std::string bytes;  // what the file holds after
  };
  const Row rows[] = {
      {"the write fails", "old bytes", RefusedCall{__NR_write, 2, made.size()}, PlatformText::WriteError,
       "the old bytes"},
      {"the copy on to the file fails", "old bytes", RefusedCall{__NR_sendfile}, PlatformText::WriteError,
       "the old bytes"},
      {"the new length cannot be set", "old bytes", RefusedCall{__NR_ftruncate, 1, made.size()},
       PlatformText::WriteError, "the new bytes"},
      {"the flush fails", "old bytes", RefusedCall{__NR_fsync}, PlatformText::WriteError, "the new bytes"},
      {"a longer save", "old bytes", std::nullopt, "saved", "the new bytes"},
      {"a shorter save", longOld, std::nullopt, "saved", "the new bytes"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = disk.Folder() + "t" + std::to_string(++n) + ".dat";
    TempDir::Write(file, row.old);
    std::filesystem::create_hard_link(file, file + ".link");
    const int64_t free = disk.FreeBlocks();
    const blkcnt_t blocks = StatOf(file).st_blocks;
    const ChildOutcome child = RunInChildWithin(60, [&]() -> std::string {
      if (row.refused) {
        const std::string why = Refuse(*row.refused);
        if (!why.empty()) return "skip: " + why;
      }
      return SaveOutcome(file, made);
    });
    ASSERT_TRUE(child.finished) << "the child was ended by a signal";
    if (child.report.rfind("skip: ", 0) == 0) GTEST_SKIP() << child.report.substr(6);
    EXPECT_EQ(child.report, row.outcome);
    EXPECT_EQ(WhichBytes(TempDir::Read(file), row.old, made), row.bytes);
    const struct stat now = StatOf(file);
    EXPECT_EQ(now.st_blocks * 512, (now.st_size + blockSize - 1) / blockSize * blockSize) << "no block past the end";
    EXPECT_EQ(free - disk.FreeBlocks(), (now.st_blocks - blocks) * 512 / blockSize) << "the disk lost no more";
  }
}

// The bytes of a save in place come out whole and in order however they were
// gathered and copied on: through a file in memory, in memory where no such
// file can be made, through a buffer where the file system takes no bytes
// from another file straight. Each save is longer, then shorter, than the
// old file.
TEST(SafeSaveFaults, ASaveInPlaceWritesTheWholeBytesHoweverTheyAreGathered) {
  struct Row {
    const char* name;
    std::optional<RefusedCall> refused;
  };
  const Row rows[] = {
      {"through a file in memory", std::nullopt},
      {"no file in memory can be made", RefusedCall{__NR_memfd_create, -1, 0, EMFILE}},
      {"the file system takes no bytes from another file straight", RefusedCall{__NR_sendfile, -1, 0, EINVAL}},
  };
  std::string longer((3 << 20) + 7, ' ');
  std::minstd_rand noise(5);
  for (char& c : longer) c = static_cast<char>(noise());
  const std::string old(2 << 20, 'o'), shorter = longer.substr(1000, 5000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const std::string file = dir.file("photo.bmp"), second = dir.file("second.bmp");
    TempDir::Write(file, old);
    std::filesystem::create_hard_link(file, second);
    const ChildOutcome child = RunInChildWithin(60, [&]() -> std::string {
      if (row.refused) {
        const std::string why = Refuse(*row.refused);
        if (!why.empty()) return "skip: " + why;
      }
      std::string report;
      for (const std::string* bytes : {&std::as_const(longer), &shorter}) {
        const std::string outcome = SaveOutcome(file, *bytes);
        report += (outcome == "saved" ? WhichBytes(TempDir::Read(second), old, *bytes) : outcome) + "; ";
      }
      return report;
    });
    ASSERT_TRUE(child.finished) << "the child was ended by a signal";
    if (child.report.rfind("skip: ", 0) == 0) GTEST_SKIP() << child.report.substr(6);
    EXPECT_EQ(child.report, "the new bytes; the new bytes; ");
    EXPECT_EQ(EntriesOf(dir.path()), 2u) << "nothing left beside them";
  }
}
