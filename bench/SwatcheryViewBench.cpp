// Swatchery's eyedropper views of a 4000 x 3000 image, x2 and x4, as a new
// user meets them: each view is made from the image as the load left it (the
// x1 view), into memory no earlier view touched, and painted. Beside them a
// plain copy of the x4 view's bytes between touched buffers, measured in the
// same run, and each view's time as a multiple of it (x_copy).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "Unit_Main.h"
#include "WindowSession.h"

namespace {

using namespace window_bench;
using swatchery::TfrmMain;

constexpr int kImageWidth = 4000, kImageHeight = 3000;
constexpr int64_t kX4Bytes = int64_t{4 * kImageWidth} * (4 * kImageHeight) * 3;

struct Session : WindowSession<TfrmMain> {
  Session() : WindowSession("Swatchery") {
    {
      TBitmap photo;
      FillPhoto(photo, kImageWidth, kImageHeight);
      photo.SaveToFile(folder + "photo.bmp");
    }
    OpenWindow();
    Click(form->ui.btnSpuitOpen, "photo.bmp");
  }
};

std::unique_ptr<Session> session;

Session& S() {
  if (!session) session = std::make_unique<Session>();
  return *session;
}

double Seconds(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Seconds per copy, once the baseline has run.
double copySeconds = 0;

void BM_0_CopyX4Baseline(benchmark::State& state) {
  std::vector<uint8_t> from(kX4Bytes, 1), to(kX4Bytes, 0);
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const double s = Seconds(start);
    state.SetIterationTime(s);
    total += s;
  }
  copySeconds = total / double(state.iterations());
  state.counters["view_MB"] = double(kX4Bytes) / 1e6;
}
BENCHMARK(BM_0_CopyX4Baseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void MeasureView(benchmark::State& state, TMenuItem* TfrmMain::*Item) {
  Session& s = S();
  TfrmMain& f = *s.form;
  double total = 0;
  for (auto _ : state) {
    // Back to the view as a load leaves it; its store holds the image alone.
    f.mnux1->trigger();
    QApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    (f.*Item)->trigger();
    QApplication::processEvents();
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  if (copySeconds > 0) state.counters["x_copy"] = total / double(state.iterations()) / copySeconds;
}

void BM_1_ViewX2(benchmark::State& state) { MeasureView(state, &TfrmMain::mnux2); }
BENCHMARK(BM_1_ViewX2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_2_ViewX4(benchmark::State& state) { MeasureView(state, &TfrmMain::mnux4); }
BENCHMARK(BM_2_ViewX4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return window_bench::RunWindowBenchmarks(argc, argv, [] { session.reset(); }, "Swatchery");
}
