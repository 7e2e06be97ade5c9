// PNG encoding in memory: our writer against libpng on the same images in
// the same run, first with the same settings (filter None, zlib's default
// level, 32 KB IDAT chunks), then with our adaptive filter against libpng's
// default filtering. Each case reports both encoders' megapixels per
// second, their file sizes and our time over libpng's (best of four runs, the order alternating).
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "PixPNGWriteStream.h"

namespace {

// Adam7 uses RGB pixels; interlacing is chosen in Compare, not in Make.
enum class Kind { RGB, RGBA, Palette, Adam7 };

// The bitmap holds the pixels in BGR for our writer, and rows holds the same pixels in RGB(A) for
// libpng.
struct Image {
  int width = 0, height = 0;
  std::unique_ptr<TBitmap> bitmap;
  std::unique_ptr<TBitmap> mask;             // RGBA only
  std::vector<uint8_t> rows;                 // the same pixels as libpng takes them
  std::vector<png_color> palette;            // palette only
  int channels = 3;
};

// This returns the whole 32-bit state, so callers pick the bits they need.
uint32_t Next(uint32_t& seed) { return seed = seed * 1664525u + 1013904223u; }

// Smooth fields with edges and a little sensor noise, like a photograph.
uint8_t Photo(int x, int y, int channel, uint32_t& seed) {
  const double v = 128 + 60 * std::sin(x * 0.0031 + channel) * std::cos(y * 0.0023 - channel) +
                   40 * std::sin((x + 2 * y) * 0.011 + channel * 2) + ((x / 400 + y / 300) % 2 ? 20 : -20);
  // The top three bits give 0 to 7, so the noise is -4 to +3.
  const int noise = static_cast<int>(Next(seed) >> 29) - 4;
  return static_cast<uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
}

Image Make(Kind kind, int width, int height) {
  Image im;
  im.width = width;
  im.height = height;
  im.bitmap = std::make_unique<TBitmap>();
  uint32_t seed = 7;
  if (kind == Kind::Palette) {
    im.channels = 1;
    im.bitmap->SetPixelFormat(pf8bit);
    im.bitmap->SetSize(width, height);
    PALETTEENTRY entries[256];
    for (int i = 0; i < 256; ++i) {
      entries[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 0};
      im.palette.push_back({entries[i].peRed, entries[i].peGreen, entries[i].peBlue});
    }
    im.bitmap->SetPalette(CreatePaletteFromEntries(entries, 256));
    im.rows.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
      uint8_t* s = im.bitmap->ScanLine(y);
      for (int x = 0; x < width; ++x) {
        // Posterised photo: runs of one index with ragged edges.
        const uint8_t v = static_cast<uint8_t>(Photo(x, y, 0, seed) & 0xF8);
        s[x] = v;
        im.rows[static_cast<size_t>(y) * width + x] = v;
      }
    }
    return im;
  }
  im.channels = kind == Kind::RGBA ? 4 : 3;
  im.bitmap->SetPixelFormat(pf24bit);
  im.bitmap->SetSize(width, height);
  if (kind == Kind::RGBA) {
    im.mask = std::make_unique<TBitmap>();
    im.mask->SetPixelFormat(pf8bit);
    im.mask->SetSize(width, height);
  }
  im.rows.resize(static_cast<size_t>(width) * height * im.channels);
  for (int y = 0; y < height; ++y) {
    uint8_t* s = im.bitmap->ScanLine(y);
    uint8_t* m = im.mask ? im.mask->ScanLine(y) : nullptr;
    uint8_t* r = &im.rows[static_cast<size_t>(y) * width * im.channels];
    for (int x = 0; x < width; ++x) {
      const uint8_t red = Photo(x, y, 0, seed), green = Photo(x, y, 1, seed), blue = Photo(x, y, 2, seed);
      // The bitmap takes blue first and the libpng rows take red first, so both encoders see the
      // same colours.
      s[3 * x] = blue, s[3 * x + 1] = green, s[3 * x + 2] = red;
      r[0] = red, r[1] = green, r[2] = blue;
      if (m) {
        // An alpha plane with soft round edges.
        const double d = std::hypot(x - width / 2.0, y - height / 2.0) / (height / 2.0);
        // Alpha is 255 within d ≤ 0.5625 and 0 from d = 1.2 outward; it ramps between, so at d = 1
        // it is 80.
        const uint8_t a = static_cast<uint8_t>(std::clamp(static_cast<int>((1.2 - d) * 400), 0, 255));
        // The mask holds the complement of the alpha given to libpng, so a = 80 is stored as 175.
        m[x] = static_cast<uint8_t>(255 - a);
        r[3] = a;
      }
      r += im.channels;
    }
  }
  return im;
}

