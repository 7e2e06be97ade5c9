#include "Dialogs.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHash>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QScreen>
#include <QSettings>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "Forms.h"
#include "MessageLines.h"
#include "QtBridge.h"
#include "SysUtils.h"

TDialogSeam DialogSeam;
std::string LastDialogFolder;

std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& Filter) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start <= Filter.size() && !Filter.empty()) {
    auto bar = Filter.find('|', start);
    if (bar == std::string::npos) {
      parts.push_back(Filter.substr(start));
      break;
    }
    parts.push_back(Filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) entries.emplace_back(parts[i], parts[i + 1]);
  return entries;
}

namespace {

// Qt reads the patterns from the last parentheses of an entry, blank-separated,
// and with HideNameFilterDetails shows the entry without them: the description
// as it stands.
QString QtFilterEntry(const std::pair<std::string, std::string>& Entry) {
  QString patterns = ToQString(Entry.second);
  patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
  return ToQString(Entry.first) + QStringLiteral(" (") + patterns + QLatin1Char(')');
}

// 1-based; Qt names the chosen entry by the text it shows, which may be the
// description alone.
int ChosenFilter(const QFileDialog& Dialog, const TFileDialogRequest& Request) {
  const QString chosen = Dialog.selectedNameFilter();
  for (std::size_t i = 0; i < Request.Filters.size(); ++i)
    if (chosen == QtFilterEntry(Request.Filters[i]) || chosen == ToQString(Request.Filters[i].first).trimmed())
      return static_cast<int>(i) + 1;
  return Request.FilterIndex;
}

// The columns of Qt's file model.
enum { NameColumn, SizeColumn, TypeColumn, DateColumn };

// Qt's file model writes sizes and dates in the machine's locale; the dialogs
// show them in the programs' own (Initialize makes it Japanese), as they show
// the file types.
class TLocaleFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& Index, int Role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (Role != Qt::DisplayRole || !files || (Index.column() != SizeColumn && Index.column() != DateColumn))
      return QIdentityProxyModel::data(Index, Role);
    const QModelIndex source = mapToSource(Index);
    if (Index.column() == DateColumn) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
    if (files->isDir(source)) return QIdentityProxyModel::data(Index, Role);
    return QLocale().formattedDataSize(files->size(source));
  }
};

// The width a cell of View needs to show Text whole.
int CellWidth(const QTreeView& View, const QString& Text) {
  QStyleOptionViewItem option;
  option.initFrom(&View);
  option.features = QStyleOptionViewItem::HasDisplay;
  option.text = Text;
  return View.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &View).width();
}

// The size the user last gave a file dialog, kept beside Qt's own state of its
// dialogs, so that both programs and later runs open at it. Qt keeps no size
// of its own: a dialog nobody resized opens at the size it fits itself to.
const QString kKeptSizeKey = QStringLiteral("FileDialog/dialogSize");

std::optional<QSize> KeptDialogSize() {
  const QSize size = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).value(kKeptSizeKey).toSize();
  if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
  return size;
}

void KeepDialogSize(QSize Size) {
  QSettings(QSettings::UserScope, QStringLiteral("QtProject")).setValue(kKeptSizeKey, Size);
}

