// Helpers of the PNG reader tests: datastreams built chunk by chunk, a load
// through the reader with the owner's settings, and libpng as the oracle.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "PixPNGReadStream.h"
#include "TestStreams.h"

namespace pngtest {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes Signature() { return Bytes{137, 80, 78, 71, 13, 10, 26, 10}; }

// Length, type, data and a correct CRC.
inline Bytes Chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  Put32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  // zlib answers 0 for no buffer, so an empty chunk must not pass one.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  Put32(out, static_cast<uint32_t>(crc));
  return out;
}

inline Bytes IHDRData(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0, int compression = 0,
                      int filter = 0) {
  Bytes d;
  Put32(d, w);
  Put32(d, h);
  d.push_back(static_cast<uint8_t>(depth));
  d.push_back(static_cast<uint8_t>(colorType));
  d.push_back(static_cast<uint8_t>(compression));
  d.push_back(static_cast<uint8_t>(filter));
  d.push_back(static_cast<uint8_t>(interlace));
  return d;
}
inline Bytes IHDR(uint32_t w, uint32_t h, int depth, int colorType, int interlace = 0) {
  return Chunk("IHDR", IHDRData(w, h, depth, colorType, interlace));
}
inline Bytes IEND() { return Chunk("IEND", {}); }

inline Bytes Compress(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), raw.size(), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  return out;
}

