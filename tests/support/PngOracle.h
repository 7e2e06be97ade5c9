// libpng as the independent oracle of what our codec reads and writes: whole
// images decoded to 8-bit RGBA (16-bit samples keep their high byte, as our
// reader does), images encoded with chosen settings, and the chunks of a file.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace png_oracle {

struct Image {
  uint32_t Width = 0;
  uint32_t Height = 0;
  int ColorType = 0;  // of the file
  int BitDepth = 0;   // of the file
  int Interlace = 0;
  std::vector<uint8_t> Rgba;  // row 0 at the top, 4 bytes a pixel
  const uint8_t* At(uint32_t X, uint32_t Y) const { return &Rgba[(static_cast<size_t>(Y) * Width + X) * 4]; }
};

struct Chunk {
  std::string Type;
  std::vector<uint8_t> Data;
};

namespace detail {

struct MemoryReader {
  const uint8_t* Data;
  size_t Size;
  size_t Pos = 0;
};

inline void ReadFn(png_structp Png, png_bytep Out, png_size_t Count) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(Png));
  if (r->Pos + Count > r->Size) png_error(Png, "read past the end");
  std::memcpy(Out, r->Data + r->Pos, Count);
  r->Pos += Count;
}

inline void WriteFn(png_structp Png, png_bytep In, png_size_t Count) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(Png));
  out->insert(out->end(), In, In + Count);
}

inline void FlushFn(png_structp) {}

[[noreturn]] inline void ErrorFn(png_structp, png_const_charp Message) { throw std::runtime_error(Message); }
inline void WarningFn(png_structp, png_const_charp) {}

inline uint32_t BE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

}  // namespace detail

// Nothing when libpng refuses the data.
inline std::optional<Image> Decode(const std::vector<uint8_t>& Bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::ErrorFn, detail::WarningFn);
  png_infop info = png_create_info_struct(png);
  detail::MemoryReader reader{Bytes.data(), Bytes.size()};
  std::optional<Image> result;
  try {
    png_set_read_fn(png, &reader, detail::ReadFn);
    // Our codec checks no CRCs; the oracle must not be stricter.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_read_info(png, info);
    Image img;
    img.Width = png_get_image_width(png, info);
    img.Height = png_get_image_height(png, info);
    img.ColorType = png_get_color_type(png, info);
    img.BitDepth = png_get_bit_depth(png, info);
    img.Interlace = png_get_interlace_type(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    img.Rgba.resize(static_cast<size_t>(img.Width) * img.Height * 4);
    std::vector<png_bytep> rows(img.Height);
    for (uint32_t y = 0; y < img.Height; ++y) rows[y] = &img.Rgba[static_cast<size_t>(y) * img.Width * 4];
    png_read_image(png, rows.data());
    result = std::move(img);
  } catch (const std::exception&) {
    result.reset();
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return result;
}

struct EncodeSettings {
  int Level = Z_DEFAULT_COMPRESSION;
  int Filters = PNG_FILTER_NONE;
  bool Interlace = false;
  bool Alpha = false;
};

// RGBA rows in, an 8-bit RGB or RGBA file out, with no ancillary chunks.
inline std::vector<uint8_t> Encode(const Image& Img, const EncodeSettings& Settings = {}) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::ErrorFn, detail::WarningFn);
  png_infop info = png_create_info_struct(png);
  try {
    png_set_write_fn(png, &out, detail::WriteFn, detail::FlushFn);
    png_set_compression_level(png, Settings.Level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, Settings.Filters);
    png_set_IHDR(png, info, Img.Width, Img.Height, 8, Settings.Alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 Settings.Interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    if (!Settings.Alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    std::vector<png_bytep> rows(Img.Height);
    for (uint32_t y = 0; y < Img.Height; ++y)
      rows[y] = const_cast<png_bytep>(&Img.Rgba[static_cast<size_t>(y) * Img.Width * 4]);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  } catch (...) {
    png_destroy_write_struct(&png, &info);
    throw;
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

// The chunks after the signature, up to IEND or the end of the data.
inline std::vector<Chunk> Chunks(const std::vector<uint8_t>& Bytes) {
  std::vector<Chunk> chunks;
  size_t pos = 8;
  while (pos + 12 <= Bytes.size()) {
    const uint32_t length = detail::BE32(&Bytes[pos]);
    if (length > Bytes.size() - pos - 12) break;
    Chunk c;
    c.Type.assign(reinterpret_cast<const char*>(&Bytes[pos + 4]), 4);
    c.Data.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                  Bytes.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length));
    pos += 12 + length;
    chunks.push_back(std::move(c));
    if (chunks.back().Type == "IEND") break;
  }
  return chunks;
}

inline const Chunk* Find(const std::vector<Chunk>& Chunks, const std::string& Type) {
  for (const auto& c : Chunks)
    if (c.Type == Type) return &c;
  return nullptr;
}

inline uint32_t BE32(const std::vector<uint8_t>& Data, size_t At = 0) { return detail::BE32(&Data[At]); }

}  // namespace png_oracle
