// Streams for the codec's tests: one that is not a memory stream (so the
// buffered paths run) and records every read, write and seek it is asked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Classes.h"
#include "Graphics.h"

class TRecordingStream : public TStream {
 public:
  TRecordingStream() = default;
  explicit TRecordingStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}

  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, static_cast<int64_t>(data.size()) - pos));
    if (n > 0) std::memcpy(Buffer, data.data() + pos, static_cast<size_t>(n));
    pos += n;
    reads.push_back(Count);
    return n;
  }
  int64_t Write(const void* Buffer, int64_t Count) override {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    if (pos + Count > static_cast<int64_t>(data.size())) data.resize(static_cast<size_t>(pos + Count));
    std::copy(p, p + Count, data.begin() + pos);
    pos += Count;
    writes.push_back(Count);
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Origin == soBeginning) pos = Offset;
    if (Origin == soCurrent) pos += Offset;
    if (Origin == soEnd) pos = static_cast<int64_t>(data.size()) + Offset;
    return pos;
  }
  void SetSize(int64_t NewSize) override { data.resize(static_cast<size_t>(NewSize)); }

  std::vector<uint8_t> data;
  int64_t pos = 0;
  std::vector<int64_t> reads;
  std::vector<int64_t> writes;
};

// Byte i is i mod 251, so any misplaced byte shows.
inline std::vector<uint8_t> PatternBytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i % 251);
  return v;
}

// A graphic loaded from bytes, and a graphic's save as bytes, through memory.
inline void LoadBytes(TGraphic& Graphic, const std::vector<uint8_t>& Bytes) {
  TMemoryStream s;
  s.Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  s.SetPosition(0);
  Graphic.LoadFromStream(s);
}

inline std::vector<uint8_t> SaveBytes(TGraphic& Graphic) {
  TMemoryStream s;
  Graphic.SaveToStream(s);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size());
}
