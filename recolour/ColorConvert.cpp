/*
 * Converts between RGB and HSV in long double and rounds to double only where a result is stored.
 * RGBToHSV picks the hue formula by the largest channel. HSVToRGB splits the hue into a 60-degree
 * sector and a fraction, then rounds each channel ties-to-even.
 */
#include "ColorConvert.h"

#include <algorithm>
#include <cmath>

namespace {

using Extended = long double;

// Round to the nearest integer, ties to even (the default rounding mode).
// rintl, not nearbyintl: the same value without saving and restoring the
// floating-point environment on every call, which cost the pass dearly.
int64_t RoundEven(Extended x) { return static_cast<int64_t>(std::rintl(x)); }

}  // namespace

void TColorConvert::RGBToHSV(int32_t R, int32_t G, int32_t B, THSV& HSV) {
  const int32_t mx = std::max({R, G, B});
  const int32_t mn = std::min({R, G, B});
  const Extended d = static_cast<Extended>(mx - mn);

  HSV.V = static_cast<double>(static_cast<Extended>(mx) / 255.0L);
  HSV.S = d > 0 ? static_cast<double>(d / static_cast<Extended>(mx)) : 0.0;
  // A grey has zero saturation and returns here, leaving H untouched.
  if (!(HSV.S > 0)) return;

  Extended h;
  // Green is tested first, so when green ties with another channel for the maximum, the green
  // formula wins.
  if (mx == G)
    h = (static_cast<Extended>(B - R) / d + 2.0L) * 60.0L;
  else if (mx == B)
    h = (static_cast<Extended>(R - G) / d + 4.0L) * 60.0L;
  else if (B > G)
    h = (static_cast<Extended>(G - B) / d + 6.0L) * 60.0L;
  else
    h = (static_cast<Extended>(G - B) / d) * 60.0L;
  HSV.H = static_cast<double>(h);
}

void TColorConvert::HSVToRGB(TRGB& RGB, double H, double S, double V) {
  if (S == 0) {
    const auto grey = static_cast<uint8_t>(RoundEven(static_cast<Extended>(V) * 255.0L));
    RGB = {grey, grey, grey};
    return;
  }
  // 360 and above wrap to 0.
  if (H >= 360) H = 0;

  const double h = static_cast<double>(static_cast<Extended>(H) / 60.0L);
  const int64_t i = static_cast<int64_t>(std::trunc(h));
  const double f = static_cast<double>(static_cast<Extended>(h) - static_cast<Extended>(i));
  // V is rounded before scaling p, q and t, so they scale a whole number; for example, V = 0.5
  // gives 127.5, which rounds to 128.
  const int64_t v = RoundEven(static_cast<Extended>(V) * 255.0L);

  const Extended s = S;
  const Extended ev = static_cast<Extended>(v);
  const int64_t p = RoundEven((1.0L - s) * ev);
  const int64_t q = RoundEven((1.0L - static_cast<Extended>(f) * s) * ev);
  const int64_t t = RoundEven((1.0L - (1.0L - static_cast<Extended>(f)) * s) * ev);

  int64_t r, g, b;
  // This maps a negative sector into 0..5; for example, i = -1 gives 5.
  switch (((i % 6) + 6) % 6) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
  }
  RGB.R = static_cast<uint8_t>(r);
  RGB.G = static_cast<uint8_t>(g);
  RGB.B = static_cast<uint8_t>(b);
}