// Qt sizes the detail view's columns for English samples, so Japanese types
// and dates came cut. The size, type and date columns get the width of their
// widest text (the programs' own file types, before a folder is read; then
// what the folder shows, whenever its rows change) and the name column the
// rest of the view. The dialog opens at the size the user last gave one, else
// wide enough for a name column of Qt's first width beside the others: never
// from the name column Qt restored, which is the last fit's own result.
// It watches the dialog's widgets: it must go before they do, while they are
// whole.
class TDetailColumnsFit : public QObject {
 public:
  TDetailColumnsFit(QFileDialog& Dialog, QTreeView& View, const QFileSystemModel& Files, std::optional<QSize> Kept)
      : dialog_(Dialog), view_(View), kept_(Kept) {
    const QLocale locale;
    const QMimeDatabase mimes;
    const QStringList samples[] = {
        {},
        {locale.formattedDataSize(1023), locale.formattedDataSize(1023 * 1024 + 1013),
         locale.formattedDataSize(1023 * 1024 * 1024 + 1013 * 1024)},
        {QCoreApplication::translate("QAbstractFileIconProvider", "Folder"), mimes.mimeTypeForName("image/png").comment(),
         mimes.mimeTypeForName("image/bmp").comment()},
        {locale.toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59)), QLocale::ShortFormat)},
    };
    // Not the widths Qt restored: those are the last folder's.
    QHeaderView& header = *View.header();
    for (int column = SizeColumn; column <= DateColumn; ++column) {
      int width = header.sectionSizeHint(column);
      for (const QString& text : samples[column]) width = std::max(width, CellWidth(View, text));
      header.resizeSection(column, width);
    }
    // Rows come, go and get their texts a few at a time: one fit after each burst.
    refit_.setSingleShot(true);
    refit_.setInterval(0);
    connect(&refit_, &QTimer::timeout, this, &TDetailColumnsFit::FitContents);
    auto later = [this] { refit_.start(); };
    connect(&Files, &QFileSystemModel::directoryLoaded, this, later);
    if (const QAbstractItemModel* shown = View.model()) {
      connect(shown, &QAbstractItemModel::rowsInserted, this, later);
      connect(shown, &QAbstractItemModel::rowsRemoved, this, later);
      connect(shown, &QAbstractItemModel::dataChanged, this, later);
      connect(shown, &QAbstractItemModel::layoutChanged, this, later);
      connect(shown, &QAbstractItemModel::modelReset, this, later);
    }
    Dialog.installEventFilter(this);
    View.viewport()->installEventFilter(this);
  }

  // The size the dialog opened at; a different one at its end is the user's.
  QSize OpenedSize() const { return opened_; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == &dialog_ && Event->type() == QEvent::Show && !opened_.isValid()) {
      SizeDialog();
      opened_ = dialog_.size();
    } else if (Watched == view_.viewport() && Event->type() == QEvent::Resize) {
      FitName();
    }
    return false;
  }

 private:
  // The width of the columns right of the name.
  int OthersWidth() const {
    const QHeaderView& header = *view_.header();
    int width = 0;
    for (int column = SizeColumn; column < header.count(); ++column)
      if (!header.isSectionHidden(column)) width += header.sectionSize(column);
    return width;
  }

  void FitName() {
    QHeaderView& header = *view_.header();
    header.resizeSection(NameColumn,
                         std::max(header.sectionSizeHint(NameColumn), view_.viewport()->width() - OthersWidth()));
  }

  // Children have their sizes by the dialog's Show event, which comes before
  // the window is mapped: no visible jump.
  void SizeDialog() {
    const QScreen* screen = dialog_.screen();
    const QSize room = screen ? screen->availableGeometry().size() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (kept_) {
      dialog_.resize(kept_->boundedTo(room));
      return;
    }
    if (!view_.isVisible()) return;  // the list view shows: no columns
    // Qt's first name column: 26 wide letters of the dialog's font.
    const int name = QFontMetrics(dialog_.font()).horizontalAdvance(QString(26, QLatin1Char('w')));
    const int width = std::min(dialog_.width() + name + OthersWidth() - view_.viewport()->width(), room.width());
    if (width > dialog_.width()) dialog_.resize(width, dialog_.height());
  }

  // What the rows show, no more: the room they do not need goes to the names.
  // Every row counts (Qt's own hint looks at a thousand around those in
  // view), each different text measured once.
  void FitContents() {
    const QAbstractItemModel* shown = view_.model();
    const QModelIndex folder = view_.rootIndex();
    const int rows = shown ? shown->rowCount(folder) : 0;
    if (rows == 0) return;  // nothing read yet: the samples stand
    QHeaderView& header = *view_.header();
    for (int column = SizeColumn; column <= DateColumn; ++column) {
      QHash<QString, int>& widths = widths_[column - SizeColumn];
      int width = header.sectionSizeHint(column);
      for (int row = 0; row < rows; ++row) {
        const QModelIndex cell = shown->index(row, column, folder);
        auto known = widths.find(cell.data().toString());
        if (known == widths.end()) known = widths.insert(cell.data().toString(), view_.sizeHintForIndex(cell).width());
        width = std::max(width, *known);
      }
      header.resizeSection(column, width);
    }
    FitName();
  }

  QFileDialog& dialog_;
  QTreeView& view_;
  const std::optional<QSize> kept_;
  QSize opened_;
  QTimer refit_;
  QHash<QString, int> widths_[DateColumn - SizeColumn + 1];  // by text, for each detail column
};

