// The application object, forms and scroll boxes on Qt Widgets.
#pragma once

#include <QScrollArea>
#include <QWidget>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "Controls.h"
#include "Graphics.h"

class QApplication;
class QScrollBar;
class QTranslator;

enum TCloseAction { caNone, caHide, caFree, caMinimize };

// A top-level window: a fixed client area (the size its layout gives it),
// caption, system menu and minimise button, centred when first shown,
// clBtnFace behind everything.
class TForm : public QWidget, public TObject {
  Q_OBJECT
 public:
  explicit TForm(QWidget* Parent = nullptr);
  const char* ClassName() const override { return "TForm"; }

  // Fixes the client area at the current size; call after the layout is built.
  void FixClientSize();
  void SetColor(TColor Color);

  // Raises Create, as the platform does once the window is built.
  void DoCreate();

  // A window's controls outlive its own members (Qt frees children last), so
  // its destructor calls this first: no handler may run on freed members.
  void DisconnectHandlers();

 signals:
  void Create(TObject* Sender);
  void Close(TObject* Sender, TCloseAction& Action);

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  bool centred_ = false;
};

class TApplication {
 public:
  TApplication();
  ~TApplication();

  // Makes the Qt application (once), named to the desktop after the program's
  // file (ExeName), speaking Japanese in Qt's own texts and its locale;
  // installs the Qt text renderer for canvases.
  void Initialize();

  // Captions every message and error box.
  std::string Title;
  // The program's icon, for every window and the taskbar (a Qt resource path).
  void SetIcon(const std::string& ResourcePath);

  // Creates a window; the first one created is the main form. The
  // application owns it until the loop ends (or ReleaseForms).
  template <class T>
  T* CreateForm() {
    auto form = std::make_unique<T>();
    T* raw = form.get();
    forms_.push_back(std::move(form));
    raw->DoCreate();
    return raw;
  }
  TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

  // Shows the main form and runs the event loop until it closes.
  void Run();
  // Shows the main form without entering the loop (tests, screenshots).
  void ShowMainForm();
  void ReleaseForms();
  // Frees the windows and the Qt application; Run does this when the loop ends.
  void Finalize();

  // The full path of the running program; a test may place it elsewhere.
  std::string ExeName() const;
  void SetExeName(const std::string& Path) { exeName_ = Path; }

  // The error box for an error no handler caught: its message, captioned
  // with Title; then back to the event loop.
  void HandleException(std::exception_ptr Error) noexcept;

 private:
  // Qt keeps the command line it was given for as long as it runs.
  std::string argv0_;
  char* argv_[2] = {nullptr, nullptr};
  int argc_ = 1;
  std::unique_ptr<QApplication> qt_;
  std::unique_ptr<QTranslator> translator_;
  std::unique_ptr<QTranslator> missingTexts_;
  std::vector<std::unique_ptr<TForm>> forms_;
  std::string exeName_;
};

extern TApplication* Application;

// One scroll bar of a scroll box.
class TControlScrollBar {
 public:
  explicit TControlScrollBar(QScrollBar* Bar) : bar_(Bar) {}
  int Position() const;
  // Kept within the scroll range; scrolls the box.
  void SetPosition(int Value);
  bool Smooth = false;

 private:
  QScrollBar* bar_;
};

// Scrolls its children: the scroll range covers every child of its
// contents widget, so a control that grows makes the box scroll.
class TScrollBox : public QScrollArea, public TObject {
  Q_OBJECT
 public:
  explicit TScrollBox(QWidget* Parent = nullptr);
  const char* ClassName() const override { return "TScrollBox"; }

  TControlScrollBar& HorzScrollBar() { return horz_; }
  TControlScrollBar& VertScrollBar() { return vert_; }

  // Sizes the contents to the extent of its children.
  void UpdateRange();
  // The scroll box a control sits in, or nullptr.
  static TScrollBox* Of(QWidget* Control);

 signals:
  // Raised when the box's size is set (the window being built).
  void ConstrainedResize(TObject* Sender, int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight);

 protected:
  void resizeEvent(QResizeEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

 private:
  TControlScrollBar horz_;
  TControlScrollBar vert_;
};
