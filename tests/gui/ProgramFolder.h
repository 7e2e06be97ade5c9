// A program's window tests, each in a program folder of its own (a temp
// folder whose path has blanks): the programs find their files beside their
// executable. Every dialog is scripted.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Forms.h"
#include "GuiSupport.h"
#include "TempDir.h"

class ProgramFolder : public ::testing::Test {
 protected:
  explicit ProgramFolder(std::string Program) : program_(std::move(Program)) {}

  void SetUp() override {
    folder_ = dir_.file("Program Files (test)") + "/";
    std::filesystem::create_directory(folder_);
    title_ = Application->Title;
    RunAs(program_);
  }
  void TearDown() override {
    Application->ReleaseForms();
    Application->SetExeName("");
    Application->Title = title_;
  }

  // The application from here on is Program, started from this folder.
  void RunAs(const std::string& Program) {
    Application->SetExeName(folder_ + Program);
    Application->Title = Program;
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
  std::vector<ShownMessage> ErrorBoxes() const {
    std::vector<ShownMessage> errors;
    for (const auto& m : dialogs_.Messages)
      if (m.Kind == TMsgKind::Error) errors.push_back(m);
    return errors;
  }

  TempDir dir_;
  std::string folder_;
  ScriptedDialogs dialogs_;

 private:
  std::string program_;
  std::string title_;
};