std::optional<TFileDialogChoice> RunQtFileDialog(const TFileDialogRequest& Request) {
  QFileDialog dialog(QApplication::activeWindow(), ToQString(Request.Title));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setProxyModel(new TLocaleFileColumns(&dialog));
  auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  auto* files = dialog.findChild<QFileSystemModel*>();
  std::optional<TDetailColumnsFit> fit;
  if (details && files) fit.emplace(dialog, *details, *files, KeptDialogSize());
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(Request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // A typed name need not exist: opening it then reports the platform's open error.
  dialog.setFileMode(QFileDialog::AnyFile);
  if (Request.Save) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  QStringList filters;
  for (const auto& entry : Request.Filters) filters << QtFilterEntry(entry);
  dialog.setNameFilters(filters);
  if (Request.FilterIndex >= 1 && Request.FilterIndex <= filters.size())
    dialog.selectNameFilter(filters[Request.FilterIndex - 1]);
  if (!Request.Folder.empty()) dialog.setDirectory(ToQString(Request.Folder));
  if (!Request.FileName.empty()) dialog.selectFile(ToQString(ExtractFileName(Request.FileName)));
  const int result = dialog.exec();
  if (fit && dialog.size() != fit->OpenedSize()) KeepDialogSize(dialog.size());
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return TFileDialogChoice{FromQString(dialog.selectedFiles().front()), ChosenFilter(dialog, Request)};
}

}  // namespace

bool TFileDialog::Execute() {
  std::string folder = ExtractFilePath(fileName_);
  if (folder.empty()) folder = LastDialogFolder;
  TFileDialogRequest request{save_, ParseFilter(Filter), FilterIndex, DefaultExt, fileName_, folder, Title};
  std::optional<TFileDialogChoice> chosen =
      DialogSeam.FileDialog ? DialogSeam.FileDialog(request) : RunQtFileDialog(request);
  if (!chosen) return false;
  std::string name = chosen->FileName;
  if (!DefaultExt.empty() && ExtractFileExt(name).empty()) name += "." + DefaultExt;
  fileName_ = name;
  if (chosen->FilterIndex >= 1 && chosen->FilterIndex <= static_cast<int>(request.Filters.size()))
    FilterIndex = chosen->FilterIndex;
  LastDialogFolder = ExtractFilePath(name);
  return true;
}

namespace {

// The width a window manager's title bar needs to show Caption whole. Its
// title font is often a bold one, and a centred title keeps as much room on
// the icon's side as the buttons (up to three, about a line square, with
// gaps) take on theirs.
int CaptionWidth(const QString& Caption) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  font.setBold(true);
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance(Caption) + 8 * metrics.height();
}

// Lays out Qt's message box when it shows, before Qt sizes it by its
// layout's minimum: the text in lines of our own breaking, short enough that
// Qt does not wrap them again, and a row as wide as the caption needs.
class TMessageBoxFit : public QObject {
 public:
  TMessageBoxFit(QMessageBox& Box, QString Text) : box_(Box), text_(std::move(Text)) { Box.installEventFilter(this); }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == &box_ && Event->type() == QEvent::Show && !fitted_) {
      fitted_ = true;
      Fit();
    }
    return false;
  }

 private:
  void Fit() {
    auto* grid = qobject_cast<QGridLayout*>(box_.layout());
    auto* label = box_.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (!grid || !label) return;
    // Qt wraps the text itself once the box would pass half the screen or
    // 500 pixels, on the screen under the mouse.
    const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = box_.screen();
    const int widest = std::min(screen ? screen->availableGeometry().width() / 2 : 500, 500);
    const int beside = label->mapTo(&box_, QPoint()).x() + grid->contentsMargins().right();
    box_.setText(MessageLines(text_, label->fontMetrics(), widest - beside).join(QLatin1Char('\n')));
    grid->addItem(new QSpacerItem(CaptionWidth(box_.windowTitle()), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }

  QMessageBox& box_;
  const QString text_;
  bool fitted_ = false;
};

void ShowBox(TMsgKind Kind, const std::string& Caption, const std::string& Text) {
  if (DialogSeam.MessageBox) {
    DialogSeam.MessageBox(Kind, Caption, Text);
    return;
  }
  QMessageBox box(Kind == TMsgKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, ToQString(Caption),
                  ToQString(Text), QMessageBox::Ok, QApplication::activeWindow());
  // Our line feeds are the layout; a path with a "<" in it is no markup.
  box.setTextFormat(Qt::PlainText);
  TMessageBoxFit fit(box, ToQString(Text));
  box.exec();
}

}  // namespace

void ShowMessage(const std::string& Text) { ShowBox(TMsgKind::Information, Application->Title, Text); }

void ShowErrorBox(const std::string& Caption, const std::string& Text) { ShowBox(TMsgKind::Error, Caption, Text); }

void Beep() {
  if (DialogSeam.Beep) {
    DialogSeam.Beep();
    return;
  }
  QApplication::beep();
}
