/*
 * Tests the colour-name table, colour-to-text and text-to-colour conversion, and the resolving of
 * system colours. A colour with a name prints as that name, and any other prints as $ and eight
 * hex digits. Text converts from a name in any case, or from a $, 0x or decimal integer; anything
 * else throws EConvertError.
 */
#include <gtest/gtest.h>

#include "Graphics.h"

TEST(ColorText, TableHoldsFortyNineNamesPlainOnesFirst) {
  const auto& names = ColorNames();
  EXPECT_EQ(names.size(), 49u);
  const char* plain[] = {"clBlack", "clMaroon", "clGreen",  "clOlive",  "clNavy",  "clPurple",     "clTeal",
                         "clGray",  "clSilver", "clRed",    "clLime",   "clYellow", "clBlue",      "clFuchsia",
                         "clAqua",  "clWhite",  "clMoneyGreen", "clSkyBlue", "clCream", "clMedGray"};
  for (size_t i = 0; i < 20; ++i) EXPECT_STREQ(names[i].Name, plain[i]);
}

// RGB keeps red in the low byte, so RGB(0x12,0x34,0x56) prints as $00563412. RGB(254,0,0), one
// step from clRed, gets no name.
TEST(ColorText, ColorToStringNamesOrHex) {
  struct Row {
    TColor color;
    const char* text;
  } rows[] = {
      {RGB(255, 0, 0), "clRed"},          {RGB(255, 255, 255), "clWhite"},   {RGB(0, 0, 0), "clBlack"},
      {RGB(192, 220, 192), "clMoneyGreen"}, {RGB(160, 160, 164), "clMedGray"}, {RGB(0x12, 0x34, 0x56), "$00563412"},
      {RGB(254, 0, 0), "$000000FE"},      {clBtnFace, "clBtnFace"},          {clNone, "clNone"},
      {clDefault, "clDefault"},           {static_cast<TColor>(0x01000000), "$01000000"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ColorToString(r.color), r.text);
  }
}

// A leading space is accepted (" 16") but a trailing one is not ("clRed " is rejected below).
// "$FFFFFFFF" is read as the 32-bit value -1.
TEST(ColorText, StringToColorTakesNamesInAnyCaseAndIntegers) {
  struct Row {
    const char* text;
    TColor color;
  } rows[] = {
      {"clRed", clRed},         {"CLRED", clRed},         {"clbtnface", clBtnFace}, {"$00563412", 0x563412},
      {"$000000FF", 0xFF},      {"255", 255},             {"0xFF", 255},            {" 16", 16},
      {"-1", -1},               {"$FFFFFFFF", -1},        {"clNone", clNone},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(StringToColor(r.text), r.color);
  }
}

TEST(ColorText, StringToColorRejectsOtherTexts) {
  for (const char* text : {"", "clRedd", "clRed ", "red", "#FF0000", "$GG", "12 34"}) {
    SCOPED_TRACE(text);
    try {
      StringToColor(text);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      // The message quotes the rejected text in single quotes, followed by fixed text.
      EXPECT_EQ(e.Message(), std::string("'") + text + "' は整数ではありません");
    }
  }
}

TEST(ColorText, EveryPlainColourRoundTrips) {
  // Steps of 4099 sample about 4,100 of the 2^24 plain colours.
  for (uint32_t c = 0; c < (1u << 24); c += 4099) {
    TColor color = static_cast<TColor>(c);
    EXPECT_EQ(StringToColor(ColorToString(color)), color);
  }
  EXPECT_EQ(ColorToRGB(clRed), clRed);
  // A system colour resolves to a value whose top byte is zero.
  EXPECT_EQ(ColorToRGB(clBtnFace) >> 24, 0);
}