// Rows given without their filter-type byte, each stored with filter None.
inline Bytes PlainImageData(const std::vector<Bytes>& rows) {
  Bytes raw;
  for (const Bytes& r : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  return Compress(raw);
}

// IDAT chunks of the given sizes over Data; the last takes the rest.
inline Bytes SplitIDAT(const Bytes& data, const std::vector<size_t>& sizes) {
  Bytes out;
  size_t pos = 0;
  for (size_t s : sizes) {
    const size_t n = std::min(s, data.size() - pos);
    const Bytes part(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
    const Bytes c = Chunk("IDAT", part);
    out.insert(out.end(), c.begin(), c.end());
    pos += n;
  }
  const Bytes c = Chunk("IDAT", Bytes(data.begin() + static_cast<long>(pos), data.end()));
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A corrupt fixture is a sound file plus a byte patch: the old byte is checked
// first, so a drifting fixture fails loudly.
inline void Patch(Bytes& file, size_t offset, uint8_t expected, uint8_t value) {
  if (offset >= file.size() || file[offset] != expected) throw std::logic_error("fixture drifted");
  file[offset] = value;
}

// --------------------------------------------------------------- loading

struct LoadOptions {
  bool headerOnly = false;
  bool offerAlpha = true;
  bool sbitTo16Bit = false;
  bool checkMacBinary = true;
  bool buffered = false;  // a stream that is not a memory stream
  std::string key;
  TPixGetKeyEvent onGetKey;
  TPixRowEvent onDecodeRow;
  TProgressEvent onProgress;
};

struct Loaded {
  std::string error;  // the message of what the load raised; empty when it did not
  std::unique_ptr<TBitmap> bitmap = std::make_unique<TBitmap>();
  std::unique_ptr<TBitmap> alpha = std::make_unique<TBitmap>();
  std::unique_ptr<TPixPNGReadStream> reader = std::make_unique<TPixPNGReadStream>();
  uint8_t time[7] = {1, 1, 1, 1, 1, 1, 1};
  uint32_t chromaticity[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  uint8_t gif[4] = {1, 1, 1, 1};
  int64_t positionAfter = 0;
  bool ok() const { return error.empty(); }
};

inline std::unique_ptr<Loaded> Load(const Bytes& file, const LoadOptions& o = {}) {
  auto r = std::make_unique<Loaded>();
  TPixPNGReadStream& reader = *r->reader;
  reader.OnDecodeRow = o.onDecodeRow;
  reader.OnGetKey = o.onGetKey;
  reader.Key = o.key;
  reader.CheckMacBinary = o.checkMacBinary;
  reader.SBITTo16Bit = o.sbitTo16Bit;
  reader.TimeRecord = r->time;
  reader.ChromaticityRecord = r->chromaticity;
  reader.GifExtensionRecord = r->gif;
  if (o.offerAlpha) reader.AlphaBitmap = r->alpha.get();
  r->bitmap->OnProgress = o.onProgress;
  TMemoryStream memory;
  TRecordingStream recording(file);
  if (!file.empty()) memory.WriteBuffer(file.data(), static_cast<int64_t>(file.size()));
  memory.SetPosition(0);
  TStream& stream = o.buffered ? static_cast<TStream&>(recording) : memory;
  try {
    reader.ReadBitmap(o.headerOnly ? nullptr : r->bitmap.get(), stream, 0);
  } catch (const Exception& e) {
    r->error = e.Message();
  }
  r->positionAfter = stream.Position();
  return r;
}

// ------------------------------------------------------------- comparing

// One image as colours and alphas, row by row.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> rgba;  // r | g << 8 | b << 16 | a << 24
  bool operator==(const Pixels&) const = default;
};

// Our load as pixels: the colour through the bitmap's palette, the alpha from
// the alpha bitmap when the load made one, else opaque.
inline Pixels FromLoad(const Loaded& l, bool withAlpha) {
  Pixels p;
  p.width = l.bitmap->Width();
  p.height = l.bitmap->Height();
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      uint32_t a = 255;
      if (withAlpha) a = 255u - l.alpha->ScanLine(y)[x];
      p.rgba.push_back((static_cast<uint32_t>(l.bitmap->PixelColor(x, y)) & 0xFFFFFF) | (a << 24));
    }
  return p;
}

// libpng's decoding to 8-bit RGBA: samples of 16 bits keep their high byte,
// low depths are scaled to 8 bits, palettes expanded; CRCs are not checked.
// Alpha comes from an alpha channel or a palette's tRNS when WithAlpha is
// set, else everything is opaque.
inline Pixels LibpngDecode(const Bytes& file, bool withAlpha) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Pixels p;
  struct Source {
    const Bytes* data;
    size_t pos;
  } src{&file, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw std::runtime_error("libpng refused the file");
  }
  png_set_read_fn(png, &src, [](png_structp s, png_bytep out, png_size_t n) {
    auto* in = static_cast<Source*>(png_get_io_ptr(s));
    if (in->pos + n > in->data->size()) png_error(s, "short");
    std::memcpy(out, in->data->data() + in->pos, n);
    in->pos += n;
  });
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_read_info(png, info);
  const int colorType = png_get_color_type(png, info);
  png_set_strip_16(png);
  png_set_packing(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS)) {
    if (withAlpha) png_set_tRNS_to_alpha(png);
  }
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // a no-op where alpha is already there
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  p.width = static_cast<int>(png_get_image_width(png, info));
  p.height = static_cast<int>(png_get_image_height(png, info));
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<uint8_t> image(rowBytes * static_cast<size_t>(p.height));
  std::vector<png_bytep> rows(static_cast<size_t>(p.height));
  for (int y = 0; y < p.height; ++y) rows[static_cast<size_t>(y)] = image.data() + rowBytes * static_cast<size_t>(y);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* q = rows[static_cast<size_t>(y)] + 4 * x;
      const uint32_t a = withAlpha ? q[3] : 255u;
      p.rgba.push_back(q[0] | (q[1] << 8) | (q[2] << 16) | (a << 24));
    }
  return p;
}

// Writes an image with libpng: rows are the PNG's own sample bytes.
inline Bytes LibpngEncode(int w, int h, int depth, int colorType, bool interlace, const std::vector<Bytes>& rows,
                          const std::vector<png_color>& palette = {}, int compression = 6, int filters = -1) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng could not write");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp s, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(s));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, colorType,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_set_compression_level(png, compression);
  if (filters >= 0) png_set_filter(png, 0, filters);
  png_write_info(png, info);
  std::vector<png_bytep> ptrs;
  for (const Bytes& r : rows) ptrs.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, ptrs.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace pngtest
