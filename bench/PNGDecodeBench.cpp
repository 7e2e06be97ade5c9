// Decoding PNG in memory: our reader into bitmaps against libpng and spng
// into plain buffers, on the same files in the same run. The files are made
// here with libpng's default filtering and compression. At the end a table
// gives megapixels per second and our time over libpng's.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "PixPNGReadStream.h"
#include "PngTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The encoded PNG bytes are held in file, filled once by Images(); each decoder benchmark takes a
// pointer to one of these.
struct TestImage {
  const char* name;
  int width, height, colorType;
  bool interlace;
  Bytes file;
};

// A linear congruential step that returns only the top eight bits, 0 to 255.
uint32_t Next(uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 24;
}

// Smooth gradients and waves with a little grain: filters and zlib see
// something like a photograph, neither flat nor noise.
uint8_t Photo(int x, int y, int channel, uint32_t& seed) {
  const double v = 128 + 60 * std::sin(x * (0.004 + 0.001 * channel) + y * 0.003) +
                   40 * std::cos((x - y) * 0.0021 * (channel + 1)) + 20 * std::sin(x * y * 1e-6);
  // Next(seed) % 9 gives 0 to 8, so the grain runs from -4 to +4.
  const int grain = static_cast<int>(Next(seed) % 9) - 4;
  return static_cast<uint8_t>(std::clamp(static_cast<int>(v) + grain, 0, 255));
}

Bytes Encode(int w, int h, int colorType, bool interlace) {
  // RGB has three channels and RGBA four; palette, like any other type, has one channel holding
  // the index.
  const int channels = colorType == PNG_COLOR_TYPE_RGB ? 3 : colorType == PNG_COLOR_TYPE_RGBA ? 4 : 1;
  std::vector<Bytes> rows(static_cast<size_t>(h), Bytes(static_cast<size_t>(w) * channels));
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        uint8_t v = Photo(x, y, c, seed);
        // The high nibble of the index follows the photo, and the low nibble is the 64-pixel block
        // number: at x=130, y=70 it is (2+1)&15 = 3.
        if (colorType == PNG_COLOR_TYPE_PALETTE) v = static_cast<uint8_t>((v & 0xF0) | ((x / 64 + y / 64) & 15));
        // The alpha channel is a diagonal ramp: at x+y=300, (300&255)=44, so alpha is 211.
        if (c == 3) v = static_cast<uint8_t>(255 - ((x + y) & 255));
        rows[static_cast<size_t>(y)][static_cast<size_t>(x) * channels + c] = v;
      }
  std::vector<png_color> palette;
  if (colorType == PNG_COLOR_TYPE_PALETTE)
    for (int i = 0; i < 256; ++i) palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
  return pngtest::LibpngEncode(w, h, 8, colorType, interlace, rows, palette);
}

std::vector<TestImage>& Images() {
  // The lambda runs once, on the first call. The vector is never resized afterwards, so the &i
  // pointers given to the benchmarks stay valid.
  static std::vector<TestImage> images = [] {
    std::vector<TestImage> v = {
        {"rgb_6000x4000", 6000, 4000, PNG_COLOR_TYPE_RGB, false, {}},
        {"rgba_4000x3000", 4000, 3000, PNG_COLOR_TYPE_RGBA, false, {}},
        {"palette_6000x4000", 6000, 4000, PNG_COLOR_TYPE_PALETTE, false, {}},
        {"adam7_rgb_4000x3000", 4000, 3000, PNG_COLOR_TYPE_RGB, true, {}},
    };
    for (TestImage& i : v) i.file = Encode(i.width, i.height, i.colorType, i.interlace);
    return v;
  }();
  return images;
}

