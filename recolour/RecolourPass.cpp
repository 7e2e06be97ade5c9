#include "RecolourPass.h"

#include <array>
#include <vector>

#include "ColorConvert.h"
#include "ProtectedColors.h"

void ScanPixel(TBitmap& Bitmap, int X, int Y, uint8_t& B, uint8_t& G, uint8_t& R) {
  Bitmap.SetPixelFormat(pf24bit);
  const uint8_t* pixel = Bitmap.ScanLine(Y) + 3 * static_cast<size_t>(X);
  B = pixel[0];
  G = pixel[1];
  R = pixel[2];
}

void PrintPixel(int X, int Y, uint8_t R, uint8_t G, uint8_t B, TBitmap& Bitmap) {
  Bitmap.SetPixelFormat(pf24bit);
  uint8_t* pixel = Bitmap.ScanLine(Y) + 3 * static_cast<size_t>(X);
  pixel[0] = B;
  pixel[1] = G;
  pixel[2] = R;
}

namespace {

// The band test and the repaint depend on a pixel only through its chroma
// d = max - min, its maximum and a hue key. The mirrored hue that the
// conversion computes from (blue, green, red) is a function of d and the key
// alone, and rises with the key, so for each d the band is one range of keys.
// Keys run from 0 to 6d - 1; a grey (d = 0) has key 0.
inline int HueKey(int R, int G, int B, int Max, int D) {
  const int rule1 = 2 * D + R - B;                     // green largest
  const int rule2 = 4 * D + B - G;                     // red largest
  const int rule34 = G - R + (R > G ? 6 * D : 0);      // blue largest
  return G == Max ? rule1 : (R == Max ? rule2 : rule34);
}

// The mirrored hue of key K at chroma D, asked of the conversion itself for a
// colour that has that key, so the thresholds are exact by construction.
double MirroredHueOfKey(int D, int K) {
  int r = 0, g = 0, b = 0;
  if (K < D) {
    b = D, g = K;
  } else if (K <= 3 * D) {
    g = D;
    const int n = K - 2 * D;
    (n >= 0 ? r : b) = n >= 0 ? n : -n;
  } else if (K <= 5 * D) {
    r = D;
    const int n = K - 4 * D;
    (n >= 0 ? b : g) = n >= 0 ? n : -n;
  } else {
    b = D, r = 6 * D - K;
  }
  THSV hsv{};
  TColorConvert::RGBToHSV(b, g, r, hsv);
  return hsv.H;
}

constexpr int kNoKey = 1 << 20;  // above every key: an empty band

struct TBandTable {
  std::array<int, 256> Low;
  std::array<uint32_t, 256> Span;  // keys Low .. Low + Span are in the band
};

TBandTable MakeBandTable(int Source, int Tolerance) {
  const double low = static_cast<double>(static_cast<int64_t>(Source) - Tolerance);
  const double high = static_cast<double>(static_cast<int64_t>(Source) + Tolerance);
  TBandTable table;
  table.Low[0] = kNoKey;
  table.Span[0] = 0;
  for (int d = 1; d < 256; ++d) {
    // First key whose hue reaches low, first key whose hue passes high.
    auto firstKey = [d](auto below) {
      int lo = 0, hi = 6 * d;
      while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (below(MirroredHueOfKey(d, mid)))
          lo = mid + 1;
        else
          hi = mid;
      }
      return lo;
    };
    const int first = firstKey([low](double h) { return h < low; });
    const int end = firstKey([high](double h) { return h <= high; });
    table.Low[d] = first < end ? first : kNoKey;
    table.Span[d] = first < end ? static_cast<uint32_t>(end - 1 - first) : 0;
  }
  return table;
}

// The repainted colour per (maximum, chroma), filled on first use: a pass
// meets only a fraction of the 32,640 pairs, and small images few of them.
class TRepaintTable {
 public:
  explicit TRepaintTable(int Target) : target_(Target), packed_(256 * 256, kUnset) {}

  uint32_t Get(int Max, int D) {
    uint32_t& entry = packed_[Max * 256 + D];
    if (entry == kUnset) [[unlikely]]
      entry = Compute(Max, D);
    return entry;
  }

 private:
  static constexpr uint32_t kUnset = 0xFFFFFFFFu;  // a packed colour uses 24 bits

  // From the same S and V the conversion gives every pixel of that pair.
  uint32_t Compute(int Max, int D) const {
    THSV hsv{};
    TColorConvert::RGBToHSV(Max, Max - D, Max - D, hsv);
    TRGB out{};
    TColorConvert::HSVToRGB(out, target_, hsv.S, hsv.V);
    return out.B | (static_cast<uint32_t>(out.G) << 8) | (static_cast<uint32_t>(out.R) << 16);
  }

  int target_;
  std::vector<uint32_t> packed_;
};

}  // namespace

void RecolourPass(const TBitmap& Before, TBitmap& After, const TStringList& Colors, int Source, int Tolerance,
                  int Target) {
  // Assign only reads its source.
  After.Assign(const_cast<TBitmap*>(&Before));
  const int width = After.Width();
  const int height = After.Height();
  if (width <= 0 || height <= 0) return;  // no pixel to read, so no conversion either
  After.SetPixelFormat(pf24bit);

  const TProtectedColors protectedColors(Colors);
  const TBandTable band = MakeBandTable(Source, Tolerance);
  TRepaintTable repaint(Target);
  const bool anyProtected = protectedColors.Any();

  // One sweep does all three steps: a protected pixel is simply not
  // repainted, since its 24-bit value is the colour the source reports there.
  for (int y = 0; y < height; ++y) {
    uint8_t* pixel = After.ScanLine(y);
    for (int x = 0; x < width; ++x, pixel += 3) {
      const int b = pixel[0], g = pixel[1], r = pixel[2];
      const int mx = std::max(std::max(r, g), b);
      const int d = mx - std::min(std::min(r, g), b);
      const int key = HueKey(r, g, b, mx, d);
      if (static_cast<uint32_t>(key - band.Low[d]) > band.Span[d]) continue;
      if (anyProtected && protectedColors.Contains(RGB(r, g, b))) continue;
      const uint32_t out = repaint.Get(mx, d);
      pixel[0] = static_cast<uint8_t>(out);
      pixel[1] = static_cast<uint8_t>(out >> 8);
      pixel[2] = static_cast<uint8_t>(out >> 16);
    }
  }
}
