/*
 * Tests TProtectedColors, which is built from a TStringList of colour texts and answers Contains
 * for a colour. An entry protects a colour only when it matches that colour's ColorToString
 * spelling, ignoring letter case. Each test compares Contains either with expected rows or with
 * the list's own IndexOf of ColorToString. Colors() is checked to return the protected colours,
 * here in list order.
 */
#include <gtest/gtest.h>

#include <random>

#include "ProtectedColors.h"

namespace {

TStringList ListOf(const std::string& text) {
  TStringList list;
  list.SetText(text);
  return list;
}

}  // namespace

// A colour such as clRed is protected by its name in any case, but not by $000000FF, 255 or 0xFF.
// Surrounding blanks and a nonzero top byte also protect nothing. clBtnFace protects nothing
// because the tested colour is its RGB value, which spells as hex. $00000000 fails because black
// spells as clBlack.
TEST(ProtectedColors, SpellingDecides) {
  struct Row {
    const char* entry;
    TColor color;
    bool protects;
  } rows[] = {
      {"clRed", clRed, true},           {"CLRED", clRed, true},          {"clred", clRed, true},
      {"$000000FF", clRed, false},      {"255", clRed, false},           {"0xFF", clRed, false},
      {" clRed", clRed, false},         {"clRed ", clRed, false},        {"$00ab12cd", 0xAB12CD, true},
      {"$00AB12CD", 0xAB12CD, true},    {"$0000000E", 0x0E, true},       {"$01AB12CD", 0xAB12CD, false},
      {"clBtnFace", ColorToRGB(clBtnFace), false}, {"", 0, false},     {"clBlack", 0, true},
      {"$00000000", 0, false},          {"  $00ab12cd", 0xAB12CD, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.entry);
    TStringList list;
    list.Add(r.entry);
    TProtectedColors index(list);
    EXPECT_EQ(index.Contains(r.color), r.protects);
  }
}

// Against the list's own lookup of the colour text, for random and named colours.
TEST(ProtectedColors, SameAnswersAsTheTextLookup) {
  // The blank line, "bogus", $000000FF and $00C0C0C0 protect nothing, since clRed and clSilver
  // spell as names. That is why Colors() omits them.
  TStringList list = ListOf(
      "clRed\r\n$00563412\r\nCLWHITE\r\n$000000FF\r\n\r\nbogus\r\n$00abcdef\r\nclmoneygreen\r\n$00C0C0C0\r\n");
  TProtectedColors index(list);
  // A fixed seed makes any failing colour reproducible.
  std::mt19937 rng(7);
  std::vector<TColor> colors = {clRed, 0x563412, clWhite, 0xABCDEF, clMoneyGreen, clSilver, 0xFF, 0};
  // Masking with 0xFFFFFF keeps the random colours within 24 bits.
  for (int i = 0; i < 200000; ++i) colors.push_back(static_cast<TColor>(rng() & 0xFFFFFF));
  for (TColor c : colors) ASSERT_EQ(index.Contains(c), list.IndexOf(ColorToString(c)) != -1) << ColorToString(c);
  EXPECT_EQ(index.Colors(), (std::vector<TColor>{clRed, 0x563412, clWhite, 0xABCDEF, clMoneyGreen}));
}

// Colours on both sides of the index's 4,096-colour leaves, and their neighbours.
TEST(ProtectedColors, NeighboursAcrossLeaves) {
  // With 4,096-colour leaves, 0x000FFF and 0x001000 sit on either side of a boundary. The ±1
  // probes also reach the extremes 0 and 0xFFFFFF.
  const TColor marked[] = {0x000FFF, 0x001000, 0x001001, 0x7FF000, 0xFFFFFE, 0x000001};
  TStringList list;
  for (TColor c : marked) list.Add(ColorToString(c));
  TProtectedColors index(list);
  for (TColor c : marked)
    for (TColor probe : {c - 1, c, c + 1}) {
      // Keeps probes inside the 24-bit colour range.
      if (probe < 0 || probe > 0xFFFFFF) continue;
      EXPECT_EQ(index.Contains(probe), list.IndexOf(ColorToString(probe)) != -1) << ColorToString(probe);
    }
}
