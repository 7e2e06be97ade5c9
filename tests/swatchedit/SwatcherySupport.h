// Swatchery's window in a program folder of its own (a temp folder whose
// path has blanks), with scripted file, colour and message dialogs.
#pragma once

#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "ProgramFolder.h"
#include "SwatchGrid.h"
#include "swatchedit/Unit_Main.h"

class SwatcheryFolder : public ProgramFolder {
 protected:
  SwatcheryFolder() : ProgramFolder("Swatchery") {}
  void SetUp() override {
    ProgramFolder::SetUp();
    WriteMoto();
  }

  swatchery::TfrmMain& OpenSwatchery() {
    swatchery_ = Application->CreateForm<swatchery::TfrmMain>();
    Application->ShowMainForm();
    return *swatchery_;
  }
  // The colour dialog through a click on the current-colour panel.
  void PickColour(std::optional<TColor> answer) {
    dialogs_.AnswerColour(answer);
    QTest::mouseClick(swatchery_->ui.pnColor, Qt::LeftButton, {}, QPoint(5, 5));
  }
  void ClickCell(int cell, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(swatchery_->ui.imgColor, button, {},
                      QPoint(kSwatchCell * (cell % kSwatchColumns) + 12, kSwatchCell * (cell / kSwatchColumns) + 12));
  }
  void OpenSpuit(const std::string& name) {
    dialogs_.Answer(folder_ + name);
    swatchery_->ui.btnSpuitOpen->click();
  }
  std::vector<std::string> ErrorTexts() const {
    std::vector<std::string> errors;
    for (const auto& m : ErrorBoxes()) errors.push_back(m.Text);
    return errors;
  }

  swatchery::TfrmMain* swatchery_ = nullptr;
};

// The cells of a grid whose square is not a plain swatch or plain
// background: where the selection mark stands.
inline std::vector<int> MarkedCells(const TBitmap& grid) {
  std::vector<int> marked;
  const TColor face = ColorToRGB(clBtnFace);
  const int cells = grid.Height() / kSwatchCell * kSwatchColumns;
  for (int cell = 0; cell < cells; ++cell) {
    const int left = kSwatchCell * (cell % kSwatchColumns), top = kSwatchCell * (cell / kSwatchColumns);
    const TColor inner = grid.PixelColor(left + 1, top + 1);
    bool plain = true;
    for (int y = 0; y < kSwatchCell && plain; ++y)
      for (int x = 0; x < kSwatchCell && plain; ++x) {
        const bool edge = x == 0 || y == 0 || x == kSwatchCell - 1 || y == kSwatchCell - 1;
        plain = grid.PixelColor(left + x, top + y) == (edge ? face : inner);
      }
    if (!plain) marked.push_back(cell);
  }
  return marked;
}

// The swatch colours in cell order, up to the first cell of plain background.
inline std::vector<TColor> SwatchColours(const TBitmap& grid) {
  std::vector<TColor> colours;
  const int cells = grid.Height() / kSwatchCell * kSwatchColumns;
  for (int cell = 0; cell < cells; ++cell) {
    const TColor c = grid.PixelColor(kSwatchCell * (cell % kSwatchColumns) + 3, kSwatchCell * (cell / kSwatchColumns) + 3);
    if (c == ColorToRGB(clBtnFace)) break;
    colours.push_back(c);
  }
  return colours;
}
