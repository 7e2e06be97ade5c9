// The recolouring pass done the plain way, one pixel at a time with colour
// text and list lookups: the oracle the fast pass is compared with.
#pragma once

#include <vector>

#include "ColorConvert.h"
#include "RecolourPass.h"

inline void LiteralRecolourPass(TBitmap& Before, TBitmap& After, const TStringList& Colors, int Source,
                                int Tolerance, int Target) {
  After.Assign(&Before);

  std::vector<int32_t> xs, ys;
  for (int y = 0; y < After.Height(); ++y)
    for (int x = 0; x < After.Width(); ++x) {
      uint8_t b, g, r;
      ScanPixel(After, x, y, b, g, r);
      if (Colors.IndexOf(ColorToString(RGB(r, g, b))) != -1) {
        xs.push_back(x);
        ys.push_back(y);
      }
    }

  THSV hsv{};
  for (int y = 0; y < After.Height(); ++y)
    for (int x = 0; x < After.Width(); ++x) {
      uint8_t b, g, r;
      ScanPixel(After, x, y, b, g, r);
      if (r == g && g == b) continue;
      TColorConvert::RGBToHSV(b, g, r, hsv);
      if (Source - Tolerance <= hsv.H && hsv.H <= Source + Tolerance) {
        TRGB out{};
        TColorConvert::HSVToRGB(out, Target, hsv.S, hsv.V);
        PrintPixel(x, y, out.R, out.G, out.B, After);
      }
    }

  for (size_t i = 0; i < xs.size(); ++i) After.Canvas()->SetPixels(xs[i], ys[i], Before.Canvas()->Pixels(xs[i], ys[i]));
}
