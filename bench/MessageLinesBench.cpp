// A message's line layout by its length, at a box's width: the cost per
// character should stay flat from 10 KB to 1 MB.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QString>

#include "MessageLines.h"

namespace {

void Lines(benchmark::State& State, const char* Unit) {
  const QString unit = QString::fromUtf8(Unit);
  // The text is a whole number of copies of the unit, close to the range's length: 10'000
  // characters of "abcd efgh " are 1000 copies, and the eight UTF-16 units of the Japanese
  // sentence give 1250 copies.
  const QString text = unit.repeated(static_cast<qsizetype>(State.range(0)) / unit.size());
  QFont font(QStringLiteral("IPAGothic"));
  font.setPixelSize(12);
  const QFontMetrics metrics(font);
  // The same text, metrics and width of 420 are passed on every iteration, so only the layout
  // itself is timed.
  for (auto _ : State) benchmark::DoNotOptimize(MessageLines(text, metrics, 420));
  // Items are UTF-16 code units, so items per second reads as characters laid out per second at
  // each length.
  State.SetItemsProcessed(State.iterations() * text.size());
}

BENCHMARK_CAPTURE(Lines, spaced_words, "abcd efgh ")->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lines, one_long_word, "x")->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Lines, japanese, "色がありません。")->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Fonts and font metrics need a Qt GUI application, so it is created before any benchmark builds
  // a QFont.
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
