// Swatchery's window in a program folder of its own (a temp folder whose
// path has blanks), with scripted file, colour and message dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "GuiSupport.h"
#include "SwatchGrid.h"
#include "TempDir.h"
#include "swatchedit/Unit_Main.h"

class SwatcheryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.file("Program Files (test)") + "/";
    std::filesystem::create_directory(folder_);
    Application->SetExeName(folder_ + "Swatchery");
    Application->Title = "Swatchery";
    DialogSeam.ColorDialog = [this](TColor initial) -> std::optional<TColor> {
      colourDialogOpenedOn_.push_back(initial);
      if (colourAnswers_.empty()) {
        ADD_FAILURE() << "a colour dialog opened that the test did not script";
        return std::nullopt;
      }
      auto answer = colourAnswers_.front();
      colourAnswers_.pop_front();
      return answer;
    };
    WriteMoto();
  }
  void TearDown() override {
    Application->ReleaseForms();
    Application->SetExeName("");
    Application->Title = "Tintvale";
  }

  void WriteColorList(const std::string& text) { TempDir::Write(folder_ + "Hueroll.dat", text); }
  std::string ColorListFile() const { return TempDir::Read(folder_ + "Hueroll.dat"); }
  void WriteMoto() {
    TBitmap moto;
    FillBitmap(moto, 8, 8, [](int, int) { return clWhite; });
    moto.SaveToFile(folder_ + "moto.bmp");
  }
  void WriteBmp(const std::string& name, int w, int h, const std::function<TColor(int, int)>& pixel) {
    TBitmap bmp;
    FillBitmap(bmp, w, h, pixel);
    bmp.SaveToFile(folder_ + name);
  }

  swatchery::TfrmMain& OpenSwatchery() {
    swatchery_ = Application->CreateForm<swatchery::TfrmMain>();
    Application->ShowMainForm();
    return *swatchery_;
  }
  // The colour dialog through a click on the current-colour panel.
  void PickColour(std::optional<TColor> answer) {
    colourAnswers_.push_back(answer);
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
    for (const auto& m : dialogs_.Messages)
      if (m.Kind == TMsgKind::Error) errors.push_back(m.Text);
    return errors;
  }

  TempDir dir_;
  std::string folder_;
  ScriptedDialogs dialogs_;
  std::deque<std::optional<TColor>> colourAnswers_;
  std::vector<TColor> colourDialogOpenedOn_;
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
