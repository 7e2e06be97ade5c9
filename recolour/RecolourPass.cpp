#include "RecolourPass.h"

#include <algorithm>
#include <array>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
  const int rule1 = 2 * D + R - B;                 // green largest
  const int rule2 = 4 * D + B - G;                 // red largest
  const int rule34 = G - R + (R > G ? 6 * D : 0);  // blue largest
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

  static constexpr uint32_t kUnset = 0xFFFFFFFFu;  // a packed colour uses 24 bits

  uint32_t Get(int Max, int D) {
    uint32_t& entry = packed_[Max * 256 + D];
    if (entry == kUnset) [[unlikely]]
      entry = Compute(Max, D);
    return entry;
  }

  // Indexed by Max * 256 + D; kUnset where not filled yet.
  const uint32_t* Data() const { return packed_.data(); }

 private:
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

// What one pass needs per pixel, set up once.
struct TPassTables {
  TPassTables(const TStringList& Colors, int Source, int Tolerance, int Target)
      : Protected(Colors), Band(MakeBandTable(Source, Tolerance)), Repaint(Target) {
    // Hues run from 0 to below 360, so wider bounds change nothing.
    Low = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(Source) - Tolerance, -1, 361));
    High = static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(Source) + Tolerance, -1, 361));
    WholeBounds = KeyRangesAreWholeBounds();
    for (TColor c : Protected.Colors()) {
      const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
      int mx, d;
      if (InBand(r, g, b, mx, d)) ProtectedInBand.push_back(b | (g << 8) | (r << 16));
    }
  }

  bool InBand(int R, int G, int B, int& Max, int& D) const {
    Max = std::max(std::max(R, G), B);
    D = Max - std::min(std::min(R, G), B);
    return static_cast<uint32_t>(HueKey(R, G, B, Max, D) - Band.Low[D]) <= Band.Span[D];
  }

  // The vector path tests Low * d <= 60 * key <= High * d, which is the band
  // when the conversion's hue is the exact 60 * key / d correctly rounded.
  // Checked here against the thresholds taken from the conversion.
  bool KeyRangesAreWholeBounds() const {
    for (int d = 1; d < 256; ++d) {
      const int first = Low * d <= 0 ? 0 : (Low * d + 59) / 60;
      const int last = High * d < 0 ? -1 : std::min(High * d / 60, 6 * d - 1);
      const bool empty = first > last;
      if (empty != (Band.Low[d] == kNoKey)) return false;
      if (!empty && (Band.Low[d] != first || Band.Low[d] + static_cast<int>(Band.Span[d]) != last)) return false;
    }
    return true;
  }

  const TProtectedColors Protected;
  const TBandTable Band;
  TRepaintTable Repaint;
  int Low, High;
  bool WholeBounds;
  std::vector<uint32_t> ProtectedInBand;  // blue | green << 8 | red << 16, as pixels hold them
};

// A protected pixel is simply not repainted: its 24-bit value is the colour
// the source reports there, which is what the restore would write.
void RecolourPixels(uint8_t* Pixel, int Count, TPassTables& Pass) {
  const bool checkProtected = !Pass.ProtectedInBand.empty();
  for (int x = 0; x < Count; ++x, Pixel += 3) {
    const int b = Pixel[0], g = Pixel[1], r = Pixel[2];
    int mx, d;
    if (!Pass.InBand(r, g, b, mx, d)) continue;
    if (checkProtected && Pass.Protected.Contains(RGB(r, g, b))) continue;
    const uint32_t out = Pass.Repaint.Get(mx, d);
    Pixel[0] = static_cast<uint8_t>(out);
    Pixel[1] = static_cast<uint8_t>(out >> 8);
    Pixel[2] = static_cast<uint8_t>(out >> 16);
  }
}

