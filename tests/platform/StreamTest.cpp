#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "ChildRun.h"
#include "Classes.h"
#include "SaveCase.h"
#include "TempDir.h"
#include "Unprivileged.h"

TEST(Streams, ReadBufferAndWriteBufferMoveExactlyOrRaise) {
  TMemoryStream m;
  m.WriteBuffer("abcdef", 6);
  EXPECT_EQ(m.Size(), 6);
  EXPECT_EQ(m.Position(), 6);
  m.Seek(-4, soCurrent);
  char two[2];
  m.ReadBuffer(two, 2);
  EXPECT_EQ(std::string(two, 2), "cd");
  char many[5];
  try {
    m.ReadBuffer(many, 5);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "ストリームからの読み込みエラー");
  }
  m.SetPosition(0);
  m.ReadBuffer(two, 0);  // zero bytes is no error
}

TEST(Streams, FileStreamOpensReadsAndSeeksBeyond2GiBOffsets) {
  TempDir dir;
  const std::string path = dir.file("data.bin");
  TempDir::Write(path, "0123456789");
  TFileStream f(path, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(f.Size(), 10);
  f.Seek(7, soBeginning);
  char c;
  f.ReadBuffer(&c, 1);
  EXPECT_EQ(c, '7');
  EXPECT_EQ(f.Seek(int64_t{3} << 31, soBeginning), int64_t{3} << 31);  // 64-bit, no wrap
  EXPECT_THROW(f.ReadBuffer(&c, 1), EReadError);
}

TEST(Streams, OpenAndCreateErrorsNameTheFile) {
  TempDir dir;
  const std::string missing = dir.file("missing.bin");
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "ファイル " + missing + " は開けません");
  }
  const std::string nowhere = dir.file("no/such/dir.bin");
  try {
    TFileStream f(nowhere, fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "ファイル " + nowhere + " を作成できません");
  }
}

TEST(SafeSave, FailedWriteLeavesTheOldFileAndNoLitter) {
  TempDir dir;
  const std::string path = dir.file("target.dat");
  TempDir::Write(path, "old contents");
  EXPECT_THROW(SafeSaveToFile(path,
                              [](TStream& s) {
                                s.WriteBuffer("partial", 7);
                                throw EWriteError("ストリームへの書き込みエラー");
                              }),
               EWriteError);
  EXPECT_EQ(TempDir::Read(path), "old contents");
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(SafeSave, ReplacesTheTargetKeepingItsPermissionsAndLinks) {
  TempDir dir;
  const std::string real = dir.file("real.dat");
  const std::string link = dir.file("link.dat");
  TempDir::Write(real, "old");
  std::filesystem::permissions(real, std::filesystem::perms(0640));
  std::filesystem::create_symlink(real, link);
  SafeSaveToFile(link, [](TStream& s) { s.WriteBuffer("new", 3); });
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(TempDir::Read(real), "new");
  EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all, std::filesystem::perms(0640));
}

TEST(SafeSave, NoFolderGivesTheCreateError) {
  TempDir dir;
  const std::string path = dir.file("none/target.dat");
  EXPECT_THROW(SafeSaveToFile(path, [](TStream&) {}), EFCreateError);
}

// A name that stands for a folder, with or without a slash after it, is no
// file to save: the create error with that name, before any byte is made.
TEST(SafeSave, AFolderGivesTheCreateErrorBeforeTheBytesAreMade) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  const struct {
    const char* name;
    std::string path;
  } rows[] = {
      {"a folder's name", dir.file("sub")},
      {"a folder's name and a slash", dir.file("sub") + "/"},
      {"the folder of the folder and a slash", dir.path() + "/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bool made = false;
    std::string error = "none";
    try {
      SafeSaveToFile(row.path, [&](TStream& s) {
        made = true;
        s.WriteBuffer("new", 3);
      });
    } catch (const Exception& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, FormatMessage(PlatformText::FCreateError, row.path));
    EXPECT_FALSE(made) << "the bytes were made for a file that cannot be";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "the folder as it was";
  }
}

// ------------------------------------------ saves the rename would change

