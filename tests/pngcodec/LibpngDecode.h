// libpng as the independent oracle: decodes a whole file to 8-bit RGBA (the
// alpha from an alpha channel or tRNS), keeps the chunks it understood and
// records every warning, so a test can insist that a file is read without
// complaint.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct LibpngImage {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a pixel, rows top down
  int paletteEntries = 0;     // of PLTE; 0 without
  bool gamma = false, chromaticity = false, background = false;
  png_color_16 backgroundColor{};  // as stored: an index, a grey or an RGB sample
  std::vector<std::pair<std::string, std::string>> texts;  // keyword, text

  const uint8_t* Pixel(uint32_t x, uint32_t y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

namespace libpng_detail {

struct Source {
  const std::vector<uint8_t>* data;
  size_t pos;
  LibpngImage* image;
};

inline void Error(png_structp png, png_const_charp message) {
  static_cast<Source*>(png_get_error_ptr(png))->image->error = message;
  png_longjmp(png, 1);
}

inline void Warning(png_structp png, png_const_charp message) {
  static_cast<Source*>(png_get_error_ptr(png))->image->warnings.emplace_back(message);
}

inline void ReadData(png_structp png, png_bytep out, png_size_t length) {
  auto* s = static_cast<Source*>(png_get_io_ptr(png));
  if (s->pos + length > s->data->size()) png_error(png, "read past the end of the file");
  std::memcpy(out, s->data->data() + s->pos, length);
  s->pos += length;
}

// A read struct whose errors and warnings land in the image of Source.
inline png_structp CreateReader(Source& source) {
  return png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, Error, Warning);
}

inline void TakeHeader(png_structp png, png_infop info, LibpngImage& image) {
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bitDepth = png_get_bit_depth(png, info);
  image.colorType = png_get_color_type(png, info);
  image.interlace = png_get_interlace_type(png, info);
}

}  // namespace libpng_detail

inline LibpngImage DecodeWithLibpng(const std::vector<uint8_t>& file) {
  LibpngImage image;
  libpng_detail::Source source{&file, 0, &image};
  png_structp png = libpng_detail::CreateReader(source);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    image.ok = false;
    return image;
  }
  png_set_read_fn(png, &source, libpng_detail::ReadData);
  png_read_info(png, info);
  libpng_detail::TakeHeader(png, info, image);
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  image.rgba.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
  rows.resize(image.height);
  for (uint32_t y = 0; y < image.height; ++y) rows[y] = &image.rgba[static_cast<size_t>(y) * image.width * 4];
  png_read_image(png, rows.data());
  png_read_end(png, info);
  png_colorp palette = nullptr;
  if (png_get_PLTE(png, info, &palette, &image.paletteEntries) == 0) image.paletteEntries = 0;
  image.gamma = png_get_valid(png, info, PNG_INFO_gAMA) != 0;
  image.chromaticity = png_get_valid(png, info, PNG_INFO_cHRM) != 0;
  png_color_16p background = nullptr;
  image.background = png_get_bKGD(png, info, &background) != 0;
  if (image.background) image.backgroundColor = *background;
  png_textp text = nullptr;
  const int texts = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < texts; ++i) image.texts.emplace_back(text[i].key, text[i].text);
  png_destroy_read_struct(&png, &info, nullptr);
  image.ok = true;
  return image;
}

// Reads a file with libpng row by row as the file stores its samples, with
// the size limits raised to what the format allows, so images too large to
// expand in memory can still be checked; OnRow sees each row of the image
// (the last pass of an interlaced one). Pixels are not collected.
inline LibpngImage ReadRowsWithLibpng(const std::vector<uint8_t>& file,
                                      const std::function<void(uint32_t y, const uint8_t* row)>& OnRow) {
  LibpngImage image;
  libpng_detail::Source source{&file, 0, &image};
  png_structp png = libpng_detail::CreateReader(source);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    image.ok = false;
    return image;
  }
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_read_fn(png, &source, libpng_detail::ReadData);
  png_read_info(png, info);
  libpng_detail::TakeHeader(png, info, image);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  row.resize(png_get_rowbytes(png, info));
  for (int pass = 0; pass < passes; ++pass)
    for (uint32_t y = 0; y < image.height; ++y) {
      png_read_row(png, row.data(), nullptr);
      if (pass == passes - 1) OnRow(y, row.data());
    }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  image.ok = true;
  return image;
}
