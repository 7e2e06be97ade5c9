/*
 * Checks TColorConvert's conversions between RGB components in 0–255 and HSV with H in degrees and
 * S and V in 0–1. RGBToHSV is checked against worked rows, the grey case and a sweep of every
 * 24-bit colour. HSVToRGB is checked against rounding edge cases and round trips. Expected values
 * come from Nearest, so each check demands the one correctly rounded double rather than allowing a
 * tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ColorConvert.h"

namespace {

// The correctly rounded double of num / den: one IEEE double division of two
// exactly represented integers is rounded once, which is what the hue
// conversion's extended-precision steps must come to.
double Nearest(int64_t num, int64_t den) { return static_cast<double>(num) / static_cast<double>(den); }

// Starting from {1, 2, 3} means a component that HSVToRGB never writes shows up as a wrong value
// instead of passing by chance.
TRGB ToRGB(double h, double s, double v) {
  TRGB out{1, 2, 3};
  TColorConvert::HSVToRGB(out, h, s, v);
  return out;
}

}  // namespace

// Each H is 60 degrees times the hue fraction. For (255, 128, 0), red is the maximum and d is 255,
// so H = 60 * 128 / 255 = 512 / 17, about 30.1176.
TEST(RGBToHSV, WorkedValues) {
  struct Row {
    int r, g, b;
    double h, s, v;
  } rows[] = {
      {255, 128, 0, 30.11764705882353, 1, 1},
      {255, 255, 0, 60, 1, 1},
      {255, 0, 255, 300, 1, 1},
      {255, 0, 1, 359.7647058823529, 1, 1},
      {0, 0, 255, 240, 1, 1},
      {10, 200, 30, 126.3157894736842, 0.95, 0.7843137254901961},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.r << "," << r.g << "," << r.b);
    // The -1 fill makes any field that RGBToHSV leaves unwritten fail its comparison.
    THSV hsv{-1, -1, -1};
    TColorConvert::RGBToHSV(r.r, r.g, r.b, hsv);
    EXPECT_EQ(hsv.H, r.h);
    EXPECT_EQ(hsv.S, r.s);
    EXPECT_EQ(hsv.V, r.v);
  }
  // Ties the first row to the exact fraction 512 / 17 rather than to its decimal spelling in the
  // table.
  THSV exact{};
  TColorConvert::RGBToHSV(255, 128, 0, exact);
  EXPECT_EQ(exact.H, Nearest(512, 17));
}

// When the maximum equals the minimum the hue is undefined, so the caller's H is expected back
// unchanged. S is expected to be 0 and V to be mx / 255, first 128 / 255 and then 0 for black.
TEST(RGBToHSV, GreyLeavesHueUntouched) {
  THSV hsv{123.5, -1, -1};
  TColorConvert::RGBToHSV(128, 128, 128, hsv);
  EXPECT_EQ(hsv.H, 123.5);
  EXPECT_EQ(hsv.S, 0);
  EXPECT_EQ(hsv.V, 0.5019607843137255);
  TColorConvert::RGBToHSV(0, 0, 0, hsv);
  EXPECT_EQ(hsv.H, 123.5);
  EXPECT_EQ(hsv.S, 0);
  EXPECT_EQ(hsv.V, 0);
}

// Every colour: H, S and V are their exact formulas rounded once to double.
TEST(RGBToHSV, AllColoursAreCorrectlyRounded) {
  // All 16,777,216 colours are checked; counting mismatches instead of asserting each one keeps a
  // failure to a single message.
  int64_t mismatches = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        THSV hsv{-7, -7, -7};
        TColorConvert::RGBToHSV(r, g, b, hsv);
        const int mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
        double h = -7;
        if (d > 0) {
          // Each numerator adds a multiple of d so that it never goes negative. Green maximum
          // gives 120 + 60(b−r)/d, blue maximum 240 + 60(r−g)/d, red maximum with b > g 360 +
          // 60(g−b)/d, and otherwise 60(g−b)/d. Green is tested first, so a tie such as (255, 255,
          // 0) gives 60. For (255, 0, 1): 60 * (0 − 1 + 1530) / 255 = 91740 / 255, about 359.76.
          if (mx == g)
            h = Nearest(60 * (b - r + 2 * d), d);
          else if (mx == b)
            h = Nearest(60 * (r - g + 4 * d), d);
          else if (b > g)
            h = Nearest(60 * (g - b + 6 * d), d);
          else
            h = Nearest(60 * (g - b), d);
        }
        // For greys h stays -7, which equals the -7 placed in hsv, so the sweep also confirms that
        // H is left untouched.
        const double s = d > 0 ? Nearest(d, mx) : 0;
        mismatches += hsv.H != h || hsv.S != s || hsv.V != Nearest(mx, 255);
      }
  EXPECT_EQ(mismatches, 0);
}

// Each row is a case where the last bit of the double arithmetic decides the 0–255 result, such as
// an exact half that must round to even.
TEST(HSVToRGB, LastBitCases) {
  struct Row {
    const char* name;
    double h, s, v;
    TRGB rgb;
  } rows[] = {
      {"30", 30, 1, 1, {255, 128, 0}},
      {"90", 90, 1, 1, {128, 255, 0}},
      {"80", 80, 1, 1, {170, 255, 0}},
      {"360 counts as 0", 360, 1, 1, {255, 0, 0}},
      {"0", 0, 1, 1, {255, 0, 0}},
      {"tie to even: q is 126.5", 90, 1, Nearest(253, 255), {126, 253, 0}},
      {"near-half decided by extended steps", 30, Nearest(1, 59), Nearest(59, 255), {59, 58, 58}},
      {"grey ignores the hue", 200, 0, Nearest(77, 255), {77, 77, 77}},
      {"120 green", 120, 1, 1, {0, 255, 0}},
      {"240 blue", 240, 1, 1, {0, 0, 255}},
      {"300 magenta", 300, 1, 1, {255, 0, 255}},
      {"sector 5", 330, 1, 1, {255, 0, 128}},
      {"sector 4", 270, 1, 1, {128, 0, 255}},
      {"sector 3", 210, 1, 1, {0, 128, 255}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // ToRGB's preset components catch any channel the conversion skips.
    TRGB out = ToRGB(r.h, r.s, r.v);
    EXPECT_EQ(out.R, r.rgb.R);
    EXPECT_EQ(out.G, r.rgb.G);
    EXPECT_EQ(out.B, r.rgb.B);
  }
}

// The repaint keeps saturation and value: back and forth at the pixel's own
// hue lands on the pixel again for every whole-number hue.
TEST(HSVToRGB, RoundTripOfWholeHues) {
  // Samples every fifth level per channel to keep the triple loop short.
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5) {
        THSV hsv{0, 0, 0};
        TColorConvert::RGBToHSV(r, g, b, hsv);
        // Only colours whose hue is a whole number of degrees are round-tripped, for example (255,
        // 255, 0) at exactly 60.
        if (hsv.H != std::floor(hsv.H)) continue;
        TRGB out = ToRGB(hsv.H, hsv.S, hsv.V);
        ASSERT_EQ(out.R, r);
        ASSERT_EQ(out.G, g);
        ASSERT_EQ(out.B, b);
      }
}
