// The protected-colour list drawn as swatches, nine 25 x 25 cells to a row,
// for the grid image of both programs.
#pragma once

#include <memory>
#include <string>

#include "Classes.h"
#include "Graphics.h"

constexpr int kSwatchCell = 25;
constexpr int kSwatchColumns = 9;
constexpr int kSwatchGridWidth = kSwatchCell * kSwatchColumns;

// Starts from the BMP at MotoPath, whose format and palette the grid keeps.
// Empty entries take no cell. When SelIndex names a non-empty entry, its
// swatch carries the selection mark. Raises the open error for a missing
// MotoPath and the conversion error for an entry that is no colour, so a
// caller that keeps its old picture on failure shows no half-drawn grid.
std::unique_ptr<TBitmap> BuildSwatchGrid(const TStringList& Colors, const std::string& MotoPath, int SelIndex = -1);
// The drawing of BuildSwatchGrid on a bitmap of any size: sized for the
// list, then every pixel painted in Grid's own format and palette.
void PaintSwatchGrid(TBitmap& Grid, const TStringList& Colors, int SelIndex = -1);

// The cell under a point of the grid, or -1 outside its width or above it.
int SwatchCellAt(int X, int Y);
// The list index of the entry drawn in Cell, or -1 when no entry is. With
// empty entries this differs from Cell; Swatchery's click selects the list
// index Cell itself (when the list is that long), not this entry.
int EntryOfCell(const TStringList& Colors, int Cell);
