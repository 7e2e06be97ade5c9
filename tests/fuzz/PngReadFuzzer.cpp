// Feeds arbitrary bytes to the PNG reader: a full load from memory with every
// option that changes the decoding path on, then a header-only read through
// the buffered path. Any crash, leak, hang or sanitizer report is a finding.
#include <cstdint>
#include <cstring>

#include "Classes.h"
#include "Graphics.h"
#include "PixPNGReadStream.h"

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

// Images the bitmap may legitimately allocate but that would only measure the
// machine's memory: any IHDR-like field above 2^22 pixels is passed over.
bool DeclaresHugeImage(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 12 <= size; ++i) {
    if (std::memcmp(data + i, "IHDR", 4) != 0) continue;
    const uint8_t* p = data + i + 4;
    const uint64_t w = (uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    const uint64_t h = (uint64_t{p[4]} << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
    if (w * h > (uint64_t{1} << 22) || w > (1 << 20) || h > (1 << 20)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (DeclaresHugeImage(data, size)) return 0;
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
      for (int y = 0; y < bitmap.Height(); y += 7)
        for (int x = 0; x < bitmap.Width(); x += 7) (void)bitmap.PixelColor(x, y);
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
