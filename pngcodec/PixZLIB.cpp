/*
 * Row-level PNG compression over zlib. The inflater pulls compressed bytes through FillProc,
 * inflates one row, filter byte first, into CurRow and undoes the filter against PrevRow, with
 * SSE2 loops for Paeth and Average on whole-pixel rows. The deflater takes an unfiltered row in
 * CurRow, puts the chosen filtered form with its filter byte into BestRow, and deflates it into an
 * output buffer that FlushProc drains whenever it fills and once more in Finish. Both route zlib's
 * allocations through the heap functions below; Init comes before any row and Done frees.
 */
#include "PixZLIB.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// zlib's allocations come from the program heap, like every other buffer of
// the codec; the product is checked so a huge request fails instead of wrapping.
voidpf PixZAlloc(voidpf, uInt Items, uInt Size) {
  // Example with 32-bit size_t: Items 65536 and Size 65537 exceed the limit and give Z_NULL.
  if (Size != 0 && Items > std::numeric_limits<size_t>::max() / Size) return Z_NULL;
  return std::malloc(static_cast<size_t>(Items) * Size);
}

void PixZFree(voidpf, voidpf Address) { std::free(Address); }

inline int BytesPerPixel(int32_t BitsPerPixel) {
  // Rounds up to whole bytes, at least 1: depths of 1, 2 and 4 bits give 1, 24 gives 3, 48 gives
  // 6.
  const int u = (BitsPerPixel + 7) / 8;
  return u < 1 ? 1 : u;
}

// ------------------------------------------------------------ reconstruction
// Specialised on the pixel unit so the loop-carried left neighbour stays in
// registers for the common units.

template <int U>
void UnfilterSub(uint8_t* __restrict x, int64_t n, int u) {
  // U 0 means the unit is known only at run time. The first step bytes have no left neighbour and
  // stay as they are.
  const int step = U ? U : u;
  for (int64_t i = step; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + x[i - step]);
}

void UnfilterUp(uint8_t* __restrict x, const uint8_t* __restrict prior, int64_t n) {
  for (int64_t i = 0; i < n; ++i) x[i] = static_cast<uint8_t>(x[i] + prior[i]);
}

template <int U>
void UnfilterAverage(uint8_t* __restrict x, const uint8_t* __restrict prior, int64_t n, int u) {
  const int step = U ? U : u;
  const int64_t head = step < n ? step : n;
  // The sum is taken unsigned before halving so it can reach 510: left 200 and above 100 predict
  // 150, not a truncated byte.
  for (int64_t i = 0; i < head; ++i) x[i] = static_cast<uint8_t>(x[i] + (prior[i] >> 1));
  for (int64_t i = step; i < n; ++i)
    x[i] = static_cast<uint8_t>(x[i] + ((static_cast<unsigned>(x[i - step]) + prior[i]) >> 1));
}

template <int U>
void UnfilterPaeth(uint8_t* __restrict x, const uint8_t* __restrict prior, int64_t n, int u) {
  const int step = U ? U : u;
  const int64_t head = step < n ? step : n;
  // With a and c zero the predictor is the byte above.
  for (int64_t i = 0; i < head; ++i) x[i] = static_cast<uint8_t>(x[i] + prior[i]);
  for (int64_t i = step; i < n; ++i)
    x[i] = static_cast<uint8_t>(x[i] + PaethPredictor(x[i - step], prior[i], prior[i - step]));
}

#if defined(__SSE2__)
// Pixels of 2 to 8 bytes are reconstructed one pixel at a time, all bytes of
// a pixel at once in 16-bit lanes: the chain through the left neighbour is
// then one pixel long instead of one byte. Pixels of 3 and 6 bytes are moved
// as 4 and 8: the extra lanes get a predictor of 0, so the byte they carry
// over is stored back unchanged.

template <int U>
constexpr int LoadWidth = U == 3 ? 4 : U == 6 ? 8 : U;

template <int L>
inline __m128i LoadPixel(const uint8_t* p) {
  uint64_t v = 0;
  std::memcpy(&v, p, L);
  // The L bytes sit in the low half and are widened to 16-bit lanes, so sums and differences of
  // two bytes cannot wrap.
  return _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(v)), _mm_setzero_si128());
}

template <int L>
inline void StorePixel(uint8_t* p, __m128i v) {
  // Lanes are already 0 to 255, so the saturating pack gives back the bytes exactly; only L bytes
  // are written.
  const uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(v, v)));
  std::memcpy(p, &bytes, L);
}

