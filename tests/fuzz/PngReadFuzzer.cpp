// Feeds arbitrary bytes to the PNG reader: a full load from memory with every
// option that changes the decoding path on, then a header-only read through
// the buffered path. Any crash, leak, hang or sanitizer report is a finding.
#include <cstdint>
#include <cstring>

#include "Classes.h"
#include "Graphics.h"
#include "PixInterlace.h"
#include "PixPNGReadStream.h"
#include "PixZLIB.h"

namespace {

// A stream that is not a memory stream, so the reader's own buffer is used.
class TBytesStream : public TStream {
 public:
  TBytesStream(const uint8_t* data, size_t size) : data_(data), size_(static_cast<int64_t>(size)) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = Count < size_ - pos_ ? Count : size_ - pos_;
    if (n <= 0) return 0;
    std::memcpy(Buffer, data_ + pos_, static_cast<size_t>(n));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    pos_ = Origin == soBeginning ? Offset : Origin == soCurrent ? pos_ + Offset : size_ + Offset;
    return pos_;
  }
  void SetSize(int64_t) override {}

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
};

uint32_t BE32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

// Inputs whose load would only measure the machine are passed over, judged
// by what the reader itself would spend. Image data beyond what the input
// could inflate to it refuses before allocating anything, so such a header
// costs nothing and is fuzzed like any other. Otherwise it inflates and
// places up to the declared bytes, pays for every row, and fills a palette
// image's alpha a pixel at a time; the budget keeps one input well under a
// second.
bool TooCostly(const uint8_t* data, size_t size) {
  constexpr int64_t budget = int64_t{48} << 20, rowCharge = 64, alphaPixelCharge = 2;
  for (size_t i = 0; i + 17 <= size; ++i) {
    if (std::memcmp(data + i, "IHDR", 4) != 0) continue;
    const uint8_t* p = data + i + 4;
    const int64_t w = BE32(p), h = BE32(p + 4);
    const int depth = p[8], colorType = p[9] & 7, method = p[12] == 1 ? 1 : 0;
    const int samples = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    const int64_t declared = ImageDataBytes(method, w, h, depth * samples);
    if (declared > MaxInflatedBytes(static_cast<int64_t>(size))) continue;
    int64_t rows = 0;
    for (int pass = 0; pass < PassCount(method); ++pass)
      if (!PassEmpty(PassGeometry(method, pass), w, h)) rows += PassRows(PassGeometry(method, pass), h);
    const int64_t alphaPixels = colorType == 3 ? w * h : 0;
    if (declared + rows * rowCharge + alphaPixels * alphaPixelCharge > budget) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (TooCostly(data, size)) return 0;
  uint8_t time[7];
  uint32_t chromaticity[8];
  uint8_t gif[4];
  {
    TMemoryStream m;
    if (size) m.WriteBuffer(data, static_cast<int64_t>(size));
    m.SetPosition(0);
    TBitmap bitmap, alpha;
    TPixPNGReadStream reader;
    reader.AlphaBitmap = &alpha;
    reader.TimeRecord = time;
    reader.ChromaticityRecord = chromaticity;
    reader.GifExtensionRecord = gif;
    reader.SBITTo16Bit = true;
    reader.Key = "k";
    reader.OnDecodeRow = [](TObject*, uint8_t* row, int32_t count, int32_t, const std::string&) {
      for (int32_t i = 0; i < count; ++i) row[i] ^= 0x5A;
    };
    try {
      reader.ReadBitmap(&bitmap, m, 0);
      // A full read that succeeds has decoded its image data into a bitmap
      // that holds pixels.
      if (!(reader.ChunkFlags & TPixPNGReadStream::cfImageDone)) __builtin_trap();
      if (bitmap.Width() == 0 || bitmap.Height() == 0) __builtin_trap();
      // A grid of at most 64 x 64 pixels, so the walk costs nothing beside the load.
      const int stepY = bitmap.Height() / 64 + 1, stepX = bitmap.Width() / 64 + 1;
      for (int y = 0; y < bitmap.Height(); y += stepY)
        for (int x = 0; x < bitmap.Width(); x += stepX) (void)bitmap.PixelColor(x, y);
    } catch (const Exception&) {
    }
  }
  {
    TBytesStream s(data, size);
    TPixPNGReadStream reader;
    reader.TimeRecord = time;
    try {
      reader.ReadBitmap(nullptr, s, 0);
    } catch (const Exception&) {
    }
  }
  return 0;
}