#if defined(__x86_64__)
// Recolours those of the eight pixels at P that InBand selects and the list
// does not protect, from their packed values Px and table indices Index.
// Stores all 24 bytes, unchanged pixels as they were: a branch per half
// costs more in mispredictions than the gather it saves.
__attribute__((target("avx2"))) inline void RepaintEight(uint8_t* P, __m256i Px, __m256i Index, __m256i InBand,
                                                         TPassTables& Pass) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi32(-1);
  if (!Pass.ProtectedInBand.empty()) {
    __m256i kept = zero;
    if (Pass.ProtectedInBand.size() <= 8) {
      for (uint32_t c : Pass.ProtectedInBand)
        kept = _mm256_or_si256(kept, _mm256_cmpeq_epi32(Px, _mm256_set1_epi32(static_cast<int>(c))));
    } else {
      alignas(32) uint32_t colours[8];
      alignas(32) int32_t keep[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(colours), Px);
      for (int lane = 0; lane < 8; ++lane) {
        const uint32_t c = colours[lane];
        keep[lane] = Pass.Protected.Contains(static_cast<TColor>(((c & 0xFF) << 16) | (c & 0xFF00) | (c >> 16))) ? -1 : 0;
      }
      kept = _mm256_load_si256(reinterpret_cast<const __m256i*>(keep));
    }
    InBand = _mm256_andnot_si256(kept, InBand);
  }

  const int* table = reinterpret_cast<const int*>(Pass.Repaint.Data());
  __m256i out = _mm256_mask_i32gather_epi32(Px, table, Index, InBand, 4);
  const __m256i unset = _mm256_and_si256(_mm256_cmpeq_epi32(out, ones), InBand);
  if (!_mm256_testz_si256(unset, unset)) [[unlikely]] {
    alignas(32) int32_t indices[8], missing[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(indices), Index);
    _mm256_store_si256(reinterpret_cast<__m256i*>(missing), unset);
    for (int lane = 0; lane < 8; ++lane)
      if (missing[lane]) Pass.Repaint.Get(indices[lane] >> 8, indices[lane] & 0xFF);
    out = _mm256_mask_i32gather_epi32(Px, table, Index, InBand, 4);
  }

  // Back to 12 bytes a half. The lower half's 16-byte store is covered by
  // the upper half's; the upper one stores exactly its 12, so later loads
  // never straddle a store.
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(out, pack);
  const __m128i upper = _mm256_extracti128_si256(packed, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(P), _mm256_castsi256_si128(packed));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(P + 12), upper);
  _mm_storeu_si32(P + 20, _mm_srli_si128(upper, 8));
}

// Pixels 0-3 in the lower half, 4-7 in the upper.
__attribute__((target("avx2"))) inline __m256i LoadEight(const uint8_t* P) {
  return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 12)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(P)));
}

// Which HueKey rule each lane follows.
struct TRuleMasks {
  __m256i GreenLargest, RedLargest, RedAboveGreen;
};

__attribute__((target("avx2"))) inline __m256i ByRule(const TRuleMasks& M, __m256i Rule1, __m256i Rule2,
                                                      __m256i Rule3, __m256i Rule4) {
  const __m256i blueLargest = _mm256_blendv_epi8(Rule4, Rule3, M.RedAboveGreen);
  return _mm256_blendv_epi8(_mm256_blendv_epi8(blueLargest, Rule2, M.RedLargest), Rule1, M.GreenLargest);
}