// Lanes here stay within plus or minus 510, so negating never wraps.
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

template <int U>
void UnfilterPaethPixels(uint8_t* __restrict x, const uint8_t* __restrict prior, int64_t n) {
  constexpr int L = LoadWidth<U>;
  const __m128i low = _mm_set1_epi16(0xFF);
  alignas(16) int16_t lanes[8] = {};
  // ownLanes marks the U lanes of the pixel itself; masking the predictor with it makes the
  // borrowed lanes add 0.
  for (int k = 0; k < U; ++k) lanes[k] = -1;
  const __m128i ownLanes = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
  // a is the left pixel and c the upper-left, both zero for the first pixel.
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  int64_t i = 0;
  // i + L <= n keeps the widened load of 3 or 6 byte pixels inside the row; the final such pixel
  // is left to the scalar loop.
  for (; i + L <= n; i += U) {
    const __m128i b = LoadPixel<L>(prior + i);
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    // With p = a + b - c: pa = |p - a| = |b - c|, pb = |p - b| = |a - c| and pc = |p - c| = |(b -
    // c) + (a - c)|.
    const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
    const __m128i least = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
    // Ties go to a, then b, then c: each later mask excludes the earlier ones, the order PNG's
    // Paeth rule sets.
    const __m128i takeA = _mm_cmpeq_epi16(pa, least);
    const __m128i takeB = _mm_andnot_si128(takeA, _mm_cmpeq_epi16(pb, least));
    const __m128i takeC = _mm_andnot_si128(_mm_or_si128(takeA, takeB), ownLanes);
    const __m128i pred =
        _mm_and_si128(_mm_or_si128(_mm_or_si128(_mm_and_si128(takeA, a), _mm_and_si128(takeB, b)),
                                   _mm_and_si128(takeC, c)),
                      ownLanes);
    // The rebuilt pixel, cut to bytes, becomes the next pixel's left neighbour, and the pixel
    // above becomes its upper-left.
    a = _mm_and_si128(_mm_add_epi16(LoadPixel<L>(x + i), pred), low);
    StorePixel<L>(x + i, a);
    c = b;
  }
  // The last pixel, where a wider move would leave the row.
  for (; i < n; ++i) {
    // Left and upper-left are the already rebuilt bytes one pixel back, or 0 in the first pixel.
    const int left = i >= U ? x[i - U] : 0, upLeft = i >= U ? prior[i - U] : 0;
    x[i] = static_cast<uint8_t>(x[i] + PaethPredictor(left, prior[i], upLeft));
  }
}

template <int U>
void UnfilterAveragePixels(uint8_t* __restrict x, const uint8_t* __restrict prior, int64_t n) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  // Called only when U divides the row, so this loop leaves no tail.
  for (int64_t i = 0; i + U <= n; i += U) {
    // Left plus above fits a 16-bit lane, so the halving matches the scalar loop.
    const __m128i avg = _mm_srli_epi16(_mm_add_epi16(a, LoadPixel<U>(prior + i)), 1);
    a = _mm_and_si128(_mm_add_epi16(LoadPixel<U>(x + i), avg), low);
    StorePixel<U>(x + i, a);
  }
}
#endif

template <int U>
void UnfilterUnit(int type, uint8_t* x, const uint8_t* prior, int64_t n, int u) {
#if defined(__SSE2__)
  // Rows of whole pixels only: every depth of 8 bits and more.
  if constexpr (U >= 2) {
    // Sub and Up have no SSE2 loop, and a row that is not a whole number of pixels also falls
    // through to the scalar loops.
    if (n % U == 0) {
      if (type == 4) {
        UnfilterPaethPixels<U>(x, prior, n);
        return;
      }
      // Bytewise averaging keeps up with the lanes for the odd pixel sizes.
      if (type == 3 && (U == 4 || U == 8)) {
        UnfilterAveragePixels<U>(x, prior, n);
        return;
      }
    }
  }
#endif
  switch (type) {
    case 1: UnfilterSub<U>(x, n, u); break;
    case 2: UnfilterUp(x, prior, n); break;
    case 3: UnfilterAverage<U>(x, prior, n, u); break;
    case 4: UnfilterPaeth<U>(x, prior, n, u); break;
    // Type 0 never reaches here, and Unfilter has already refused types above 4.
    default: break;
  }
}

// ------------------------------------------------------------------ filters
// Out receives the filtered bytes of x above prior; out[-1] is the filter byte.