// Each save runs as an ordinary user. Where the file would not stay what it
// was after a rename (owner, group, links, a folder we may not write), it is
// rewritten in place; otherwise the new file replaces it. Either way the name
// saved to keeps being what it was, and nothing is left beside it.
TEST(SafeSave, KeepsEveryFileWhatItWasAsAnOrdinaryUser) {
  static const std::string kLongName = std::string(250, 'n') + ".dat";
  const uid_t me = SavingUser();
  const gid_t myGroup = SavingGroup();
  struct Row {
    const char* name;
    bool needsRoot;  // hands a file to another user or group
    std::function<void(const SaveCase&)> make;
    const char* saved;  // the name given to the save
    const char* file;   // the file the bytes must reach
    bool inPlace;
  };
  const Row rows[] = {
      {"a writable file in a folder we may not write", false,
       [&](const SaveCase& c) {
         c.File("t.dat", 0666, me, myGroup);
         c.Folder(0555, me, myGroup);
       },
       "t.dat", "t.dat", true},
      {"another user's file, writable, in our folder", true,
       [&](const SaveCase& c) {
         c.Folder(0755, me, myGroup);
         c.File("t.dat", 0666, kOtherUser, kOtherGroup);
       },
       "t.dat", "t.dat", true},
      {"another user's file in a shared folder with the sticky bit", true,
       [&](const SaveCase& c) {
         c.Folder(01777, 0, 0);
         c.File("t.dat", 0646, kOtherUser, kOtherGroup);
       },
       "t.dat", "t.dat", true},
      {"our file of a group we are not in", true,
       [&](const SaveCase& c) {
         c.Folder(0755, me, myGroup);
         c.File("t.dat", 0640, me, kOtherGroup);
       },
       "t.dat", "t.dat", true},
      {"a file with a second link", false,
       [&](const SaveCase& c) {
         c.Folder(0755, me, myGroup);
         c.File("t.dat", 0644, me, myGroup);
         std::filesystem::create_hard_link(c.at("t.dat"), c.at("second.dat"));
       },
       "t.dat", "second.dat", true},
      {"our own file with an unusual mode", false,
       [&](const SaveCase& c) {
         c.Folder(0755, me, myGroup);
         c.File("t.dat", 0604, me, myGroup);
       },
       "t.dat", "t.dat", false},
      {"a link to our file", false,
       [&](const SaveCase& c) {
         c.Folder(0755, me, myGroup);
         c.File("t.dat", 0640, me, myGroup);
         std::filesystem::create_symlink("t.dat", c.at("link.dat"));
       },
       "link.dat", "t.dat", false},
      {"a link to a link to no file yet", false,
       [&](const SaveCase& c) {
         c.Folder(0755, me, myGroup);
         std::filesystem::create_symlink(c.at("made.dat"), c.at("hop.dat"));
         std::filesystem::create_symlink("hop.dat", c.at("link.dat"));
       },
       "link.dat", "made.dat", false},
      {"our file of a name near the folder's limit", false,
       [&](const SaveCase& c) {
         c.Folder(0755, me, myGroup);
         c.File(kLongName, 0644, me, myGroup);
       },
       kLongName.c_str(), kLongName.c_str(), false},
      {"a link, in a folder we may not write, to a writable file", false,
       [&](const SaveCase& c) {
         c.File("t.dat", 0666, me, myGroup);
         std::filesystem::create_symlink("t.dat", c.at("link.dat"));
         c.Folder(0555, me, myGroup);
       },
       "link.dat", "t.dat", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && ::geteuid() != 0) continue;  // only root can hand files to others
    TempDir dir;
    SaveCase c(dir);
    row.make(c);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string saved = c.at(row.saved), file = c.at(row.file);
    const bool wasLink = IsLink(saved);
    const bool existed = std::filesystem::exists(file);
    struct stat before{};
    if (existed) before = StatOf(file);
    const size_t entries = EntriesOf(c.folder);

    EXPECT_TRUE(RunUnprivileged([&] {
      return SavesWithoutError(
          [&] { SafeSaveToFile(saved, [](TStream& s) { s.WriteBuffer("new bytes, longer", 17); }); });
    })) << "the save raised an error";

    EXPECT_EQ(TempDir::Read(file), "new bytes, longer");
    EXPECT_EQ(IsLink(saved), wasLink);
    const struct stat after = StatOf(file);
    if (existed) {
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_nlink, before.st_nlink);
      EXPECT_EQ(after.st_ino == before.st_ino, row.inPlace) << "rewritten in place, or replaced";
      EXPECT_EQ(EntriesOf(c.folder), entries) << "nothing left beside it";
    } else {
      EXPECT_EQ(after.st_uid, me);
      EXPECT_EQ(after.st_mode & 07777, ModeOfNewFiles());
      EXPECT_EQ(EntriesOf(c.folder), entries + 1) << "the file the link names, and nothing else";
    }
    ::chmod(c.folder.c_str(), 0755);
  }
}