const Image& Get(Kind kind) {
  static Image images[4];
  Image& im = images[static_cast<int>(kind)];
  // Each image is built on first use and kept for later cases; Adam7 is made as a 3000 x 2000 RGB
  // image.
  if (!im.bitmap) {
    switch (kind) {
      case Kind::RGB: im = Make(kind, 6000, 4000); break;
      case Kind::RGBA: im = Make(kind, 4000, 3000); break;
      case Kind::Palette: im = Make(kind, 6000, 4000); break;
      case Kind::Adam7: im = Make(Kind::RGB, 3000, 2000); break;
    }
  }
  return im;
}

size_t EncodeOurs(const Image& im, bool adaptive, bool interlaced) {
  TMemoryStream out;
  TPixPNGWriteStream w;
  // FilterMode is 0 for the adaptive case and 1 for the same-settings case.
  w.FilterMode = adaptive ? 0 : 1;
  w.Interlaced = interlaced ? 1 : 0;
  if (im.mask) w.AlphaBitmap = im.mask.get();
  w.WriteBitmap(*im.bitmap, out);
  // Only the encoded size is returned; the stream is discarded with the call.
  return static_cast<size_t>(out.Size());
}

// libpng's write callback appends each piece to the vector passed as the io pointer.
void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

size_t EncodeLibpng(const Image& im, bool adaptive, bool interlaced) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A libpng error jumps back here, frees the structs and reports a size of 0.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(png, &out, Append, nullptr);
  const int type = im.channels == 1 ? PNG_COLOR_TYPE_PALETTE : im.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, im.width, im.height, 8, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (im.channels == 1) png_set_PLTE(png, info, im.palette.data(), static_cast<int>(im.palette.size()));
  // A 32 KB compression buffer matches the IDAT chunk size used by the same-settings case.
  png_set_compression_buffer_size(png, 32768);
  // Without adaptive, every row is written with filter None; otherwise libpng keeps its default
  // filtering.
  if (!adaptive) png_set_filter(png, 0, PNG_FILTER_NONE);
  png_write_info(png, info);
  std::vector<png_bytep> rows(im.height);
  for (int y = 0; y < im.height; ++y)
    rows[y] = const_cast<png_bytep>(&im.rows[static_cast<size_t>(y) * im.width * im.channels]);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

void Compare(benchmark::State& state, Kind kind, bool adaptive) {
  const Image& im = Get(kind);
  const bool interlaced = kind == Kind::Adam7;
  // Slot 0 is ours and slot 1 is libpng; 1e30 means the first timing always becomes the best.
  double best[2] = {1e30, 1e30};
  size_t sizes[2] = {0, 0};
  int round = 0;
  for (auto _ : state) {
    // Alternate which encoder goes first, so neither always meets a warm cache.
    for (int step = 0; step < 2; ++step) {
      // Round 0 runs ours first, round 1 runs libpng first, and so on alternately.
      const int which = (step + round) % 2;
      const auto start = std::chrono::steady_clock::now();
      sizes[which] = which == 0 ? EncodeOurs(im, adaptive, interlaced) : EncodeLibpng(im, adaptive, interlaced);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      best[which] = std::min(best[which], s);
    }
    // The manual time reported is ours' best so far, so the iteration figure matches the
    // best-of-four counters.
    state.SetIterationTime(best[0]);
    ++round;
  }
  // For example, 24 MP in a best time of 0.3 s is 80 MP/s.
  const double mp = static_cast<double>(im.width) * im.height / 1e6;
  state.counters["ours_MP/s"] = mp / best[0];
  state.counters["libpng_MP/s"] = mp / best[1];
  state.counters["ours_bytes"] = static_cast<double>(sizes[0]);
  state.counters["libpng_bytes"] = static_cast<double>(sizes[1]);
  // A ratio below 1 means ours was faster; size_ratio below 1 means ours wrote the smaller file.
  state.counters["time_ratio"] = best[0] / best[1];
  state.counters["size_ratio"] = static_cast<double>(sizes[0]) / static_cast<double>(sizes[1]);
}

void Register() {
  const struct {
    const char* name;
    Kind kind;
  } kinds[] = {{"RGB_6000x4000", Kind::RGB}, {"RGBA_4000x3000", Kind::RGBA},
               {"Palette_6000x4000", Kind::Palette}, {"Adam7_RGB_3000x2000", Kind::Adam7}};
  for (const auto& k : kinds) {
    for (bool adaptive : {false, true}) {
      const std::string name = std::string(adaptive ? "Encode_Adaptive_vs_LibpngDefault/" : "Encode_SameSettings/") + k.name;
      const Kind kind = k.kind;
      // kind and adaptive are captured by value because the loop variables go out of scope. Four
      // fixed iterations give the best of four runs.
      benchmark::RegisterBenchmark(name.c_str(), [kind, adaptive](benchmark::State& s) { Compare(s, kind, adaptive); })
          ->Iterations(4)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Benchmarks are registered before Initialize so that command-line filters can see them.
  Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
