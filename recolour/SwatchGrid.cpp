/*
 * Draws the protected-colour list as a grid of square swatches and maps points on that grid back
 * to list entries. BuildSwatchGrid loads the base BMP and hands it to PaintSwatchGrid, which
 * sizes, clears and fills it. SwatchCellAt and EntryOfCell then turn a click into a cell and the
 * cell into a list index, skipping empty entries as the painter does.
 */
#include "SwatchGrid.h"

namespace {

void DrawSelectionMark(TCanvas& Canvas, const TRect& Cell, TColor Color) {
  Canvas.Font.Color = RGB(255 - GetRValue(Color), 255 - GetGValue(Color), 255 - GetBValue(Color));
  Canvas.TextOut(Cell.Left + 7, Cell.Top + 7, "◆");
  Canvas.DrawFocusRect(Cell);
}

}  // namespace

std::unique_ptr<TBitmap> BuildSwatchGrid(const TStringList& Colors, const std::string& MotoPath, int SelIndex) {
  auto grid = std::make_unique<TBitmap>();
  // Every pixel is painted over: moto.bmp's own pixels are never needed.
  grid->LoadFormatFromFile(MotoPath);
  PaintSwatchGrid(*grid, Colors, SelIndex);
  return grid;
}

void PaintSwatchGrid(TBitmap& Grid, const TStringList& Colors, int SelIndex) {
  const int n = Colors.Count();
  // Rows are n / 9 + 1, counted over all entries including empty ones, so 9 entries give 2 rows,
  // which is 50 pixels.
  Grid.SetSize(kSwatchGridWidth, kSwatchCell * (n / kSwatchColumns + 1));

  TCanvas& canvas = *Grid.Canvas();
  canvas.Pen.Color = clBtnFace;
  canvas.Brush.Color = clBtnFace;
  canvas.Rectangle(0, 0, Grid.Width(), Grid.Height());

  int cell = 0;
  for (int k = 0; k < n; ++k) {
    const std::string& entry = Colors.Strings(k);
    if (entry.empty()) continue;
    const TColor color = StringToColor(entry);
    canvas.Brush.Color = color;
    const int left = kSwatchCell * (cell % kSwatchColumns);
    const int top = kSwatchCell * (cell / kSwatchColumns);
    const TRect square = Rect(left, top, left + kSwatchCell, top + kSwatchCell);
    canvas.Rectangle(square.Left, square.Top, square.Right, square.Bottom);
    if (k == SelIndex) DrawSelectionMark(canvas, square, color);
    ++cell;
  }
}

int SwatchCellAt(int X, int Y) {
  if (X < 0 || X >= kSwatchGridWidth || Y < 0) return -1;
  return (Y / kSwatchCell) * kSwatchColumns + X / kSwatchCell;
}

int EntryOfCell(const TStringList& Colors, int Cell) {
  if (Cell < 0) return -1;
  for (int k = 0; k < Colors.Count(); ++k) {
    if (Colors.Strings(k).empty()) continue;
    // Cell counts down over the non-empty entries only: with A, empty, B, Cell 1 returns index 2.
    if (Cell-- == 0) return k;
  }
  return -1;
}