// Root may take any file; a save as root still leaves it its user's.
TEST(SafeSave, ASaveAsRootKeepsTheUsersOwnership) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
  TempDir dir;
  SaveCase c(dir);
  c.Folder(0755, kOtherUser, kOtherGroup);
  c.File("t.dat", 0640, kOtherUser, kOtherGroup);
  SafeSaveToFile(c.at("t.dat"), [](TStream& s) { s.WriteBuffer("new", 3); });
  EXPECT_EQ(TempDir::Read(c.at("t.dat")), "new");
  const struct stat after = StatOf(c.at("t.dat"));
  EXPECT_EQ(after.st_uid, kOtherUser);
  EXPECT_EQ(after.st_gid, kOtherGroup);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

// In place, the bytes are all made before the file is cut: a writer that
// refuses leaves the old file whole, and a missing file is not made.
TEST(SafeSave, InPlaceARefusedWriteLeavesTheFileAndMakesNone) {
  TempDir dir;
  SaveCase c(dir);
  c.File("t.dat", 0666, SavingUser(), SavingGroup());
  c.Folder(0555, SavingUser(), SavingGroup());
  EXPECT_TRUE(RunUnprivileged([&] {
    auto refuse = [](TStream& s) {
      s.WriteBuffer("partial", 7);
      throw EWriteError(PlatformText::WriteError);
    };
    try {
      SafeSaveToFile(c.at("t.dat"), refuse);
      return false;
    } catch (const EWriteError&) {
    }
    try {
      SafeSaveToFile(c.at("new.dat"), refuse);
      return false;
    } catch (const EFCreateError& e) {
      return e.Message() == FormatMessage(PlatformText::FCreateError, c.at("new.dat"));
    }
  }));
  EXPECT_EQ(TempDir::Read(c.at("t.dat")), "old bytes");
  EXPECT_FALSE(std::filesystem::exists(c.at("new.dat")));
  ::chmod(c.folder.c_str(), 0755);
}

// A link to a device is written through, as the platform would; a write
// that fails there is reported as one.
TEST(SafeSave, AFailedWriteInPlaceGivesTheWriteError) {
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  const std::string link = dir.file("full.dat");
  std::filesystem::create_symlink("/dev/full", link);
  try {
    SafeSaveToFile(link, [](TStream& s) { s.WriteBuffer("bytes", 5); });
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), PlatformText::WriteError);
  }
  EXPECT_TRUE(IsLink(link));
}

// A pipe that no program reads is no file to save to: the open is refused
// at once, as the platform's is, instead of waiting for a reader.
TEST(SafeSave, APipeNoProgramReadsGivesTheCreateErrorAtOnce) {
  TempDir dir;
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  const ChildOutcome out = RunInChildWithin(10, [&]() -> std::string {
    try {
      SafeSaveToFile(pipe, [](TStream& s) { s.WriteBuffer("bytes", 5); });
    } catch (const EFCreateError& e) {
      return e.Message();
    }
    return "saved";
  });
  ASSERT_TRUE(out.finished) << "the save waited for a reader";
  EXPECT_EQ(out.report, FormatMessage(PlatformText::FCreateError, pipe));
}

// A file mounted over its name cannot be replaced by a rename; it is
// rewritten in place, as the platform would.
TEST(SafeSave, AFileMountedOverItsNameIsRewrittenInPlace) {
  TempDir dir;
  const std::string source = dir.file("source.dat"), target = dir.file("target.dat");
  TempDir::Write(source, "old bytes");
  TempDir::Write(target, "hidden");
  const ChildOutcome out = RunInChildWithin(10, [&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return "no mount";
    SafeSaveToFile(target, [](TStream& s) { s.WriteBuffer("new bytes", 9); });
    return TempDir::Read(target);
  });
  if (out.report == "no mount") GTEST_SKIP() << "no mount namespace of our own here (needs root)";
  ASSERT_TRUE(out.finished) << "the save waited";
  EXPECT_EQ(out.report, "new bytes") << "the save raised an error or wrote elsewhere";
  EXPECT_EQ(TempDir::Read(source), "new bytes") << "the mounted file itself";
  EXPECT_EQ(TempDir::Read(target), "hidden") << "the name under the mount";
}
