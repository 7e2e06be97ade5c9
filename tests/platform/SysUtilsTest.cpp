#include <gtest/gtest.h>

#include "SysUtils.h"
#include "TempDir.h"

TEST(FileNames, PathAndExtensionFollowTheLastSeparatorAndDot) {
  struct Row {
    const char* name;
    const char* path;
    const char* ext;
  } rows[] = {
      {"/home/a b/pic.png", "/home/a b/", ".png"},
      {"/home/a.b/pic", "/home/a.b/", ""},
      {"pic.tar.PNG", "", ".PNG"},
      {"/x/.hidden", "/x/", ".hidden"},
      {"/x/y/", "/x/y/", ""},
      {"", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ExtractFilePath(r.name), r.path);
    EXPECT_EQ(ExtractFileExt(r.name), r.ext);
  }
}

TEST(FileNames, FileExistsOnlyForFiles) {
  TempDir dir;
  TempDir::Write(dir.file("a.txt"), "x");
  EXPECT_TRUE(FileExists(dir.file("a.txt")));
  EXPECT_FALSE(FileExists(dir.file("b.txt")));
  EXPECT_FALSE(FileExists(dir.path()));
  EXPECT_FALSE(FileExists(""));
}

TEST(FileNames, ExecutablePathIsTheRunningTest) {
  std::string exe = ExecutablePath();
  EXPECT_EQ(exe.front(), '/');
  EXPECT_TRUE(FileExists(exe));
  EXPECT_NE(exe.find("platform_tests"), std::string::npos);
}

TEST(Integers, StrToIntAcceptsDecimalAndBothHexForms) {
  struct Row {
    const char* text;
    int32_t value;
  } rows[] = {
      {"0", 0},           {"255", 255},        {"-12", -12},          {"+7", 7},
      {"  42", 42},       {"$FF", 255},        {"$ff", 255},          {"0xFF", 255},
      {"0X1f", 31},       {"$FFFFFFFF", -1},   {"-$10", -16},         {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"$00563412", 0x563412},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(StrToInt(r.text), r.value);
  }
}

TEST(Integers, StrToIntRejectsWithTheConversionMessage) {
  for (const char* text : {"", " ", "12 ", "1x", "$", "0x", "$1FFFFFFFF", "2147483648", "clRedd", "- 1", "1.5"}) {
    SCOPED_TRACE(text);
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + text + "' は整数ではありません");
    }
  }
}

TEST(Text, SameTextFoldsAsciiCaseOnly) {
  EXPECT_TRUE(SameText("clRed", "CLRED"));
  EXPECT_TRUE(SameText("$00ab12cd", "$00AB12CD"));
  EXPECT_FALSE(SameText("clRed", "clRed "));
  EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));  // é vs É: not ASCII
  EXPECT_EQ(IntToStr(-5), "-5");
}