void Ours(benchmark::State& state, const TestImage* image) {
  // The file is copied into the stream once; each iteration only rewinds it, so the copy is not
  // timed.
  TMemoryStream m;
  m.WriteBuffer(image->file.data(), static_cast<int64_t>(image->file.size()));
  for (auto _ : state) {
    m.SetPosition(0);
    // Both bitmaps and the reader are made inside the loop, so each decode pays for its own
    // allocation, as the baselines do.
    TBitmap bitmap, alpha;
    TPixPNGReadStream reader;
    reader.AlphaBitmap = &alpha;
    reader.ReadBitmap(&bitmap, m, 0);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
  // Items are pixels, so items per second compares with the megapixel figures in the final table.
  state.SetItemsProcessed(state.iterations() * image->width * image->height);
}

struct MemorySource {
  const Bytes* data;
  size_t pos;
};

void Libpng(benchmark::State& state, const TestImage* image) {
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemorySource src{&image->file, 0};
    // The lambda captures nothing, so it converts to the plain function pointer libpng expects. It
    // reads sequentially from pos.
    png_set_read_fn(png, &src, [](png_structp s, png_bytep out, png_size_t n) {
      auto* in = static_cast<MemorySource*>(png_get_io_ptr(s));
      std::memcpy(out, in->data->data() + in->pos, n);
      in->pos += n;
    });
    png_read_info(png, info);
    // With interlace handling on, png_read_image runs all Adam7 passes and returns full rows, as
    // it does for the plain images.
    png_set_interlace_handling(png);
    // The info is updated so that png_get_rowbytes reflects the transforms that were set.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(image->height));
    std::vector<png_bytep> rows(static_cast<size_t>(image->height));
    for (int y = 0; y < image->height; ++y) rows[static_cast<size_t>(y)] = pixels.data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * image->width * image->height);
}

void Spng(benchmark::State& state, const TestImage* image) {
  for (auto _ : state) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, image->file.data(), image->file.size());
    size_t size = 0;
    // SPNG_FMT_PNG keeps the file's own pixel layout, so the buffer is sized exactly for that
    // output.
    spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
    std::vector<uint8_t> pixels(size);
    // A failed decode marks the run as an error instead of reporting a time.
    if (spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_PNG, 0) != 0) state.SkipWithError("spng refused");
    spng_ctx_free(ctx);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * image->width * image->height);
}

// Collects each benchmark's best CPU time per iteration over its repetitions
// (or the median, when only aggregates are reported; the machine is shared,
// so wall time says more about the neighbours) and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Forwards to the console first, then records, for each function name, the smallest time per
  // iteration and any median aggregate.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // The figure comes in the benchmark's unit, which main sets to milliseconds, so dividing by
      // 1e3 yields seconds.
      const double seconds = r.GetAdjustedCPUTime() / 1e3;  // reported in milliseconds
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Iteration) {
        // The first run inserts; later runs replace it only when faster: 120, 110, 115 ms keeps
        // 110.
        auto [it, added] = best_.emplace(name, seconds);
        if (!added && seconds < it->second) it->second = seconds;
      } else if (r.aggregate_name == "median") {
        median_[name] = seconds;  // when only aggregates are reported
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %10s %10s %10s %12s %12s\n", "image (MB of PNG)", "ours MP/s", "libpng", "spng",
                "ours/libpng", "ours/spng");
    for (const TestImage& i : Images()) {
      // For example, 6000 x 4000 is 24 megapixels.
      const double mp = i.width * static_cast<double>(i.height) / 1e6;
      const double o = Find("ours/", i.name), l = Find("libpng/", i.name), s = Find("spng/", i.name);
      // Find returns -1 when an image was filtered out or skipped, and that row is left out.
      if (o <= 0 || l <= 0 || s <= 0) continue;
      // Megapixels over seconds gives MP/s: 24 MP in 0.2 s is 120. A ratio above 1 means ours took
      // longer.
      std::printf("%-16s %5.1f %10.1f %10.1f %10.1f %12.3f %12.3f\n", i.name, i.file.size() / 1e6, mp / o, mp / l,
                  mp / s, o / l, o / s);
    }
  }

 private:
  double Find(const std::string& prefix, const std::string& name) const {
    // Best-of-iterations takes precedence over the median.
    if (auto it = best_.find(prefix + name); it != best_.end()) return it->second;
    if (auto it = median_.find(prefix + name); it != median_.end()) return it->second;
    return -1;
  }
  std::map<std::string, double> best_, median_;
};

}  // namespace

int main(int argc, char** argv) {
  for (TestImage& i : Images()) {
    // The name "ours/<image>" is the same key Finalize builds with the "ours/" prefix.
    benchmark::RegisterBenchmark(("ours/" + std::string(i.name)).c_str(), Ours, &i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libpng/" + std::string(i.name)).c_str(), Libpng, &i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("spng/" + std::string(i.name)).c_str(), Spng, &i)->Unit(benchmark::kMillisecond);
  }
  // By default each benchmark runs five times, the runs of all interleaved,
  // so that a busy neighbour slows ours and the baselines alike.
  std::vector<char*> args(argv, argv + argc);
  // The arrays are writable because Initialize takes char** and may rewrite the list.
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // The defaults apply only with no arguments at all; any flag turns off both.
  if (argc == 1) {
    args.push_back(repetitions);
    args.push_back(interleave);
  }
  // Initialize may remove the flags it consumes and lower the count, so a separate variable is
  // passed.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
