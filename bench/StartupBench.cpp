// The start of either program's window, as a user meets it: the window is
// created, reads Hueroll.dat and moto.bmp, and any error box is shown for
// real (and closed as soon as it is up). Folders: the list and moto.bmp as
// they come (the baseline of the same run), a list with one short bad line,
// with one bad line of 1 MB and of 20 MB, and a 2.1 MB RLE moto.bmp that
// declares 46340 x 46340 pixels. Each start is also given as a multiple of
// the baseline (x_start) and with the process's peak memory so far; run one
// case alone (--benchmark_filter) for its own peak.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>

#include "recolour/Unit_Main.h"
#include "swatchedit/Unit_Main.h"
#include "WindowSession.h"

namespace {

using namespace window_bench;

void Put16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v);
  Put16(s, v >> 16);
}

// 8-bit RLE: every row 22 runs of 255 pixels and its end of line, 2.1 MB,
// just enough data for the reader to take 46340 x 46340 pixels as an image.
std::string BigRleMoto() {
  constexpr int kSide = 46340;
  std::string data;
  for (int y = 0; y < kSide; ++y) {
    for (int run = 0; run < 22; ++run) data += {char(255), char(run + 1)};
    data += {char(0), char(0)};
  }
  data += {char(0), char(1)};
  const uint32_t offBits = 14 + 40 + 256 * 4;
  std::string file = "BM";
  Put32(file, offBits + uint32_t(data.size()));
  Put32(file, 0);
  Put32(file, offBits);
  Put32(file, 40);
  Put32(file, kSide);
  Put32(file, kSide);
  Put16(file, 1);
  Put16(file, 8);
  Put32(file, 1);  // RLE8
  Put32(file, uint32_t(data.size()));
  Put32(file, 2835);
  Put32(file, 2835);
  Put32(file, 0);
  Put32(file, 0);
  for (int i = 0; i < 256; ++i) Put32(file, uint32_t(i * 0x010101));
  return file + data;
}

enum Folder { kAsShipped, kShortBadLine, kBadLine1MB, kBadLine20MB, kBigRleMoto };

double baselineSeconds = 0;

// Creates the program's window in a folder of the given kind, closing every
// error box the start shows; answers the seconds the creation took.
template <class Form>
double Start(const char* Program, Folder Kind, int& Boxes) {
  WindowSession<Form> s(Program);
  const std::string good = TempDir::Read(s.folder + "Hueroll.dat");
  switch (Kind) {
    case kAsShipped: break;
    case kShortBadLine: TempDir::Write(s.folder + "Hueroll.dat", good + "red\r\n"); break;
    case kBadLine1MB: TempDir::Write(s.folder + "Hueroll.dat", good + std::string(1 << 20, 'x') + "\r\n"); break;
    case kBadLine20MB: TempDir::Write(s.folder + "Hueroll.dat", good + std::string(20 << 20, 'x') + "\r\n"); break;
    case kBigRleMoto: TempDir::Write(s.folder + "moto.bmp", BigRleMoto()); break;
  }
  DialogSeam.MessageBox = nullptr;  // the real box, laid out and shown
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      ++Boxes;
      box->close();
    }
  });
  closer.start(0);
  const auto start = std::chrono::steady_clock::now();
  Application->CreateForm<Form>();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  closer.stop();
  Application->ReleaseForms();
  return seconds;
}

template <class Form>
void Measure(benchmark::State& state, const char* Program, Folder Kind) {
  int boxes = 0;
  double total = 0;
  for (auto _ : state) {
    const double s = Start<Form>(Program, Kind, boxes);
    state.SetIterationTime(s);
    total += s;
  }
  const double mean = total / double(state.iterations());
  if (Kind == kAsShipped) baselineSeconds = mean;
  if (baselineSeconds > 0) state.counters["x_start"] = mean / baselineSeconds;
  state.counters["boxes"] = double(boxes) / double(state.iterations());
  state.counters["peak_MB"] = double(PeakResident()) / 1e6;
}

void BM_Tintvale(benchmark::State& state, Folder Kind) { Measure<::TfrmMain>(state, "Tintvale", Kind); }
void BM_Swatchery(benchmark::State& state, Folder Kind) { Measure<swatchery::TfrmMain>(state, "Swatchery", Kind); }

#define START_CASES(Program)                                                                                        \
  BENCHMARK_CAPTURE(Program, 0_as_shipped, kAsShipped)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5); \
  BENCHMARK_CAPTURE(Program, short_bad_line, kShortBadLine)                                                        \
      ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);                                             \
  BENCHMARK_CAPTURE(Program, bad_line_1MB, kBadLine1MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1); \
  BENCHMARK_CAPTURE(Program, bad_line_20MB, kBadLine20MB)                                                          \
      ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);                                             \
  BENCHMARK_CAPTURE(Program, big_rle_moto, kBigRleMoto)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)

START_CASES(BM_Tintvale);
START_CASES(BM_Swatchery);

}  // namespace

int main(int argc, char** argv) { return window_bench::RunWindowBenchmarks(argc, argv, [] {}); }
