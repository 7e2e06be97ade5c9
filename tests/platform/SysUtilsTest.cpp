/*
 * Checks the file-name helpers, StrToInt, QuoteForMessage, SameText and IntToStr against tables of
 * inputs and expected results. The iconv_open below replaces the C library's, and the flag it
 * reads lets the quoting test run each row twice: once with real converters and once with every
 * converter refused. The flag is shared state; only the quoting test sets it, and that test sets
 * it back to false before returning.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <iconv.h>

#include <cerrno>

#include "SysUtils.h"
#include "TempDir.h"

namespace {
// Read by iconv_open on every call. It must end false, or later code that opens a converter fails
// as well.
bool refuseConverters = false;
}  // namespace

// Ours comes before the C library's, so a test can have every converter
// refused, as on a system that has none installed, and see the code take the
// very path it takes there.
extern "C" iconv_t iconv_open(const char* To, const char* From) noexcept {
  // EINVAL with (iconv_t)-1 is how iconv_open reports a conversion pair it cannot make, so callers
  // see an ordinary refusal.
  if (refuseConverters) {
    errno = EINVAL;
    return reinterpret_cast<iconv_t>(-1);
  }
  using Open = iconv_t (*)(const char*, const char*);
  // RTLD_NEXT finds the next iconv_open after this one in lookup order, which is the C library's.
  // The static keeps that lookup to the first call that is not refused.
  static const auto system = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "iconv_open"));
  return system(To, From);
}

// The path keeps its trailing separator. The extension is taken only from a dot after the last
// separator, so "/home/a.b/pic" has none. A name that is all extension, such as ".hidden", still
// counts as one.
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
    // Names the failing row in gtest's output.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ExtractFilePath(r.name), r.path);
    EXPECT_EQ(ExtractFileExt(r.name), r.ext);
  }
}

// A directory, a missing name and an empty name all give false.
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
  // Holds only while the test binary's name contains "platform_tests".
  EXPECT_NE(exe.find("platform_tests"), std::string::npos);
}

// Both '$' and 0x/0X read hex in either letter case. Hex wraps through 32 bits, so "$FFFFFFFF"
// gives -1 while decimal 2147483648 is rejected. A sign may come before '$', and leading blanks
// are skipped.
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
  // Trailing blanks, a blank after the sign, a bare prefix, 33-bit hex, decimal overflow and
  // fractions are each refused.
  for (const char* text : {"", " ", "12 ", "1x", "$", "0x", "$1FFFFFFFF", "2147483648", "clRedd", "- 1", "1.5"}) {
    SCOPED_TRACE(text);
    try {
      StrToInt(text);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      // The message quotes the rejected text in single quotes, an empty one included.
      EXPECT_EQ(e.Message(), std::string("'") + text + "' は整数ではありません");
    }
  }
}

// Builds long runs of multi-byte characters for the cut rows.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// QuoteForMessage keeps at most 64 characters, counted as characters rather than bytes, and
// appends an ellipsis when it cuts. Text that is not UTF-8 is decoded as code page 932. With the
// converter refused, each such character becomes U+FFFD instead.
TEST(Text, MessagesQuoteAReadableStartOfTheText) {
  const std::string a = "\xE3\x81\x82";      // あ in UTF-8
  const std::string aCp932 = "\x82\xA0";      // あ in code page 932
  const std::string so = "\x83\x5C";          // ソ in code page 932: its trail byte is "\"
  const std::string unknown = "\xEF\xBF\xBD";  // U+FFFD
  struct Row {
    const char* name;
    std::string text;
    std::string quoted;
    std::string withoutConverter;  // where code page 932 cannot be converted
  } rows[] = {
      {"short text stays whole", "red", "red", "red"},
      {"64 characters stay whole", std::string(64, 'x'), std::string(64, 'x'), std::string(64, 'x')},
      {"a 65th character is cut with an ellipsis", std::string(65, 'x'), std::string(64, 'x') + "…",
       std::string(64, 'x') + "…"},
      {"UTF-8 is cut by characters, not bytes", Repeat(a, 70), Repeat(a, 64) + "…", Repeat(a, 64) + "…"},
      {"a cut after a multi-byte character", std::string(63, 'x') + a + a, std::string(63, 'x') + a + "…",
       std::string(63, 'x') + a + "…"},
      {"code page 932 is decoded", aCp932 + "red", a + "red", unknown + "red"},
      {"code page 932 with ASCII between its characters", "clRed " + aCp932 + " $00FF", "clRed " + a + " $00FF",
       "clRed " + unknown + " $00FF"},
      {"a trail byte in the ASCII range", so + "x", "\xE3\x82\xBD" "x", unknown + "x"},
      {"code page 932 half-width katakana", "\xB1\xB2", "\xEF\xBD\xB1\xEF\xBD\xB2", unknown + unknown},
      {"code page 932 is cut by characters too", Repeat(aCp932, 100), Repeat(a, 64) + "…",
       Repeat(unknown, 64) + "…"},
      {"UTF-8 further on does not make a code page 932 line UTF-8", aCp932 + a, a + "\xE7\xB8\xBA\xEF\xBF\xBD",
       Repeat(unknown, 3)},
      {"a lead byte without its trail", "x\x82", "x\xEF\xBF\xBD", "x" + unknown},
      {"a lead byte before a byte that is no trail", "\x82 x", "\xEF\xBF\xBD x", unknown + " x"},
      {"an overlong form is no UTF-8", "\xC0\xAF", "\xEF\xBE\x80\xEF\xBD\xAF", unknown + unknown},
  };
  // EXPECT_EQ does not return on failure, so the reset below is still reached after a mismatch.
  for (const bool refused : {false, true}) {
    refuseConverters = refused;
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(r.name) + (refused ? ", without a converter" : ""));
      EXPECT_EQ(QuoteForMessage(r.text), refused ? r.withoutConverter : r.quoted);
    }
  }
  refuseConverters = false;
}

TEST(Integers, StrToIntQuotesAHugeTextCut) {
  // 20 << 20 is 20,971,520 digits. The message still quotes only the first 64 of them.
  const std::string huge(20 << 20, '7');
  try {
    StrToInt(huge + "x");
    ADD_FAILURE() << "accepted";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'" + std::string(64, '7') + "…' は整数ではありません");
  }
}

TEST(Text, SameTextFoldsAsciiCaseOnly) {
  EXPECT_TRUE(SameText("clRed", "CLRED"));
  EXPECT_TRUE(SameText("$00ab12cd", "$00AB12CD"));
  // A trailing blank is not folded away.
  EXPECT_FALSE(SameText("clRed", "clRed "));
  // Bytes outside ASCII must match exactly.
  EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));  // é vs É: not ASCII
  EXPECT_EQ(IntToStr(-5), "-5");
}
