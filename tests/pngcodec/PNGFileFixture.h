// Helpers of the PNG writer tests: source bitmaps made to order, a save to
// memory, and a plain chunk walker over the written bytes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "PixPNGWriteStream.h"

namespace fixture {

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  bool crcOk = false;
};

inline uint32_t BE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Every chunk after the signature, in file order; stops at a frame that
// runs past the end.
inline std::vector<Chunk> ChunksOf(const std::vector<uint8_t>& file) {
  std::vector<Chunk> out;
  size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const uint32_t length = BE32(&file[pos]);
    if (pos + 12 + length > file.size()) break;
    Chunk c;
    c.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    c.data.assign(file.begin() + pos + 8, file.begin() + pos + 8 + length);
    c.crcOk = crc32(0, &file[pos + 4], length + 4) == BE32(&file[pos + 8 + length]);
    out.push_back(std::move(c));
    pos += 12 + length;
  }
  return out;
}

inline std::string TypesOf(const std::vector<Chunk>& chunks) {
  std::string s;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT" && !s.empty() && s.compare(s.size() - 4, 4, "IDAT") == 0) continue;
    if (!s.empty()) s += ' ';
    s += c.type;
  }
  return s;
}

inline const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& type) {
  for (const Chunk& c : chunks)
    if (c.type == type) return &c;
  return nullptr;
}

inline std::vector<uint8_t> IDATPayload(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> all;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") all.insert(all.end(), c.data.begin(), c.data.end());
  return all;
}

// One framed chunk as the file must carry it.
inline std::vector<uint8_t> Framed(const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(8);
  const uint32_t n = static_cast<uint32_t>(data.size());
  out[0] = n >> 24, out[1] = n >> 16, out[2] = n >> 8, out[3] = n;
  std::memcpy(&out[4], type, 4);
  out.insert(out.end(), data.begin(), data.end());
  const uint32_t crc = crc32(0, &out[4], n + 4);
  out.insert(out.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  return out;
}

inline std::unique_ptr<TBitmap> MakeBitmap(TPixelFormat format, int width, int height) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(format);
  b->SetSize(width, height);
  return b;
}

inline HPALETTE MakePalette(const std::vector<TColor>& colors) {
  std::vector<PALETTEENTRY> entries;
  for (TColor c : colors) entries.push_back({GetRValue(c), GetGValue(c), GetBValue(c), 0});
  return CreatePaletteFromEntries(entries.data(), static_cast<int>(entries.size()));
}

// Fills every scan line with bytes that vary by row and column, in a mix of
// smooth runs and noise so that each filter has something to gain.
inline void FillPattern(TBitmap& b, uint32_t seed) {
  const int64_t rowBytes = b.RowBytes();
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.ScanLine(y);
    for (int64_t i = 0; i < rowBytes; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const uint8_t smooth = static_cast<uint8_t>(i * 3 + y * 5);
      p[i] = (i / 7 + y) % 3 == 0 ? static_cast<uint8_t>(seed >> 24) : smooth;
    }
  }
}

inline std::vector<TColor> DistinctColors(int n) {
  std::vector<TColor> colors;
  for (int i = 0; i < n; ++i) colors.push_back(RGB(static_cast<uint8_t>(i * 37 + 11), static_cast<uint8_t>(255 - i * 13),
                                                   static_cast<uint8_t>(i * 91 + 3)));
  return colors;
}

inline std::vector<uint8_t> Save(TPixPNGWriteStream& writer, TBitmap& source) {
  TMemoryStream m;
  writer.WriteBitmap(source, m);
  return std::vector<uint8_t>(m.Memory(), m.Memory() + m.Size());
}

// 2026-12-16 05:07:09 UTC.
inline void PinnedClock(uint8_t* t) {
  const uint16_t year = 2026;
  std::memcpy(t, &year, 2);
  t[2] = 12, t[3] = 16, t[4] = 5, t[5] = 7, t[6] = 9;
}

}  // namespace fixture
