/*
 * Tests BuildSwatchGrid, which takes the format and palette of moto.bmp and paints a grid 225
 * pixels wide, with nine 25 x 25 cells per row. Each nonempty list entry gets a 23 x 23 swatch on
 * a button-face background, and the selected entry's cell gets a text diamond and a dotted focus
 * frame. The grid must equal loading the file whole and calling PaintSwatchGrid, down to the
 * exception text, without decoding the file's pixels. SwatchCellAt and EntryOfCell map points to
 * cells and cells back to entries, and FakeTextRenderer, installed through SetTextRenderer,
 * records each text call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "AllocationProbe.h"
#include "SwatchGrid.h"
#include "TempDir.h"

namespace {

// The path of moto.bmp comes from the build definition TINTVALE_MOTO_BMP.
const std::string kMoto = TINTVALE_MOTO_BMP;

TStringList ListOf(const std::vector<std::string>& entries) {
  TStringList list;
  for (const auto& e : entries) list.Add(e);
  return list;
}

// n distinct plain colours, none of them the button face.
std::vector<std::string> Colours(int n) {
  // The red and green values 10i and 250 − 10i stay within 0–255 for n up to 26, and blue 77 keeps
  // every colour distinct.
  std::vector<std::string> entries;
  for (int i = 0; i < n; ++i) entries.push_back(ColorToString(RGB(10 * i, 250 - 10 * i, 77)));
  return entries;
}

struct Swatch {
  int Cell;
  TColor Color;
};

// Every pixel: button face except the 23 x 23 insides of the swatches, each
// colour as Face and Swatch.Color are stored in the grid's format.
void ExpectGrid(const TBitmap& grid, int height, const std::vector<Swatch>& swatches,
                TColor Face = ColorToRGB(clBtnFace)) {
  // Cell n has left 25 * (n % 9) and top 25 * (n / 9). Its swatch covers left + 1 to left + 23,
  // leaving a one-pixel face border; for example, cell 10 spans x 26–48 and y 26–48.
  ASSERT_EQ(grid.Width(), 225);
  ASSERT_EQ(grid.Height(), height);
  // ColorToRGB resolves system colours such as clBtnText to the RGB that the grid holds.
  std::vector<TColor> expected(225 * height, Face);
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
  // Height is 25 times (entries / 9 + 1), counting empty entries, so 8 gives 25, 9 gives 50, 20
  // gives 75, and five colours plus four empties give 50.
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
    // Without a selection index, no mark is drawn.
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
  // The hook is global, so the destructor removes it. The lambda captures this, so the object must
  // outlive every build it watches.
  FakeTextRenderer() {
    SetTextRenderer([this](TBitmap& target, int x, int y, const std::string& text, const TFont& font,
                           TColor background, bool opaque) {
      calls.push_back({x, y, text, font.Color, background, opaque});
      // Marking the corner shows that the text was drawn into the grid itself.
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
  // The font colour is the swatch's RGB XOR 0xFFFFFF: $00563412 is RGB(0x12, 0x34, 0x56) and
  // becomes RGB(0xED, 0xCB, 0xA9), and white becomes black.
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
    // Every marked cell lies in the first row, so top is 0. MarkedCell is a cell, not an entry:
    // entry 3, after two empties, lands in cell 1.
    const int left = 25 * *c.MarkedCell, top = 0;
    const TColor swatch = StringToColor(list.Strings(c.SelIndex));
    ASSERT_EQ(text.calls.size(), 1u);
    const TextCall& call = text.calls[0];
    // The diamond is drawn opaque at offset (7, 7) inside the cell, on the swatch colour.
    EXPECT_EQ(call.X, left + 7);
    EXPECT_EQ(call.Y, top + 7);
    EXPECT_EQ(call.Text, "◆");
    EXPECT_EQ(ColorToString(ColorToRGB(call.FontColor)), ColorToString(c.FontColor));
    EXPECT_EQ(ColorToRGB(call.Background), ColorToRGB(swatch));
    EXPECT_TRUE(call.Opaque);
    EXPECT_EQ(grid->PixelColor(left + 7, top + 7), ColorToRGB(c.FontColor));

    // The focus frame inverts every other pixel of the cell's outline.
    const TColor face = ColorToRGB(clBtnFace), inverted = face ^ 0xFFFFFF;
    int faceCount = 0, invertedCount = 0;
    // The loop makes 100 visits, the corners twice each. More than 20 of each kind shows that the
    // frame alternates between face and inverted face rather than being solid.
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

// A 2 x 2 moto.bmp still gives a 225 x 25 grid: only its pixel format carries over.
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

// Put16 and Put32 write little-endian values, as BMP headers require.
void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v);
  Put16(s, v >> 16);
}

// An RLE8 file of Width x Height with a palette of three entries.
std::string Rle8File(int Width, int Height, const std::string& Data) {
  // A 14-byte file header, a 40-byte info header and three 4-byte palette entries make 66 bytes
  // before the pixel data.
  const uint32_t offBits = 14 + 40 + 3 * 4;
  std::string f = "BM";
  Put32(f, offBits + static_cast<uint32_t>(Data.size()));
  Put32(f, 0);
  Put32(f, offBits);
  // A positive height means rows are stored bottom-up.
  for (uint32_t v : {40u, static_cast<uint32_t>(Width), static_cast<uint32_t>(Height)}) Put32(f, v);
  Put16(f, 1);
  Put16(f, 8);
  // Compression 1 is RLE8, followed by the data size, the resolution, three palette colours used
  // and 0 important.
  for (uint32_t v : {1u, static_cast<uint32_t>(Data.size()), 2835u, 2835u, 3u, 0u}) Put32(f, v);
  for (uint32_t c : {0x00FF0000u, 0x00F0F0F0u, 0x00123456u}) Put32(f, c);  // red, the button face, a dark blue
  return f + Data;
}

// A moto.bmp saved by the bitmap from a few pixels of the given format.
std::string SavedMoto(TPixelFormat Format, HPALETTE Palette = nullptr) {
  // A 7 x 3 image with a gradient on its middle row, so pixel data differs from row to row.
  TBitmap moto;
  moto.SetPixelFormat(Format);
  if (Palette) moto.SetPalette(Palette);
  moto.SetSize(7, 3);
  for (int x = 0; x < 7; ++x) moto.Canvas()->SetPixels(x, 1, RGB(30 * x, 200, 255 - 30 * x));
  TMemoryStream stream;
  moto.SaveToStream(stream);
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

HPALETTE ThreeEntries() {
  const PALETTEENTRY entries[] = {{255, 0, 0, 0}, {240, 240, 240, 0}, {1, 2, 3, 0}};
  return CreatePaletteFromEntries(entries, 3);
}

// The grid as it would be made from moto.bmp read whole, pixels and all.
struct Drawn {
  std::string Error;
  std::unique_ptr<TBitmap> Grid;
};
// The reference result: it loads the file fully and then paints. On an exception it keeps the
// message and drops the grid.
Drawn FromWholeMoto(const TStringList& list, const std::string& path) {
  Drawn d;
  try {
    d.Grid = std::make_unique<TBitmap>();
    d.Grid->LoadFromFile(path);
    PaintSwatchGrid(*d.Grid, list);
  } catch (const Exception& e) {
    d.Error = e.Message();
    d.Grid.reset();
  }
  return d;
}
// On an exception, Grid stays null and only the message is kept.
Drawn Built(const TStringList& list, const std::string& path) {
  Drawn d;
  try {
    d.Grid = BuildSwatchGrid(list, path);
  } catch (const Exception& e) {
    d.Error = e.Message();
  }
  return d;
}

// Compares the error texts first. When there is no error, it compares format, size, palette entry
// count and every row's raw bytes.
TEST(SwatchGrid, IsWhatAWholeMotoWouldGiveWithoutReadingItsPixels) {
  const TStringList list = ListOf({"clRed", "$00F0F0F0", "$00018004", "", "clBtnShadow", "$00563412"});
  // RLE8 pairs: a run of 3 of index 1, end of line (0, 0), a run of 2 of index 2, end of bitmap
  // (0, 1). At width 2 the first run passes the row. The single byte 3 ends inside a run, and 60
  // bytes keep the headers but only part of the pixels.
  const std::string rleRows = std::string{3, 1, 0, 0, 2, 2, 0, 1};
  const struct {
    const char* Name;
    std::string File;
  } motos[] = {
      {"24 bits", SavedMoto(pf24bit)},
      {"32 bits", SavedMoto(pf32bit)},
      {"15 bits", SavedMoto(pf15bit)},
      {"16 bits", SavedMoto(pf16bit)},
      {"8 bits, default palette", SavedMoto(pf8bit)},
      {"8 bits, three entries", SavedMoto(pf8bit, ThreeEntries())},
      {"4 bits, three entries", SavedMoto(pf4bit, ThreeEntries())},
      {"1 bit", SavedMoto(pf1bit)},
      {"RLE8, three entries", Rle8File(3, 2, rleRows)},
      {"RLE8 whose run passes the row", Rle8File(2, 2, rleRows)},
      {"RLE8 ending inside a run", Rle8File(3, 2, std::string{3})},
      {"24 bits cut short", SavedMoto(pf24bit).substr(0, 60)},
      {"no bitmap at all", "BM"},
  };
  TempDir dir;
  const std::string path = dir.file("moto.bmp");
  for (const auto& m : motos) {
    SCOPED_TRACE(m.Name);
    TempDir::Write(path, m.File);
    const Drawn want = FromWholeMoto(list, path), got = Built(list, path);
    // Errors must match exactly, including when both are empty.
    ASSERT_EQ(got.Error, want.Error);
    if (!want.Grid) continue;
    const TBitmap &g = *got.Grid, &w = *want.Grid;
    ASSERT_EQ(g.PixelFormat(), w.PixelFormat());
    ASSERT_EQ(g.Width(), w.Width());
    ASSERT_EQ(g.Height(), w.Height());
    ASSERT_EQ(PaletteEntryCount(g.Palette()), PaletteEntryCount(w.Palette()));
    for (int y = 0; y < g.Height(); ++y)
      ASSERT_EQ(std::memcmp(g.ScanLine(y), w.ScanLine(y), static_cast<size_t>(g.RowBytes())), 0) << "row " << y;
  }
}

// Ten runs on every row of a 20000 x 20000 RLE8 moto.bmp: 400 MB of pixels
// that the grid has no use for.
TEST(SwatchGrid, ABigMotoCostsItsFileNotItsPixels) {
  // Each row has ten runs of 255 pixels of index 1 followed by end of line, and the data closes
  // with end of bitmap. That makes a file of about 440 KB for 400 MB of decoded pixels.
  std::string rows;
  for (int y = 0; y < 20000; ++y) {
    for (int run = 0; run < 10; ++run) rows += {char(255), char(1)};
    rows += {char(0), char(0)};
  }
  rows += {char(0), char(1)};
  TempDir dir;
  const std::string file = Rle8File(20000, 20000, rows);
  TempDir::Write(dir.file("moto.bmp"), file);
  AllocationProbe probe;
  auto grid = BuildSwatchGrid(ListOf({"clRed"}), dir.file("moto.bmp"));
  // The probe's Largest must stay below twice the file size, far below what decoding the pixels
  // would take.
  EXPECT_LT(probe.Largest(), 2 * file.size());
  EXPECT_EQ(grid->PixelFormat(), pf8bit);
  EXPECT_EQ(PaletteEntryCount(grid->Palette()), 3);
  // The single clRed entry fills cell 0; the rest of the grid is button face.
  ExpectGrid(*grid, 25, {{0, clRed}});
}

// At 5 bits per channel, and 6 for green in 5-6-5, 240 is stored as 239, and (4, 128, 1) becomes
// (0, 132, 0) or (0, 130, 0). Black and white are stored exactly.
TEST(SwatchGrid, FifteenAndSixteenBitSwatchesAreTheNearestColoursTheFormatHolds) {
  const struct {
    const char* Name;
    TPixelFormat Format;
    TColor Face, Grey240, Mixed;  // (240, 240, 240) and (4, 128, 1) as stored
  } rows[] = {
      {"5-5-5", pf15bit, RGB(239, 239, 239), RGB(239, 239, 239), RGB(0, 132, 0)},
      {"5-6-5", pf16bit, RGB(239, 239, 239), RGB(239, 239, 239), RGB(0, 130, 0)},
  };
  TempDir dir;
  const std::string path = dir.file("moto.bmp");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Name);
    TempDir::Write(path, SavedMoto(r.Format));
    auto grid = BuildSwatchGrid(ListOf({"$00F0F0F0", "$00018004", "clWhite"}), path);
    ASSERT_EQ(grid->PixelFormat(), r.Format);
    ExpectGrid(*grid, 25, {{0, r.Grey240}, {1, r.Mixed}, {2, clWhite}}, r.Face);
  }
}

// A missing file raises EFOpenError with the platform's open-failure text for that path. A
// nonempty entry that is not a colour raises EConvertError naming it, while the empty entry before
// it is skipped.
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
  // The cell is (y / 25) * 9 + x / 25 for x in 0–224 and y ≥ 0, with no upper limit on y: (100,
  // 260) gives 10 * 9 + 4 = 94. x = 225 or a negative coordinate gives −1.
  for (const Point& p : {Point{0, 0, 0}, Point{24, 24, 0}, Point{25, 0, 1}, Point{224, 0, 8}, Point{0, 25, 9},
                         Point{224, 49, 17}, Point{100, 260, 94}, Point{225, 0, -1}, Point{-1, 0, -1},
                         Point{0, -1, -1}}) {
    SCOPED_TRACE(testing::Message() << "(" << p.X << ", " << p.Y << ")");
    EXPECT_EQ(SwatchCellAt(p.X, p.Y), p.Cell);
  }
  const TStringList list = ListOf({"", "clRed", "", "", "clBlue", "clLime"});
  // EntryOfCell returns the index of the nth nonempty entry: cells 0, 1 and 2 map to entries 1, 4
  // and 5, and cells past the swatches, or −1, map to −1.
  const int expected[] = {1, 4, 5, -1, -1};
  for (int cell = 0; cell < 5; ++cell) EXPECT_EQ(EntryOfCell(list, cell), expected[cell]) << "cell " << cell;
  EXPECT_EQ(EntryOfCell(list, -1), -1);
}

}  // namespace
