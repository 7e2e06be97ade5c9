#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "SwatchGrid.h"
#include "TempDir.h"

namespace {

const std::string kMoto = TINTVALE_MOTO_BMP;

TStringList ListOf(const std::vector<std::string>& entries) {
  TStringList list;
  for (const auto& e : entries) list.Add(e);
  return list;
}

// n distinct plain colours, none of them the button face.
std::vector<std::string> Colours(int n) {
  std::vector<std::string> entries;
  for (int i = 0; i < n; ++i) entries.push_back(ColorToString(RGB(10 * i, 250 - 10 * i, 77)));
  return entries;
}

struct Swatch {
  int Cell;
  TColor Color;
};

// Every pixel: button face except the 23 x 23 insides of the swatches.
void ExpectGrid(const TBitmap& grid, int height, const std::vector<Swatch>& swatches) {
  ASSERT_EQ(grid.Width(), 225);
  ASSERT_EQ(grid.Height(), height);
  std::vector<TColor> expected(225 * height, ColorToRGB(clBtnFace));
  for (const Swatch& s : swatches) {
    const int left = 25 * (s.Cell % 9), top = 25 * (s.Cell / 9);
    for (int y = top + 1; y < top + 24; ++y)
      for (int x = left + 1; x < left + 24; ++x) expected[y * 225 + x] = ColorToRGB(s.Color);
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < 225; ++x)
      if (grid.PixelColor(x, y) != expected[y * 225 + x]) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << ColorToString(grid.PixelColor(x, y))
                      << ", expected " << ColorToString(expected[y * 225 + x]);
        return;
      }
}

std::vector<Swatch> SwatchesOf(const std::vector<std::string>& entries) {
  std::vector<Swatch> swatches;
  for (const auto& e : entries)
    if (!e.empty()) swatches.push_back({static_cast<int>(swatches.size()), StringToColor(e)});
  return swatches;
}

TEST(SwatchGrid, SizesAndCells) {
  struct Case {
    const char* Name;
    std::vector<std::string> Entries;
    int Height;
  };
  auto fiveAndFourEmpty = Colours(5);
  fiveAndFourEmpty.insert(fiveAndFourEmpty.end(), 4, "");
  const Case cases[] = {
      {"empty list", {}, 25},
      {"eight entries fill one row but the last cell", Colours(8), 25},
      {"a full row is followed by an empty one", Colours(9), 50},
      {"ten entries start the second row", Colours(10), 50},
      {"twenty entries need a third row", Colours(20), 75},
      {"an empty entry takes no cell", {"clRed", "", "clBlue"}, 25},
      {"empty entries count for the height", fiveAndFourEmpty, 50},
      {"system colours, names in any case and integers", {"clBtnText", "CLLIME", "$00563412", "255"}, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto grid = BuildSwatchGrid(ListOf(c.Entries), kMoto);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->PixelFormat(), pf24bit);
    ExpectGrid(*grid, c.Height, SwatchesOf(c.Entries));
  }
}

struct TextCall {
  int X, Y;
  std::string Text;
  TColor FontColor, Background;
  bool Opaque;
};

// Records each text call and marks its corner in the font colour.
class FakeTextRenderer {
 public:
  FakeTextRenderer() {
    SetTextRenderer([this](TBitmap& target, int x, int y, const std::string& text, const TFont& font,
                           TColor background, bool opaque) {
      calls.push_back({x, y, text, font.Color, background, opaque});
      target.Canvas()->SetPixels(x, y, font.Color);
    });
  }
  ~FakeTextRenderer() { SetTextRenderer(nullptr); }
  std::vector<TextCall> calls;
};

