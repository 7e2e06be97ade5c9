#include "Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTranslator>
#include <algorithm>
#include <new>

#include "Dialogs.h"
#include "QtBridge.h"
#include "SysUtils.h"

void InstallQtTextRenderer();  // TextRenderer.cpp

namespace {

TApplication theApplication;

// What Debian's qtbase_ja lacks of the file dialogs' texts: Qt 6 moved the
// file type names to a context of their own, which it does not translate.
class TMissingQtTexts : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* Context, const char* SourceText, const char*, int) const override {
    struct Entry {
      const char* context;
      const char* source;
      const char* text;
    };
    static const Entry entries[] = {
        {"QAbstractFileIconProvider", "Folder", "フォルダ"},
        {"QAbstractFileIconProvider", "Drive", "ドライブ"},
        {"QAbstractFileIconProvider", "File", "ファイル"},
        {"QAbstractFileIconProvider", "Shortcut", "ショートカット"},
        {"QAbstractFileIconProvider", "Unknown", "不明"},
    };
    for (const Entry& e : entries)
      if (qstrcmp(Context, e.context) == 0 && qstrcmp(SourceText, e.source) == 0) return QString::fromUtf8(e.text);
    return QString();
  }
};

}  // namespace
TApplication* Application = &theApplication;

// ------------------------------------------------------------------ TForm

TForm::TForm(QWidget* Parent) : QWidget(Parent, Qt::Window) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  SetColor(clBtnFace);
}

void TForm::FixClientSize() { setFixedSize(size()); }

void TForm::SetColor(TColor Color) {
  QPalette p = palette();
  QColor c = ToQColor(Color);
  p.setColor(QPalette::Window, c);
  p.setColor(QPalette::Button, c);
  setPalette(p);
  setAutoFillBackground(true);
}

void TForm::DoCreate() { emit Create(this); }

void TForm::DisconnectHandlers() {
  for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

void TForm::showEvent(QShowEvent* Event) {
  if (!centred_ && isWindow()) {
    centred_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      QRect frame = frameGeometry();
      move(area.center() - QPoint(frame.width() / 2, frame.height() / 2) + (pos() - frame.topLeft()));
    }
  }
  QWidget::showEvent(Event);
}

void TForm::closeEvent(QCloseEvent* Event) {
  TCloseAction action = caHide;
  emit Close(this, action);
  if (action == caNone)
    Event->ignore();
  else
    Event->accept();
}

// ----------------------------------------------------------- TApplication

TApplication::TApplication() = default;

TApplication::~TApplication() { Finalize(); }

void TApplication::Finalize() {
  forms_.clear();
  translator_.reset();
  missingTexts_.reset();
  qt_.reset();
}

void TApplication::Initialize() {
  if (!QApplication::instance()) {
    // The desktop knows a program by its file, as the original platform's task
    // bar does: the X window class comes from the command's name and the
    // application name, a Wayland app id from the desktop file name.
    argv0_ = ExeName();
    argv_[0] = argv0_.data();
    qt_ = std::make_unique<QApplication>(argc_, argv_);
    const QString name = ToQString(ExtractFileName(argv0_));
    QCoreApplication::setApplicationName(name);
    QGuiApplication::setDesktopFileName(name);
  }
  if (!translator_) {
    // Qt's own texts (file and colour dialogs, the buttons of message boxes) in
    // the programs' language, whatever the machine's locale; ours only fill
    // the gaps, so they go first and are asked last.
    missingTexts_ = std::make_unique<TMissingQtTexts>();
    QCoreApplication::installTranslator(missingTexts_.get());
    translator_ = std::make_unique<QTranslator>();
    if (translator_->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(translator_.get());
    // The same for what Qt words from the locale: the file types (the mime
    // comments) and the dates and sizes of the file dialogs. The windows' own
    // texts are fixed and show no number a locale would change.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  }
  InstallQtTextRenderer();
}

void TApplication::SetIcon(const std::string& ResourcePath) {
  QApplication::setWindowIcon(QIcon(QString::fromStdString(ResourcePath)));
}

void TApplication::ShowMainForm() {
  if (TForm* form = MainForm()) form->show();
}

void TApplication::Run() {
  ShowMainForm();
  if (MainForm()) QApplication::exec();
  Finalize();
}

void TApplication::ReleaseForms() { forms_.clear(); }

std::string TApplication::ExeName() const { return exeName_.empty() ? ExecutablePath() : exeName_; }

void TApplication::HandleException(std::exception_ptr Error) noexcept {
  std::string text;
  try {
    std::rethrow_exception(Error);
  } catch (const Exception& e) {
    text = e.Message();
  } catch (const std::bad_alloc&) {
    text = PlatformText::OutOfResources;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = PlatformText::OutOfResources;
  }
  try {
    ShowErrorBox(Title, text);
  } catch (...) {
    // Nothing is left to report an error of the error box itself.
  }
}

// ------------------------------------------------------- TControlScrollBar

int TControlScrollBar::Position() const { return bar_->value(); }

void TControlScrollBar::SetPosition(int Value) { bar_->setValue(std::clamp(Value, bar_->minimum(), bar_->maximum())); }

// ------------------------------------------------------------- TScrollBox

TScrollBox::TScrollBox(QWidget* Parent)
    : QScrollArea(Parent), horz_(horizontalScrollBar()), vert_(verticalScrollBar()) {
  setWidgetResizable(false);
  viewport()->setBackgroundRole(QPalette::Window);
}

void TScrollBox::UpdateRange() {
  QWidget* contents = widget();
  if (!contents) return;
  int right = 0;
  int bottom = 0;
  for (QObject* child : contents->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isWindow() || w->isHidden()) continue;
    QRect g = w->geometry();
    right = std::max(right, g.x() + g.width());
    bottom = std::max(bottom, g.y() + g.height());
  }
  contents->resize(right, bottom);
}

TScrollBox* TScrollBox::Of(QWidget* Control) {
  for (QWidget* w = Control ? Control->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* box = qobject_cast<TScrollBox*>(w)) return box;
    if (w->isWindow()) break;
  }
  return nullptr;
}

void TScrollBox::resizeEvent(QResizeEvent* Event) {
  QScrollArea::resizeEvent(Event);
  int minW = minimumWidth(), minH = minimumHeight(), maxW = maximumWidth(), maxH = maximumHeight();
  emit ConstrainedResize(this, minW, minH, maxW, maxH);
}

void TScrollBox::showEvent(QShowEvent* Event) {
  UpdateRange();
  QScrollArea::showEvent(Event);
}