// Sixteen pixels at a time, the band test in 16-bit lanes; answers how many
// pixels of the row it did, the rest being left to RecolourPixels.
//
// For a key off * d + num (off 0, 2, 4 or 6 by the largest component, num
// from -d to d) the test Low * d <= 60 * key <= High * d reads
// (Low - 60 off) * d <= 60 num <= (High - 60 off) * d; clamping the factors
// to -61 .. 61 keeps every answer, since |60 num| <= 60 d, and keeps the
// products inside 16 bits.
__attribute__((target("avx2"))) int RecolourPixelsAvx2(uint8_t* Row, int Width, TPassTables& Pass) {
  // Each quarter of a block reads 16 bytes for its 12, so a block of 48
  // bytes needs 4 more inside the row.
  const int blocks = Width >= 18 ? (Width - 18) / 16 + 1 : 0;

  auto factor = [](int bound, int off) { return static_cast<int16_t>(std::clamp(bound - 60 * off, -61, 61)); };
  const __m256i low1 = _mm256_set1_epi16(factor(Pass.Low, 2)), high1 = _mm256_set1_epi16(factor(Pass.High, 2));
  const __m256i low2 = _mm256_set1_epi16(factor(Pass.Low, 4)), high2 = _mm256_set1_epi16(factor(Pass.High, 4));
  const __m256i low3 = _mm256_set1_epi16(factor(Pass.Low, 6)), high3 = _mm256_set1_epi16(factor(Pass.High, 6));
  const __m256i low4 = _mm256_set1_epi16(factor(Pass.Low, 0)), high4 = _mm256_set1_epi16(factor(Pass.High, 0));
  // Per 128-bit half of 4 pixels: blue and green as words, red as words.
  const __m256i toBlueGreen = _mm256_setr_epi8(0, -1, 3, -1, 6, -1, 9, -1, 1, -1, 4, -1, 7, -1, 10, -1,  //
                                               0, -1, 3, -1, 6, -1, 9, -1, 1, -1, 4, -1, 7, -1, 10, -1);
  const __m256i toRed = _mm256_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                         2, -1, 5, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i expand = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i sixty = _mm256_set1_epi16(60);
  const __m256i zero = _mm256_setzero_si256();

  for (int i = 0; i < blocks; ++i) {
    uint8_t* p = Row + 48 * static_cast<size_t>(i);
    const __m256i rawA = LoadEight(p), rawB = LoadEight(p + 24);
    const __m256i bgA = _mm256_shuffle_epi8(rawA, toBlueGreen), bgB = _mm256_shuffle_epi8(rawB, toBlueGreen);
    // Word lanes: lower half A0-3 B0-3, upper half A4-7 B4-7.
    const __m256i b = _mm256_unpacklo_epi64(bgA, bgB);
    const __m256i g = _mm256_unpackhi_epi64(bgA, bgB);
    const __m256i r = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(rawA, toRed), _mm256_shuffle_epi8(rawB, toRed));

    const __m256i mx = _mm256_max_epi16(_mm256_max_epi16(r, g), b);
    const __m256i d = _mm256_sub_epi16(mx, _mm256_min_epi16(_mm256_min_epi16(r, g), b));
    const __m256i greenLargest = _mm256_cmpeq_epi16(g, mx);
    const __m256i redLargest = _mm256_cmpeq_epi16(r, mx);
    const __m256i redAboveGreen = _mm256_cmpgt_epi16(r, g);

    const TRuleMasks masks{greenLargest, redLargest, redAboveGreen};
    const __m256i greenMinusRed = _mm256_sub_epi16(g, r);
    const __m256i num = ByRule(masks, _mm256_sub_epi16(r, b), _mm256_sub_epi16(b, g), greenMinusRed, greenMinusRed);
    const __m256i num60 = _mm256_mullo_epi16(num, sixty);
    const __m256i lowBound = _mm256_mullo_epi16(ByRule(masks, low1, low2, low3, low4), d);
    const __m256i highBound = _mm256_mullo_epi16(ByRule(masks, high1, high2, high3, high4), d);
    const __m256i outside =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi16(lowBound, num60), _mm256_cmpgt_epi16(num60, highBound)),
                        _mm256_cmpeq_epi16(d, zero));
    if (_mm256_testc_si256(outside, _mm256_set1_epi32(-1))) continue;

    const __m256i inBand = _mm256_xor_si256(outside, _mm256_set1_epi32(-1));
    const __m256i index = _mm256_or_si256(_mm256_slli_epi16(mx, 8), d);
    const __m256i inBandA = _mm256_unpacklo_epi16(inBand, inBand);
    const __m256i inBandB = _mm256_unpackhi_epi16(inBand, inBand);
    RepaintEight(p, _mm256_shuffle_epi8(rawA, expand), _mm256_unpacklo_epi16(index, zero), inBandA, Pass);
    RepaintEight(p + 24, _mm256_shuffle_epi8(rawB, expand), _mm256_unpackhi_epi16(index, zero), inBandB, Pass);
  }
  return 16 * blocks;
}
#endif

}  // namespace

void RecolourPass(const TBitmap& Before, TBitmap& After, const TStringList& Colors, int Source, int Tolerance,
                  int Target) {
  // Assign only reads its source.
  After.Assign(const_cast<TBitmap*>(&Before));
  const int width = After.Width();
  const int height = After.Height();
  if (width <= 0 || height <= 0) return;  // no pixel to read, so no conversion either
  After.SetPixelFormat(pf24bit);

  TPassTables pass(Colors, Source, Tolerance, Target);
#if defined(__x86_64__)
  const bool vector = pass.WholeBounds && __builtin_cpu_supports("avx2");
#else
  const bool vector = false;
#endif
  for (int y = 0; y < height; ++y) {
    uint8_t* row = After.ScanLine(y);
    int done = 0;
#if defined(__x86_64__)
    if (vector) done = RecolourPixelsAvx2(row, width, pass);
#endif
    RecolourPixels(row + 3 * static_cast<size_t>(done), width - done, pass);
  }
}
