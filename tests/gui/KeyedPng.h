// PngSuite's images with a transparent key colour (tRNS on a grey, colour or
// palette image). They load as transparent bitmaps; every view and every pick
// must still give the image's own pixels, libpng's colours being the oracle.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "Graphics.h"
#include "LibpngDecode.h"
#include "PngTestSupport.h"
#include "TempDir.h"

inline constexpr std::array<const char*, 9> kKeyedPngs = {
    "tbbn0g04.png", "tbbn2c16.png", "tbbn3p08.png", "tbgn2c16.png", "tbgn3p08.png",
    "tbrn2c08.png", "tbwn0g16.png", "tbwn3p08.png", "tbyn3p08.png",
};

// PngSuite's keys are all white, which has no hue: one image of our own keys a
// green, so that a pick there moves Tintvale's slider.
inline std::vector<std::string> StageKeyedPngs(const std::string& Folder) {
  std::vector<std::string> names;
  for (const char* file : kKeyedPngs) {
    std::filesystem::copy_file(std::string(TINTVALE_PNGSUITE_DIR "/") + file, Folder + file);
    names.emplace_back(file);
  }
  using namespace pngtest;
  std::vector<Bytes> rows(10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool key = (x + y) % 3 == 0;
      rows[y].insert(rows[y].end(), {uint8_t(key ? 0 : 20 * x), uint8_t(key ? 200 : 20 * y), uint8_t(key ? 50 : 99)});
    }
  // IEND spelt out with its CRC: libpng checks it, and Chunk's CRC of no data is 0.
  const Bytes iend{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  const Bytes file = Cat({Signature(), IHDR(12, 10, 8, PNG_COLOR_TYPE_RGB), Chunk("tRNS", {0, 0, 0, 200, 0, 50}),
                          Chunk("IDAT", PlainImageData(rows)), iend});
  TempDir::Write(Folder + "greenkey.png", std::string(file.begin(), file.end()));
  names.emplace_back("greenkey.png");
  return names;
}

struct KeyedPng {
  LibpngImage Image;
  int KeyX = -1, KeyY = -1;  // the last pixel of the key colour

  static KeyedPng Decode(const std::string& Path) {
    const std::string bytes = TempDir::Read(Path);
    KeyedPng png{DecodeWithLibpng(std::vector<uint8_t>(bytes.begin(), bytes.end()))};
    // The last one: a click test at (0, 0) would be read as the widget's centre.
    for (uint32_t y = 0; y < png.Image.height; ++y)
      for (uint32_t x = 0; x < png.Image.width; ++x)
        if (png.Image.Pixel(x, y)[3] == 0) png.KeyX = static_cast<int>(x), png.KeyY = static_cast<int>(y);
    return png;
  }
  int Width() const { return static_cast<int>(Image.width); }
  int Height() const { return static_cast<int>(Image.height); }
  TColor At(int X, int Y) const {
    const uint8_t* p = Image.Pixel(static_cast<uint32_t>(X), static_cast<uint32_t>(Y));
    return RGB(p[0], p[1], p[2]);
  }
  TColor Key() const { return At(KeyX, KeyY); }

  // View is the image enlarged K times, pixel for pixel.
  ::testing::AssertionResult ShownAt(const TBitmap& View, int K) const {
    if (View.Width() != K * Width() || View.Height() != K * Height())
      return ::testing::AssertionFailure() << "the view is " << View.Width() << "x" << View.Height();
    for (int y = 0; y < View.Height(); ++y)
      for (int x = 0; x < View.Width(); ++x)
        if (View.PixelColor(x, y) != At(x / K, y / K))
          return ::testing::AssertionFailure() << "view pixel " << x << "," << y << " is "
                                               << ColorToString(View.PixelColor(x, y)) << ", the image's "
                                               << ColorToString(At(x / K, y / K));
    return ::testing::AssertionSuccess();
  }
};
