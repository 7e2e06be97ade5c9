// The recolouring pass on a 6000 x 4000 photo-like image with 20 protected
// colours, beside two baselines from the same run: a plain copy of the same
// bytes, and the literal pixel-by-pixel pass on a crop, scaled up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "LiteralRecolourPass.h"
#include "RecolourPass.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kCropWidth = 600, kCropHeight = 400;
constexpr int kSource = 150, kTolerance = 30, kTarget = 300;

// Slowly varying hue, saturation and value with a little noise per channel,
// so neighbours are alike but exact repeats are rare.
void FillPhotoLike(TBitmap& bmp, int width, int height) {
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(width, height);
  uint32_t noise = 2463534242u;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      const double h = std::fmod(360.0 + 170.0 * std::sin(x / 900.0 + 0.7 * std::sin(y / 650.0)) + y / 40.0, 360.0);
      const double s = 0.5 + 0.5 * std::sin(y / 1100.0 + x / 1700.0);
      const double v = 0.55 + 0.4 * std::cos(x / 1300.0 - y / 900.0);
      const double c = v * s, hp = h / 60.0, m = v - c;
      const double xx = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
      double r = 0, g = 0, b = 0;
      switch (static_cast<int>(hp) % 6) {
        case 0: r = c, g = xx; break;
        case 1: r = xx, g = c; break;
        case 2: g = c, b = xx; break;
        case 3: g = xx, b = c; break;
        case 4: r = xx, b = c; break;
        default: r = c, b = xx; break;
      }
      const double rgb[3] = {b + m, g + m, r + m};
      for (int k = 0; k < 3; ++k) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        const int value = static_cast<int>(rgb[k] * 255.0 + 0.5) + static_cast<int>(noise % 9) - 4;
        row[3 * x + k] = static_cast<uint8_t>(std::clamp(value, 0, 255));
      }
    }
  }
}

TBitmap& Photo() {
  static TBitmap* photo = [] {
    auto* bmp = new TBitmap;
    FillPhotoLike(*bmp, kWidth, kHeight);
    return bmp;
  }();
  return *photo;
}

TBitmap& Crop() {
  static TBitmap* crop = [] {
    auto* bmp = new TBitmap;
    bmp->SetPixelFormat(pf24bit);
    bmp->SetSize(kCropWidth, kCropHeight);
    // From the middle, where the band and the protected colours occur.
    const int left = (kWidth - kCropWidth) / 2, top = (kHeight - kCropHeight) / 2;
    for (int y = 0; y < kCropHeight; ++y)
      std::memcpy(bmp->ScanLine(y), Photo().ScanLine(top + y) + 3 * left, 3 * kCropWidth);
    return bmp;
  }();
  return *crop;
}

// Colours that occur in the image, so protection is tested on real pixels.
const TStringList& ProtectedColours() {
  static TStringList* list = [] {
    auto* l = new TStringList;
    for (int i = 0; i < 20; ++i)
      l->Add(ColorToString(Photo().PixelColor((i * 977) % kWidth, kHeight / 2 - 200 + (i * 31) % 400)));
    return l;
  }();
  return *list;
}

void SetPixelRate(benchmark::State& state, int64_t pixels) {
  state.counters["Mpix/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["pixels"] = static_cast<double>(pixels);
}

void BM_Copy(benchmark::State& state) {
  const TBitmap& photo = Photo();
  const size_t rowBytes = 3 * static_cast<size_t>(kWidth);
  std::vector<uint8_t> source(rowBytes * kHeight), target(source.size());
  for (int y = 0; y < kHeight; ++y) std::memcpy(source.data() + y * rowBytes, photo.ScanLine(y), rowBytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  SetPixelRate(state, int64_t{kWidth} * kHeight);
}

// The form keeps its work bitmap between passes; the first one pays for the
// pages, the later ones reuse them. First says which is measured.
template <class Pass>
void MeasurePass(benchmark::State& state, TBitmap& source, Pass pass, bool first = false) {
  const TStringList& colours = ProtectedColours();
  TBitmap after;
  pass(source, after, colours, kSource, kTolerance, kTarget);
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      after.Assign(nullptr);
      state.ResumeTiming();
    }
    pass(source, after, colours, kSource, kTolerance, kTarget);
    benchmark::ClobberMemory();
  }
  SetPixelRate(state, int64_t{source.Width()} * source.Height());
}

void BM_RecolourPass(benchmark::State& state) { MeasurePass(state, Photo(), RecolourPass); }
void BM_FirstRecolourPass(benchmark::State& state) { MeasurePass(state, Photo(), RecolourPass, true); }
void BM_LiteralPassOnCrop(benchmark::State& state) { MeasurePass(state, Crop(), LiteralRecolourPass); }

BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RecolourPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstRecolourPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiteralPassOnCrop)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the seconds per pixel of every run, so the ratios come from this run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the run.
    for (const Run& run : runs)
      if ((run.run_type == Run::RT_Iteration || run.aggregate_name == "median") && run.iterations > 0)
        secondsPerPixel[run.run_name.function_name] =
            run.real_accumulated_time / static_cast<double>(run.iterations) / run.counters.at("pixels").value;
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> secondsPerPixel;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& t = reporter.secondsPerPixel;
  if (t.count("BM_Copy") && t.count("BM_RecolourPass") && t.count("BM_LiteralPassOnCrop")) {
    const double pass = t.at("BM_RecolourPass"), copy = t.at("BM_Copy"), literal = t.at("BM_LiteralPassOnCrop");
    std::printf("pass %.1f Mpix/s, copy %.1f Mpix/s, literal %.2f Mpix/s\n", 1e-6 / pass, 1e-6 / copy,
                1e-6 / literal);
    std::printf("pass time / copy time: %.2f (goal at most 6)\n", pass / copy);
    if (t.count("BM_FirstRecolourPass"))
      std::printf("first pass (fresh result) time / copy time: %.2f\n", t.at("BM_FirstRecolourPass") / copy);
    std::printf("literal time / pass time: %.0f (goal at least 50); literal on the whole image: %.1f s\n",
                literal / pass, literal * kWidth * kHeight);
  }
  benchmark::Shutdown();
  return 0;
}
