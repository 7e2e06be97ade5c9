// Every input that once crashed or tripped a sanitizer, with the outcome it
// must have now beside it: "loads", or the exact message.
#include <gtest/gtest.h>

#include <filesystem>

#include "PngTestSupport.h"

using namespace pngtest;

TEST(PngRegressions, EachPastFindingHasItsExpectedOutcome) {
  const std::filesystem::path dir = std::filesystem::path(TINTVALE_SOURCE_DIR) / "tests/data/png";
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".png") continue;
    SCOPED_TRACE(e.path().filename().string());
    std::filesystem::path expectedPath = e.path();
    expectedPath.replace_extension(".expected");
    const Bytes expectedBytes = ReadFile(expectedPath.string());
    std::string expected(expectedBytes.begin(), expectedBytes.end());
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    const Bytes file = ReadFile(e.path().string());
    // The options the fuzz target runs with, on both read paths and header-only.
    for (bool buffered : {false, true}) {
      LoadOptions o;
      o.buffered = buffered;
      o.sbitTo16Bit = true;
      o.key = "k";
      o.onDecodeRow = [](TObject*, uint8_t* row, int32_t count, int32_t, const std::string&) {
        for (int32_t i = 0; i < count; ++i) row[i] ^= 0x5A;
      };
      const auto l = Load(file, o);
      EXPECT_EQ(l->ok() ? std::string("loads") : l->error, expected);
    }
    LoadOptions header;
    header.headerOnly = true;
    Load(file, header);
    ++files;
  }
  EXPECT_GT(files, 0);
}