TEST(SwatchGrid, SelectionMark) {
  struct Case {
    const char* Name;
    std::vector<std::string> Entries;
    int SelIndex;
    std::optional<int> MarkedCell;
    TColor FontColor;
  };
  const Case cases[] = {
      {"black diamond on white", {"clRed", "clWhite"}, 1, 1, clBlack},
      {"inverted plain colour", {"$00563412", "clRed"}, 0, 0, RGB(0xED, 0xCB, 0xA9)},
      {"a system colour inverts its value's bytes", {"clBtnFace"}, 0, 0, RGB(0xF0, 0xFF, 0xFF)},
      {"mark on the selected entry's own cell", {"clRed", "", "", "clWhite"}, 3, 1, clBlack},
      {"selected empty entry shows no mark", {"clRed", "", "clWhite"}, 1, std::nullopt, 0},
      {"no selection", {"clRed", "clWhite"}, -1, std::nullopt, 0},
      {"selection past the end", {"clRed", "clWhite"}, 2, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakeTextRenderer text;
    const TStringList list = ListOf(c.Entries);
    auto grid = BuildSwatchGrid(list, kMoto, c.SelIndex);
    if (!c.MarkedCell) {
      EXPECT_TRUE(text.calls.empty());
      ExpectGrid(*grid, 25, SwatchesOf(c.Entries));
      continue;
    }
    const int left = 25 * *c.MarkedCell, top = 0;
    const TColor swatch = StringToColor(list.Strings(c.SelIndex));
    ASSERT_EQ(text.calls.size(), 1u);
    const TextCall& call = text.calls[0];
    EXPECT_EQ(call.X, left + 7);
    EXPECT_EQ(call.Y, top + 7);
    EXPECT_EQ(call.Text, "◆");
    EXPECT_EQ(ColorToString(call.FontColor), ColorToString(c.FontColor));
    EXPECT_EQ(call.Background, ColorToRGB(swatch));
    EXPECT_TRUE(call.Opaque);
    EXPECT_EQ(grid->PixelColor(left + 7, top + 7), ColorToRGB(c.FontColor));

    // The focus frame inverts every other pixel of the cell's outline.
    const TColor face = ColorToRGB(clBtnFace), inverted = face ^ 0xFFFFFF;
    int faceCount = 0, invertedCount = 0;
    for (int i = 0; i < 25; ++i)
      for (const auto& [x, y] : {std::pair{left + i, top}, std::pair{left + i, top + 24}, std::pair{left, top + i},
                                 std::pair{left + 24, top + i}}) {
        const TColor p = grid->PixelColor(x, y);
        EXPECT_TRUE(p == face || p == inverted) << "outline pixel (" << x << ", " << y << ")";
        (p == face ? faceCount : invertedCount)++;
      }
    EXPECT_GT(faceCount, 20);
    EXPECT_GT(invertedCount, 20);
    // Inside, only the text's mark differs from the swatch.
    for (int y = top + 1; y < top + 24; ++y)
      for (int x = left + 1; x < left + 24; ++x) {
        if (x == left + 7 && y == top + 7) continue;
        ASSERT_EQ(grid->PixelColor(x, y), ColorToRGB(swatch)) << x << ", " << y;
      }
  }
}

TEST(SwatchGrid, KeepsThePixelFormatOfMoto) {
  TempDir dir;
  TBitmap moto;
  moto.SetPixelFormat(pf8bit);
  moto.SetSize(2, 2);
  moto.SaveToFile(dir.file("moto.bmp"));
  auto grid = BuildSwatchGrid(ListOf({"clRed"}), dir.file("moto.bmp"));
  EXPECT_EQ(grid->PixelFormat(), pf8bit);
  EXPECT_EQ(grid->Width(), 225);
  EXPECT_EQ(grid->Height(), 25);
}

TEST(SwatchGrid, Errors) {
  TempDir dir;
  const std::string missing = dir.file("moto.bmp");
  try {
    BuildSwatchGrid(ListOf({"clRed"}), missing);
    ADD_FAILURE() << "a missing moto.bmp must raise";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), FormatMessage(PlatformText::FOpenError, missing));
  }
  try {
    BuildSwatchGrid(ListOf({"clRed", "", "red"}), kMoto);
    ADD_FAILURE() << "an entry that is no colour must raise";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), FormatMessage(PlatformText::InvalidInteger, "red"));
  }
}

TEST(SwatchGrid, CellsUnderPointsAndEntriesInCells) {
  struct Point {
    int X, Y, Cell;
  };
  for (const Point& p : {Point{0, 0, 0}, Point{24, 24, 0}, Point{25, 0, 1}, Point{224, 0, 8}, Point{0, 25, 9},
                         Point{224, 49, 17}, Point{100, 260, 94}, Point{225, 0, -1}, Point{-1, 0, -1},
                         Point{0, -1, -1}}) {
    SCOPED_TRACE(testing::Message() << "(" << p.X << ", " << p.Y << ")");
    EXPECT_EQ(SwatchCellAt(p.X, p.Y), p.Cell);
  }
  const TStringList list = ListOf({"", "clRed", "", "", "clBlue", "clLime"});
  const int expected[] = {1, 4, 5, -1, -1};
  for (int cell = 0; cell < 5; ++cell) EXPECT_EQ(EntryOfCell(list, cell), expected[cell]) << "cell " << cell;
  EXPECT_EQ(EntryOfCell(list, -1), -1);
}

}  // namespace
