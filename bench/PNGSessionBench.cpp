// Tintvale on a 6000 x 4000 PNG, as a new user would try it: load, check,
// save as PNG through the window, each beside libpng decoding or encoding the
// same file with the same settings (filter None, zlib's default level, 32 KB
// IDAT chunks) in the same run; the graphic class alone, without the window's
// copies; and the process's peak memory after each step.
#include <benchmark/benchmark.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "Forms.h"
#include "PixPNG.h"
#include "TempDir.h"
#include "Unit_Main.h"
#include "WindowSession.h"

namespace {

using namespace window_bench;

void ReportPeak(benchmark::State& state) {
  state.counters["peak_MB"] = double(PeakResident()) / 1e6;
  state.counters["image_MB"] = double(kImageBytes) / 1e6;
}

// libpng on files, as our codec runs on them.
std::vector<uint8_t> LibpngDecodeFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) std::abort();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> pixels;
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_init_io(png, file);
  png_read_info(png, info);
  png_set_bgr(png);  // the bitmap's byte order, as our reader leaves it
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  const uint32_t height = png_get_image_height(png, info);
  pixels.resize(rowBytes * height);
  for (uint32_t y = 0; y < height; ++y) png_read_row(png, pixels.data() + rowBytes * y, nullptr);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return pixels;
}

