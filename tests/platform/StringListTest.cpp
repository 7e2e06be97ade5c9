/*
 * Tests TStringList: how SetText splits raw bytes into entries, how LoadFromFile and SaveToFile
 * move those entries to and from disk with CRLF endings, and which error types and messages a
 * missing, unreadable or unwritable file raises. File tests that depend on permissions run the
 * list inside RunUnprivileged, so a test running as root still meets the refusals. Lookup and
 * editing tests cover case-insensitive IndexOf and range checks in Delete.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Classes.h"
#include "TempDir.h"
#include "Unprivileged.h"

namespace {

// Copies every entry in order, so EXPECT_EQ against a vector shows the whole list when a row
// fails.
std::vector<std::string> Entries(const TStringList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

}  // namespace

TEST(StringListReading, BytesToEntries) {
  using V = std::vector<std::string>;
  struct Row {
    const char* name;
    std::string bytes;
    V entries;
  } rows[] = {
      {"crlf", "clRed\r\n$00563412\r\n", {"clRed", "$00563412"}},
      {"lf without final break", "a\nb", {"a", "b"}},
      {"cr cr is two breaks", "a\r\rb", {"a", "", "b"}},
      {"lf cr is two breaks", "a\n\rb", {"a", "", "b"}},
      {"lone cr", "a\rb\r", {"a", "b"}},
      {"nul ends the text", std::string("a\r\nb\r\n\0c\r\n", 10), {"a", "b"}},
      {"empty file", "", {}},
      {"only a break", "\r\n", {""}},
      {"blanks kept", " clRed \r\n\t\r\n", {" clRed ", "\t"}},
      {"empty lines inside", "a\r\n\r\n\r\nb", {"a", "", "", "b"}},
      {"binary junk", std::string("\x01\xff\x80\r\x7f", 5), {"\x01\xff\x80", "\x7f"}},
  };
  // Each row starts from a list holding "old", so an empty expected vector also proves that
  // SetText replaces the list rather than appending to it.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    TStringList list;
    list.Add("old");
    list.SetText(r.bytes);
    EXPECT_EQ(Entries(list), r.entries);
  }
}

TEST(StringListReading, VeryLongLineIsOneEntry) {
  TempDir dir;
  // Three million bytes with no break inside must come back as one entry of that exact size,
  // followed by "clRed", which has no final break.
  std::string line(3'000'000, 'x');
  TempDir::Write(dir.file("Hueroll.dat"), line + "\r\nclRed");
  TStringList list;
  list.LoadFromFile(dir.file("Hueroll.dat"));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0).size(), line.size());
  EXPECT_EQ(list.Strings(1), "clRed");
}

TEST(StringListFiles, RoundTripIsByteForByte) {
  TempDir dir;
  const std::string path = dir.file("Hueroll.dat");
  TempDir::Write(path, "clRed\r\n$00563412\r\n");
  TStringList list;
  list.LoadFromFile(path);
  list.SaveToFile(dir.file("out.dat"));
  EXPECT_EQ(TempDir::Read(dir.file("out.dat")), "clRed\r\n$00563412\r\n");
}

TEST(StringListFiles, WritingEndsEveryEntryWithCrLf) {
  TempDir dir;
  TStringList list;
  list.SaveToFile(dir.file("empty.dat"));
  EXPECT_EQ(TempDir::Read(dir.file("empty.dat")), "");
  EXPECT_TRUE(FileExists(dir.file("empty.dat")));

  // The NUL is byte 6 of these 9 bytes, so "junk" never becomes an entry; the save still writes
  // CRLF after the last entry, giving "a\r\nb\r\n".
  list.SetText(std::string("a\nb\n\0junk", 9));
  list.SaveToFile(dir.file("nul.dat"));
  EXPECT_EQ(TempDir::Read(dir.file("nul.dat")), "a\r\nb\r\n");

  // Each CR ends an entry: "x\r\r\ry" becomes x, "", "", y, so four CRLFs are written.
  list.SetText("x\r\r\ry");
  list.SaveToFile(dir.file("nul.dat"));
  EXPECT_EQ(TempDir::Read(dir.file("nul.dat")), "x\r\n\r\n\r\ny\r\n");
}

TEST(StringListFiles, MissingFileRaisesOpenErrorAndKeepsTheList) {
  TempDir dir;
  const std::string path = dir.file("Hueroll.dat");
  TStringList list;
  list.Add("clRed");
  try {
    list.LoadFromFile(path);
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "ファイル " + path + " は開けません");
  }
  // The failed load leaves the entry added before it.
  EXPECT_EQ(Entries(list), std::vector<std::string>{"clRed"});
}

TEST(StringListFiles, UnreadableFileRaisesOpenError) {
  TempDir dir;
  const std::string path = dir.file("Hueroll.dat");
  TempDir::Write(path, "clRed\r\n");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(path.c_str(), 0);
  // The folder is 0755 so the file can be reached, and mode 0 denies the read; the list must stay
  // empty.
  EXPECT_TRUE(RunUnprivileged([&] {
    TStringList list;
    try {
      list.LoadFromFile(path);
    } catch (const EFOpenError& e) {
      return e.Message() == "ファイル " + path + " は開けません" && list.Count() == 0;
    }
    return false;
  }));
}

// No file can be made beside it: the list rewrites the file itself, as the
// platform would, and a file not there yet cannot be made.
TEST(StringListFiles, SaveIntoReadOnlyFolderRewritesTheFileOrRaisesCreateError) {
  TempDir dir;
  const std::string path = dir.file("Hueroll.dat");
  const std::string missing = dir.file("Other.dat");
  TempDir::Write(path, "clRed\r\n");
  ::chmod(path.c_str(), 0666);
  ::chmod(dir.path().c_str(), 0555);
  // With the folder at 0555, an existing 0666 file is overwritten in place with "clBlue", but
  // Other.dat cannot be created.
  EXPECT_TRUE(RunUnprivileged([&] {
    TStringList list;
    list.Add("clBlue");
    list.SaveToFile(path);
    try {
      list.SaveToFile(missing);
    } catch (const EFCreateError& e) {
      return e.Message() == "ファイル " + missing + " を作成できません";
    }
    return false;
  }));
  EXPECT_EQ(TempDir::Read(path), "clBlue\r\n");
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(StringListFiles, SaveOverReadOnlyFileRaisesCreateError) {
  TempDir dir;
  const std::string path = dir.file("Hueroll.dat");
  TempDir::Write(path, "clRed\r\n");
  ::chmod(dir.path().c_str(), 0777);
  ::chmod(path.c_str(), 0444);
  // Even though the 0777 folder would allow a new file beside it, a 0444 target still raises the
  // create error and keeps its old bytes.
  EXPECT_TRUE(RunUnprivileged([&] {
    TStringList list;
    try {
      list.SaveToFile(path);
    } catch (const EFCreateError&) {
      return true;
    }
    return false;
  }));
  EXPECT_EQ(TempDir::Read(path), "clRed\r\n");
}

TEST(StringListLookup, IndexOfIgnoresLetterCaseAndFindsTheFirst) {
  TStringList list;
  list.SetText("$00ab12cd\r\nCLRED\r\n\r\nclred\r\n clBlue\r\n");
  // "CLRED" at index 1 matches before "clred" at 3; " clBlue" keeps its leading blank, so "clBlue"
  // is not found, and "" finds the empty entry at 2.
  EXPECT_EQ(list.IndexOf("clRed"), 1);
  EXPECT_EQ(list.IndexOf("$00AB12CD"), 0);
  EXPECT_EQ(list.IndexOf("clBlue"), -1);
  EXPECT_EQ(list.IndexOf(""), 2);
  EXPECT_EQ(list.IndexOf("clLime"), -1);
}

TEST(StringListEditing, DeleteOutsideRaisesListIndexErrorAndChangesNothing) {
  TStringList list;
  list.Add("a");
  list.Add("b");
  // -1, 2 (equal to Count) and 100 are all outside the list; each message carries the bad index,
  // and the list keeps both entries.
  for (int bad : {-1, 2, 100}) {
    try {
      list.Delete(bad);
      ADD_FAILURE() << bad;
    } catch (const EStringListError& e) {
      EXPECT_EQ(e.Message(), "リストのインデックスが範囲を超えています (" + std::to_string(bad) + ")");
    }
  }
  EXPECT_EQ(list.Count(), 2);
  list.Delete(1);
  EXPECT_EQ(Entries(list), std::vector<std::string>{"a"});
}
