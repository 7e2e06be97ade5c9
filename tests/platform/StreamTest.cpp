#include <gtest/gtest.h>

#include "Classes.h"
#include "TempDir.h"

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