void FilterSub(uint8_t* __restrict out, const uint8_t* __restrict x, int64_t n, int u) {
  // The first u bytes have no left neighbour and go out unchanged.
  const int64_t head = u < n ? u : n;
  std::memcpy(out, x, static_cast<size_t>(head));
  for (int64_t i = u; i < n; ++i) out[i] = static_cast<uint8_t>(x[i] - x[i - u]);
}

void FilterUp(uint8_t* __restrict out, const uint8_t* __restrict x, const uint8_t* __restrict prior,
              int64_t n) {
  for (int64_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(x[i] - prior[i]);
}

void FilterAverage(uint8_t* __restrict out, const uint8_t* __restrict x, const uint8_t* __restrict prior,
                   int64_t n, int u) {
  const int64_t head = u < n ? u : n;
  // Mirrors UnfilterAverage with the same unsigned sum, subtracted instead of added, so filter and
  // unfilter undo each other modulo 256.
  for (int64_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(x[i] - (prior[i] >> 1));
  for (int64_t i = u; i < n; ++i)
    out[i] = static_cast<uint8_t>(x[i] - ((static_cast<unsigned>(x[i - u]) + prior[i]) >> 1));
}

void FilterPaeth(uint8_t* __restrict out, const uint8_t* __restrict x, const uint8_t* __restrict prior,
                 int64_t n, int u) {
  const int64_t head = u < n ? u : n;
  for (int64_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(x[i] - prior[i]);
  for (int64_t i = u; i < n; ++i)
    out[i] = static_cast<uint8_t>(x[i] - PaethPredictor(x[i - u], prior[i], prior[i - u]));
}

}  // namespace

// ================================================================ inflater

int32_t TPixRowInflater::Init() {
  // A second Init releases the earlier buffer and zlib state first.
  if (InBuffer) Done();
  InBuffer = static_cast<uint8_t*>(std::malloc(PixInflaterInBufferSize));
  if (!InBuffer) return -1;
  Stream.next_in = InBuffer;
  Stream.avail_in = 0;
  Stream.zalloc = PixZAlloc;
  Stream.zfree = PixZFree;
  Stream.opaque = Z_NULL;
  InBufferSize = PixInflaterInBufferSize;
  // inflateInit expects the zlib header and checksum that PNG's image data carries.
  return inflateInit(&Stream) == Z_OK ? 0 : -1;
}

void TPixRowInflater::Done() {
  if (InBuffer) {
    std::free(InBuffer);
    InBuffer = nullptr;
    InBufferSize = 0;
  }
  // Answers an error, harmlessly, on a stream never started or already ended.
  inflateEnd(&Stream);
}

void TPixRowInflater::Reset() {
  inflateReset(&Stream);
  // Any input still buffered is dropped, so the next Read starts with a fill.
  Stream.next_in = InBuffer;
  Stream.avail_in = 0;
}

// Answers 0 when Count bytes were produced, 1 (Z_STREAM_END) when they were and the stream ended
// exactly there, and a negative value otherwise.
int32_t TPixRowInflater::Read(uint8_t* Data, int32_t Count) {
  Stream.next_out = Data;
  Stream.avail_out = Count > 0 ? static_cast<uInt>(Count) : 0;
  int32_t result = 0;
  while (Stream.avail_out > 0) {
    if (Stream.avail_in == 0) {
      // FillProc must point next_in at new input and set avail_in; a non-zero answer ends the
      // read, a positive one reported as -1.
      result = FillProc ? FillProc(*this) : -1;
      if (result != 0) return result < 0 ? result : -1;
      if (Stream.avail_in == 0) return -1;  // a fill that brought nothing
    }
    const uInt inBefore = Stream.avail_in;
    const uInt outBefore = Stream.avail_out;
    result = inflate(&Stream, Z_NO_FLUSH);
    if (result < 0) return result;
    if (result == Z_STREAM_END) {
      if (Stream.avail_out > 0) return -1;  // the stream ended short of the count
      break;
    }
    // Z_NEED_DICT and any other answer we cannot go on from.
    if (result != Z_OK) return -1;
    // Neither side moved: without this check a stuck stream would loop forever.
    if (Stream.avail_in == inBefore && Stream.avail_out == outBefore) return -1;
  }
  return result;
}

int32_t TPixRowInflater::Unfilter() {
  // Inflater rows carry the filter type at index 0, and RowLength counts that byte.
  const int type = CurRow[0];
  if (type > 4) return -1;
  uint8_t* x = CurRow + 1;
  const uint8_t* prior = PrevRow + 1;
  const int64_t n = static_cast<int64_t>(RowLength) - 1;
  if (type == 0 || n <= 0) return 0;
  const int u = BytesPerPixel(BitsPerPixel);
  // Units 1, 2, 3, 4, 6 and 8 get loops built for that step; any other unit uses the generic loops
  // with the run-time step.
  switch (u) {
    case 1: UnfilterUnit<1>(type, x, prior, n, u); break;
    case 2: UnfilterUnit<2>(type, x, prior, n, u); break;
    case 3: UnfilterUnit<3>(type, x, prior, n, u); break;
    case 4: UnfilterUnit<4>(type, x, prior, n, u); break;
    case 6: UnfilterUnit<6>(type, x, prior, n, u); break;
    case 8: UnfilterUnit<8>(type, x, prior, n, u); break;
    default: UnfilterUnit<0>(type, x, prior, n, u); break;
  }
  return 0;
}

int32_t TPixRowInflater::ReadRow() {
  // A row that ends the stream exactly is still unfiltered, since Read then answers 1.
  const int32_t r = Read(CurRow, RowLength);
  if (r < 0) return r;
  return Unfilter();
}

// ================================================================ deflater

int32_t TPixRowDeflater::Init(int32_t Level, int32_t BufferSize) {
  const int32_t size =
      BufferSize >= 1 && BufferSize <= PixDeflaterMaxBufferSize ? BufferSize : PixDeflaterDefaultBufferSize;
  if (OutBuffer) Done();
  OutBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  if (!OutBuffer) return -1;
  OutBufferSize = size;
  Stream.next_out = OutBuffer;
  Stream.avail_out = static_cast<uInt>(size);
  Stream.zalloc = PixZAlloc;
  Stream.zfree = PixZFree;
  Stream.opaque = Z_NULL;
  // Window bits 15 give the zlib wrapper PNG needs; memory level 8 and the default strategy are
  // zlib's usual settings, and Level -1 is its default compression.
  return deflateInit2(&Stream, Level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK ? 0 : -1;
}

int32_t TPixRowDeflater::Write(const uint8_t* Data, int32_t Count) {
  Stream.next_in = const_cast<Bytef*>(Data);
  Stream.avail_in = Count > 0 ? static_cast<uInt>(Count) : 0;
  while (Stream.avail_in > 0) {
    const uInt inBefore = Stream.avail_in;
    const uInt outBefore = Stream.avail_out;
    const int r = deflate(&Stream, Z_NO_FLUSH);
    if (r < 0) return r;
    if (Stream.avail_out == 0) {
      // FlushProc must take all OutBufferSize bytes, since the output pointers are reset right
      // after it answers.
      const int32_t f = FlushProc ? FlushProc(*this) : 0;
      if (f != 0) return f;
      Stream.next_out = OutBuffer;
      Stream.avail_out = static_cast<uInt>(OutBufferSize);
    } else if (Stream.avail_in == inBefore && Stream.avail_out == outBefore) {
      return Z_BUF_ERROR;  // no progress with room on both sides: never loop on it
    }
  }
  return 0;
}

int32_t TPixRowDeflater::Finish() {
  // Z_FINISH is repeated until zlib reports the stream end, draining each full buffer on the way.
  for (;;) {
    const uInt outBefore = Stream.avail_out;
    const int r = deflate(&Stream, Z_FINISH);
    if (r < 0) return -1;
    if (r == Z_STREAM_END) break;
    if (Stream.avail_out == 0) {
      const int32_t f = FlushProc ? FlushProc(*this) : 0;
      if (f != 0) return f;
      Stream.next_out = OutBuffer;
      Stream.avail_out = static_cast<uInt>(OutBufferSize);
    } else if (Stream.avail_out == outBefore) {
      return -1;
    }
  }
  int32_t result = 0;
  // The last, partial buffer is drained too; FlushProc finds its length as OutBufferSize minus
  // avail_out.
  if (Stream.avail_out < static_cast<uInt>(OutBufferSize)) result = FlushProc ? FlushProc(*this) : 0;
  // Ready for another image from the start of the buffer.
  Stream.next_out = OutBuffer;
  Stream.avail_out = static_cast<uInt>(OutBufferSize);
  // deflateReset keeps the level and window from Init, so the next image needs no new Init.
  deflateReset(&Stream);
  return result;
}

void TPixRowDeflater::Done() {
  if (OutBuffer) {
    std::free(OutBuffer);
    OutBuffer = nullptr;
    OutBufferSize = 0;
  }
  deflateEnd(&Stream);
}

int64_t TPixRowDeflater::ScoreRow(const uint8_t* Row) {
  const int64_t n = RowLength;
  // The histogram covers all RowLength bytes, the filter byte included.
  std::memset(Histogram, 0, 256 * sizeof(uint32_t));
  for (int64_t i = 0; i < n; ++i) ++Histogram[Row[i]];
  int distinct = 0;
  int64_t top1 = 0, top2 = 0, top3 = 0;
  for (int v = 0; v < 256; ++v) {
    const int64_t count = Histogram[v];
    if (count != 0) ++distinct;
    // top1 to top3 keep the three largest counts; an equal count pushes the older ones down.
    if (count >= top1) {
      top3 = top2;
      top2 = top1;
      top1 = count;
    } else if (count >= top2) {
      top3 = top2;
      top2 = count;
    } else if (count >= top3) {
      top3 = count;
    }
  }
  // -1 marks a row uniform enough to take at once: at most 8 distinct bytes, or one byte filling
  // 90 percent of the row.
  if (distinct <= 8 || top1 * 100 >= 90 * n) return -1;
  // The weights are single-precision constants evaluated at extended precision.
  const long double len = static_cast<long double>(n);
  long double score;
  // Larger scores win: fewer distinct values and a bigger share for the top counts both raise it.
  // Example at 8 bits and up: 100 bytes, 10 distinct, top three counting 60 give 100 / 1.5 / 10 x
  // 1000 + 60 / 100 x 1000, about 7266.
  if (BitsPerPixel < 8)
    score = len / 1.5f / distinct * 1500.0f + static_cast<long double>(top1 + top2) / len * 1000.0f;
  else
    score = len / 1.5f / distinct * 1000.0f + static_cast<long double>(top1 + top2 + top3) / len * 1000.0f;
  return static_cast<int64_t>(score);
}

void TPixRowDeflater::FilterRow() {
  const int u = BytesPerPixel(BitsPerPixel);
  const int64_t len = static_cast<int64_t>(RowLength) - 1;
  // Mode 0 chooses adaptively, 1 writes rows unfiltered, 2 to 5 force filter types 1 to 4, and any
  // other low byte acts as 1.
  const int mode = FilterMode & 0xFF;
  int64_t best = -1;
  if (mode <= 1 || mode > 5) {
    BestRow[0] = 0;
    // Deflater rows come without a filter byte: CurRow and PrevRow hold RowLength - 1 bytes, and
    // BestRow and TrialRow add it in front.
    std::memcpy(BestRow + 1, CurRow, static_cast<size_t>(len > 0 ? len : 0));
    if (mode != 0) return;
    best = ScoreRow(BestRow);
    // The unfiltered row is kept outright when it is already uniform or DepthBasis is 4; for
    // DepthBasis 1 or 8 its score doubles, so a filter must beat twice it.
    if (best == -1 || DepthBasis == 4) return;
    if (DepthBasis == 1 || DepthBasis == 8) best *= 2;
  }
  for (int type = 1; type <= 4; ++type) {
    // In a forced mode only the matching type runs, and its score of -1 makes it taken at once,
    // ending the loop.
    if (mode != 0 && mode != type + 1) continue;
    TrialRow[0] = static_cast<uint8_t>(type);
    uint8_t* out = TrialRow + 1;
    switch (type) {
      case 1: FilterSub(out, CurRow, len, u); break;
      case 2: FilterUp(out, CurRow, PrevRow, len); break;
      case 3: FilterAverage(out, CurRow, PrevRow, len, u); break;
      default: FilterPaeth(out, CurRow, PrevRow, len, u); break;
    }
    const int64_t s = mode == 0 ? ScoreRow(TrialRow) : -1;
    if (s == -1 || s > best) {
      // Swapping hands the winning row to BestRow and the old best buffer to the next trial, with
      // no copy.
      std::swap(BestRow, TrialRow);
      // A uniform trial row ends the search at once.
      if (s == -1) return;
      best = s;
    }
  }
}

int32_t TPixRowDeflater::WriteRow() {
  FilterRow();
  // The answer is Write's: 0, a negative zlib code, or FlushProc's non-zero answer.
  return Write(BestRow, RowLength);
}
