// The bitmap's bulk operations on a 6000 x 4000 image, each beside a plain
// copy of the same bytes measured in the same run: Assign, conversions to
// and from 24 bits, BMP saving and loading in memory, and BMP saving to a
// file in place beside the same save by rename. Conversions make a new store,
// so their baseline is the copy into fresh memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Graphics.h"
#include "TempDir.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// Smooth gradients with a little noise: neighbours alike, exact repeats rare.
const TBitmap& Photo() {
  static TBitmap bmp;
  if (bmp.Empty()) {
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(kWidth, kHeight);
    uint32_t noise = 2463534242u;
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = bmp.ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        row[3 * x] = static_cast<uint8_t>(x / 24 + (noise & 7));
        row[3 * x + 1] = static_cast<uint8_t>(y / 16 + ((noise >> 3) & 7));
        row[3 * x + 2] = static_cast<uint8_t>((x + y) / 40 + ((noise >> 6) & 7));
      }
    }
  }
  return bmp;
}

const TBitmap& PhotoIn(TPixelFormat format) {
  static TBitmap converted[pfCustom];
  TBitmap& bmp = converted[format];
  if (bmp.Empty()) {
    bmp.Assign(const_cast<TBitmap*>(&Photo()));
    bmp.SetPixelFormat(format);
  }
  return bmp;
}

void SetBytes(benchmark::State& state, int64_t bytes) {
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_CopyBaseline(benchmark::State& state) {
  const int64_t bytes = Photo().RowBytes() * kHeight;
  std::vector<uint8_t> from(Photo().ScanLine(0), Photo().ScanLine(0) + bytes), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), static_cast<size_t>(bytes));
    benchmark::DoNotOptimize(to.data());
  }
  SetBytes(state, bytes);
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);

// A conversion writes a new store, and fresh memory costs its first touch:
// this is the copy into a newly allocated buffer of the same size.
void BM_FreshCopyBaseline(benchmark::State& state) {
  const int64_t bytes = Photo().RowBytes() * kHeight;
  std::vector<uint8_t> from(Photo().ScanLine(0), Photo().ScanLine(0) + bytes);
  for (auto _ : state) {
    std::vector<uint8_t> to(static_cast<size_t>(bytes));
    std::memcpy(to.data(), from.data(), static_cast<size_t>(bytes));
    benchmark::DoNotOptimize(to.data());
  }
  SetBytes(state, bytes);
}
BENCHMARK(BM_FreshCopyBaseline)->Unit(benchmark::kMillisecond);

// Into an empty bitmap, so the copy meets fresh memory as a new bitmap's does.
void BM_Assign24(benchmark::State& state) {
  TBitmap copy;
  for (auto _ : state) {
    state.PauseTiming();
    copy.Assign(nullptr);
    state.ResumeTiming();
    copy.Assign(const_cast<TBitmap*>(&Photo()));
    benchmark::DoNotOptimize(copy.ScanLine(0));
  }
  SetBytes(state, Photo().RowBytes() * kHeight);
}
BENCHMARK(BM_Assign24)->Unit(benchmark::kMillisecond);

// Converting from one format to another; the copy that restores the source
// before each run is left out of the time.
void BM_Convert(benchmark::State& state) {
  const TPixelFormat from = static_cast<TPixelFormat>(state.range(0)), to = static_cast<TPixelFormat>(state.range(1));
  TBitmap work;
  for (auto _ : state) {
    state.PauseTiming();
    work.Assign(const_cast<TBitmap*>(&PhotoIn(from)));
    state.ResumeTiming();
    work.SetPixelFormat(to);
    benchmark::DoNotOptimize(work.ScanLine(0));
  }
  SetBytes(state, Photo().RowBytes() * kHeight);
}
BENCHMARK(BM_Convert)
    ->Args({pf8bit, pf24bit})
    ->Args({pf16bit, pf24bit})
    ->Args({pf32bit, pf24bit})
    ->Args({pf24bit, pf8bit})
    ->Args({pf24bit, pf16bit})
    ->Args({pf24bit, pf32bit})
    ->Unit(benchmark::kMillisecond);

void BM_BmpSave24(benchmark::State& state) {
  TBitmap bmp;
  bmp.Assign(const_cast<TBitmap*>(&Photo()));
  TMemoryStream stream;
  for (auto _ : state) {
    stream.SetPosition(0);
    bmp.SaveToStream(stream);
  }
  SetBytes(state, Photo().RowBytes() * kHeight);
}
BENCHMARK(BM_BmpSave24)->Unit(benchmark::kMillisecond);

void BM_BmpLoad24(benchmark::State& state) {
  TBitmap bmp;
  bmp.Assign(const_cast<TBitmap*>(&Photo()));
  TMemoryStream stream;
  bmp.SaveToStream(stream);
  TBitmap loaded;
  for (auto _ : state) {
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
  }
  SetBytes(state, Photo().RowBytes() * kHeight);
}
BENCHMARK(BM_BmpLoad24)->Unit(benchmark::kMillisecond);

// Over an old file of the same size, each save with its flush: in place (a
// second link keeps the rename from being taken) must gather the bytes
// before it writes them, a save by rename writes them straight out.
void BmpSaveOver(benchmark::State& state, bool secondLink) {
  TempDir dir;
  TBitmap bmp;
  bmp.Assign(const_cast<TBitmap*>(&Photo()));
  const std::string file = dir.file("photo.bmp");
  bmp.SaveToFile(file);
  if (secondLink) std::filesystem::create_hard_link(file, file + ".link");
  for (auto _ : state) bmp.SaveToFile(file);
  SetBytes(state, static_cast<int64_t>(std::filesystem::file_size(file)));
  state.counters["links"] = double(std::filesystem::hard_link_count(file));
}

void BM_BmpSaveToFileByRename(benchmark::State& state) { BmpSaveOver(state, false); }
BENCHMARK(BM_BmpSaveToFileByRename)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BmpSaveToFileInPlace(benchmark::State& state) { BmpSaveOver(state, true); }
BENCHMARK(BM_BmpSaveToFileInPlace)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
