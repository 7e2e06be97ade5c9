// Hue conversion between red, green, blue and hue, saturation, value.
//
// The last bit of every result is fixed by one arithmetic model: each step in
// the x87 80-bit extended format (long double on this platform, 64-bit
// significand, round to nearest even), rounded to double only where a value
// is stored into a double (the THSV fields, h and f). The band test of the
// recolouring pass compares these doubles with whole numbers, so the model
// is part of the behaviour, not an implementation detail.
#pragma once

#include <cstdint>

static_assert(sizeof(long double) >= 10, "the hue conversion needs the 80-bit extended format");

struct THSV {
  double H;  // degrees, 0 up to but not including 360
  double S;  // 0 to 1
  double V;  // 0 to 1
};

struct TRGB {
  uint8_t R;
  uint8_t G;
  uint8_t B;
};

class TColorConvert {
 public:
  TColorConvert() = delete;

  // Always writes V and S; writes H only when the colour has a hue (R, G, B
  // not all equal): a grey leaves H as the record held it.
  static void RGBToHSV(int32_t R, int32_t G, int32_t B, THSV& HSV);
  // H in degrees, 360 and above counting as 0; S and V from 0 to 1.
  static void HSVToRGB(TRGB& RGB, double H, double S, double V);
};
