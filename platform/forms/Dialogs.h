// Open and save dialogs, message boxes and the beep. Every one of them goes
// through DialogSeam: a test sets its hooks to answer or record, a real run
// leaves them empty and gets Qt's dialogs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Classes.h"
#include "Graphics.h"

enum class TMsgKind { Information, Error };

struct TFileDialogRequest {
  bool Save = false;
  // Description and pattern of each filter entry, in order.
  std::vector<std::pair<std::string, std::string>> Filters;
  int FilterIndex = 1;  // 1-based, as the dialogs count: the entry selected when the dialog opens
  std::string DefaultExt;
  std::string FileName;
  std::string Folder;  // where the dialog opens
  std::string Title;
};

struct TFileDialogChoice {
  std::string FileName;
  int FilterIndex = 1;  // the entry selected when the user confirmed
};

struct TDialogSeam {
  // The user's choice, or nothing when the user cancels.
  std::function<std::optional<TFileDialogChoice>(const TFileDialogRequest&)> FileDialog;
  std::function<void(TMsgKind Kind, const std::string& Caption, const std::string& Text)> MessageBox;
  std::function<void()> Beep;
  // The colour dialog opened on Initial: the chosen colour, or nothing on cancel.
  std::function<std::optional<TColor>(TColor Initial)> ColorDialog;
};
extern TDialogSeam DialogSeam;

// The folder of the last name confirmed in an open or save dialog of this
// program, which the desktop keeps for it: a dialog whose FileName names no
// folder opens there.
extern std::string LastDialogFolder;

// "Desc1|Pattern1|Desc2|Pattern2..." into its entries; a trailing description
// without pattern is dropped.
std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& Filter);

// Opens on the entry FilterIndex and in the folder of FileName (or the last
// folder of any file dialog); both then follow what the user chose.
class TFileDialog : public TObject {
 public:
  std::string Filter;
  int FilterIndex = 1;
  // Appended, after a dot, to a chosen name that has no extension.
  std::string DefaultExt;
  std::string Title;

  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& Value) { fileName_ = Value; }

  // True when the user confirmed a name; FileName then holds it.
  bool Execute();

 protected:
  explicit TFileDialog(bool Save) : save_(Save) {}

 private:
  bool save_;
  std::string fileName_;
};

class TOpenDialog : public TFileDialog {
 public:
  TOpenDialog() : TFileDialog(false) {}
  const char* ClassName() const override { return "TOpenDialog"; }
};

// Does not ask before replacing a file.
class TSaveDialog : public TFileDialog {
 public:
  TSaveDialog() : TFileDialog(true) {}
  const char* ClassName() const override { return "TSaveDialog"; }
};

// A modal box with an OK button, captioned with the application title.
void ShowMessage(const std::string& Text);
// The platform's error box for an error no handler caught.
void ShowErrorBox(const std::string& Caption, const std::string& Text);
// The system's default sound.
void Beep();
