// libpng as the independent oracle: decodes a whole file to 8-bit RGBA and
// records every warning, so a test can insist that a file is read without
// complaint.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct LibpngImage {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a pixel, rows top down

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

}  // namespace libpng_detail

inline LibpngImage DecodeWithLibpng(const std::vector<uint8_t>& file) {
  LibpngImage image;
  libpng_detail::Source source{&file, 0, &image};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, libpng_detail::Error, libpng_detail::Warning);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    image.ok = false;
    return image;
  }
  png_set_read_fn(png, &source, libpng_detail::ReadData);
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bitDepth = png_get_bit_depth(png, info);
  image.colorType = png_get_color_type(png, info);
  image.interlace = png_get_interlace_type(png, info);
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
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  image.ok = true;
  return image;
}