void LibpngEncodeFile(const std::string& path, const TBitmap& bitmap) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_init_io(png, file);
  png_set_compression_level(png, -1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_buffer_size(png, 32768);
  png_set_IHDR(png, info, bitmap.Width(), bitmap.Height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_gAMA_fixed(png, info, 45455);
  png_write_info(png, info);
  png_set_bgr(png);
  for (int y = 0; y < bitmap.Height(); ++y) png_write_row(png, bitmap.ScanLine(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

struct Session : WindowSession<TfrmMain> {
  Session() {
    {
      // Written by libpng, so that our reader meets a file it did not make.
      TBitmap photo;
      FillPhoto(photo);
      LibpngEncodeFile(folder + "photo.png", photo);
    }
    OpenWindow();
    // Making the test image is no step of the user's: the peak starts here.
    std::ofstream("/proc/self/clear_refs") << "5";
  }
};

std::unique_ptr<Session> session;

Session& S() {
  if (!session) session = std::make_unique<Session>();
  return *session;
}

// The load button: TPixPNG reads the file, the source and both views take it,
// each time into fresh memory as in a window's first load.
void BM_1_WindowLoadPng(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state) {
    state.PauseTiming();
    ForgetImages(*s.form);
    state.ResumeTiming();
    s.Click(s.form->ui.btnLoad, "photo.png");
  }
  ReportPeak(state);
}
BENCHMARK(BM_1_WindowLoadPng)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_1_PixPNGLoadOnly(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state) {
    TPixPNG png;
    png.LoadFromFile(s.folder + "photo.png");
    benchmark::DoNotOptimize(png.Bitmap()->ScanLine(0));
  }
}
BENCHMARK(BM_1_PixPNGLoadOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_1_LibpngDecodeBaseline(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state) benchmark::DoNotOptimize(LibpngDecodeFile(s.folder + "photo.png").data());
}
BENCHMARK(BM_1_LibpngDecodeBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

// The check button's whole handler at zoom x1, each time the first check
// after a load, whose result bitmap is fresh memory.
void BM_2_WindowCheck(benchmark::State& state) {
  Session& s = S();
  s.form->ui.tbWidth->SetPosition(150);
  s.form->ui.tbHose->SetPosition(30);
  s.form->ui.tb->SetPosition(300);
  for (auto _ : state) {
    state.PauseTiming();
    s.form->bmpAfter->Assign(nullptr);
    state.ResumeTiming();
    s.form->ui.btnCheck->click();
  }
  ReportPeak(state);
}
BENCHMARK(BM_2_WindowCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

// The save button with ".png": TPixPNG with its default settings, safe save.
void BM_3_WindowSavePng(benchmark::State& state) {
  Session& s = S();
  for (auto _ : state) s.Click(s.form->ui.btnSave, "result.png");
  ReportPeak(state);
  state.counters["file_MB"] = double(std::filesystem::file_size(s.folder + "result.png")) / 1e6;
}
BENCHMARK(BM_3_WindowSavePng)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_3_PixPNGSaveOnly(benchmark::State& state) {
  Session& s = S();
  TPixPNG png;
  png.Assign(&s.form->ui.imgAfter->Bitmap());
  for (auto _ : state) png.SaveToFile(s.folder + "ours.png");
  state.counters["file_MB"] = double(std::filesystem::file_size(s.folder + "ours.png")) / 1e6;
}
BENCHMARK(BM_3_PixPNGSaveOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same image saved in place (a second link keeps the rename from being
// taken) and by rename: in place must gather the bytes before it writes.
void SaveOver(benchmark::State& state, const std::string& name, bool secondLink) {
  Session& s = S();
  TPixPNG png;
  png.Assign(&s.form->ui.imgAfter->Bitmap());
  const std::string file = s.folder + name;
  png.SaveToFile(file);
  std::filesystem::remove(file + ".link");  // left by an earlier repetition
  if (secondLink) std::filesystem::create_hard_link(file, file + ".link");
  for (auto _ : state) png.SaveToFile(file);
  state.counters["file_MB"] = double(std::filesystem::file_size(file)) / 1e6;
  state.counters["links"] = double(std::filesystem::hard_link_count(file));
}

void BM_3_PixPNGSaveByRename(benchmark::State& state) { SaveOver(state, "renamed.png", false); }
BENCHMARK(BM_3_PixPNGSaveByRename)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_3_PixPNGSaveInPlace(benchmark::State& state) { SaveOver(state, "inplace.png", true); }
BENCHMARK(BM_3_PixPNGSaveInPlace)->Unit(benchmark::kMillisecond)->Iterations(3);

// The bytes of a saved PNG as the codec hands them on, in pieces of its 64 KB
// buffer: gathered in a file in memory, as a save in place does first, and
// written straight to a file, as a save by rename does.
std::vector<uint8_t> SavedBytes() {
  Session& s = S();
  TPixPNG png;
  png.Assign(&s.form->ui.imgAfter->Bitmap());
  TMemoryStream bytes;
  png.SaveToStream(bytes);
  return std::vector<uint8_t>(bytes.Memory(), bytes.Memory() + bytes.Size());
}

void WriteInPieces(TStream& to, const std::vector<uint8_t>& bytes) {
  for (size_t at = 0; at < bytes.size(); at += 65536)
    to.WriteBuffer(bytes.data() + at, static_cast<int64_t>(std::min<size_t>(65536, bytes.size() - at)));
}

void BM_3_GatherPngBytesInMemory(benchmark::State& state) {
  const std::vector<uint8_t> bytes = SavedBytes();
  for (auto _ : state) {
    const int memory = ::memfd_create("gathered", MFD_CLOEXEC);
    if (memory < 0) std::abort();
    THandleStream gathered(memory);
    WriteInPieces(gathered, bytes);
    ::close(memory);
  }
  state.counters["file_MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_3_GatherPngBytesInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_3_WritePngBytesStraightBaseline(benchmark::State& state) {
  const std::vector<uint8_t> bytes = SavedBytes();
  const std::string file = S().folder + "straight.png";
  for (auto _ : state) {
    TFileStream out(file, fmCreate);
    WriteInPieces(out, bytes);
  }
  state.counters["file_MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_3_WritePngBytesStraightBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_3_LibpngEncodeBaseline(benchmark::State& state) {
  Session& s = S();
  const TBitmap& after = s.form->ui.imgAfter->Bitmap();
  for (auto _ : state) LibpngEncodeFile(s.folder + "libpng.png", after);
  state.counters["file_MB"] = double(std::filesystem::file_size(s.folder + "libpng.png")) / 1e6;
  ReportPeak(state);
}
BENCHMARK(BM_3_LibpngEncodeBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return window_bench::RunWindowBenchmarks(argc, argv, [] { session.reset(); });
}
