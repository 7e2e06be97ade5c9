#include "PixZLIB.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// zlib's allocations come from the program heap, like every other buffer of
// the codec; the product is checked so a huge request fails instead of wrapping.
voidpf PixZAlloc(voidpf, uInt Items, uInt Size) {
  if (Size != 0 && Items > std::numeric_limits<size_t>::max() / Size) return Z_NULL;
  return std::malloc(static_cast<size_t>(Items) * Size);
}

void PixZFree(voidpf, voidpf Address) { std::free(Address); }

inline int BytesPerPixel(int32_t BitsPerPixel) {
  const int u = (BitsPerPixel + 7) / 8;
  return u < 1 ? 1 : u;
}

// ------------------------------------------------------------ reconstruction
// Specialised on the pixel unit so the loop-carried left neighbour stays in
// registers for the common units.

template <int U>
void UnfilterSub(uint8_t* __restrict x, int64_t n, int u) {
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

template <int U>
void UnfilterUnit(int type, uint8_t* x, const uint8_t* prior, int64_t n, int u) {
  switch (type) {
    case 1: UnfilterSub<U>(x, n, u); break;
    case 2: UnfilterUp(x, prior, n); break;
    case 3: UnfilterAverage<U>(x, prior, n, u); break;
    case 4: UnfilterPaeth<U>(x, prior, n, u); break;
    default: break;
  }
}

// ------------------------------------------------------------------ filters
// Out receives the filtered bytes of x above prior; out[-1] is the filter byte.

void FilterSub(uint8_t* __restrict out, const uint8_t* __restrict x, int64_t n, int u) {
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
  if (InBuffer) Done();
  InBuffer = static_cast<uint8_t*>(std::malloc(PixInflaterInBufferSize));
  if (!InBuffer) return -1;
  Stream.next_in = InBuffer;
  Stream.avail_in = 0;
  Stream.zalloc = PixZAlloc;
  Stream.zfree = PixZFree;
  Stream.opaque = Z_NULL;
  InBufferSize = PixInflaterInBufferSize;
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
  Stream.next_in = InBuffer;
  Stream.avail_in = 0;
}

int32_t TPixRowInflater::Read(uint8_t* Data, int32_t Count) {
  Stream.next_out = Data;
  Stream.avail_out = Count > 0 ? static_cast<uInt>(Count) : 0;
  int32_t result = 0;
  while (Stream.avail_out > 0) {
    if (Stream.avail_in == 0) {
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
    if (Stream.avail_in == inBefore && Stream.avail_out == outBefore) return -1;
  }
  return result;
}

int32_t TPixRowInflater::Unfilter() {
  const int type = CurRow[0];
  if (type > 4) return -1;
  uint8_t* x = CurRow + 1;
  const uint8_t* prior = PrevRow + 1;
  const int64_t n = static_cast<int64_t>(RowLength) - 1;
  if (type == 0 || n <= 0) return 0;
  const int u = BytesPerPixel(BitsPerPixel);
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
  if (Stream.avail_out < static_cast<uInt>(OutBufferSize)) result = FlushProc ? FlushProc(*this) : 0;
  // Ready for another image from the start of the buffer.
  Stream.next_out = OutBuffer;
  Stream.avail_out = static_cast<uInt>(OutBufferSize);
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
  std::memset(Histogram, 0, 256 * sizeof(uint32_t));
  for (int64_t i = 0; i < n; ++i) ++Histogram[Row[i]];
  int distinct = 0;
  int64_t top1 = 0, top2 = 0, top3 = 0;
  for (int v = 0; v < 256; ++v) {
    const int64_t count = Histogram[v];
    if (count != 0) ++distinct;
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
  if (distinct <= 8 || top1 * 100 >= 90 * n) return -1;
  // The weights are single-precision constants evaluated at extended precision.
  const long double len = static_cast<long double>(n);
  long double score;
  if (BitsPerPixel < 8)
    score = len / 1.5f / distinct * 1500.0f + static_cast<long double>(top1 + top2) / len * 1000.0f;
  else
    score = len / 1.5f / distinct * 1000.0f + static_cast<long double>(top1 + top2 + top3) / len * 1000.0f;
  return static_cast<int64_t>(score);
}

void TPixRowDeflater::FilterRow() {
  const int u = BytesPerPixel(BitsPerPixel);
  const int64_t len = static_cast<int64_t>(RowLength) - 1;
  const int mode = FilterMode & 0xFF;
  int64_t best = -1;
  if (mode <= 1 || mode > 5) {
    BestRow[0] = 0;
    std::memcpy(BestRow + 1, CurRow, static_cast<size_t>(len > 0 ? len : 0));
    if (mode != 0) return;
    best = ScoreRow(BestRow);
    if (best == -1 || DepthBasis == 4) return;
    if (DepthBasis == 1 || DepthBasis == 8) best *= 2;
  }
  for (int type = 1; type <= 4; ++type) {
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
      std::swap(BestRow, TrialRow);
      if (s == -1) return;
      best = s;
    }
  }
}

int32_t TPixRowDeflater::WriteRow() {
  FilterRow();
  return Write(BestRow, RowLength);
}
