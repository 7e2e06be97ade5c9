#include "PixZLIB.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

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
