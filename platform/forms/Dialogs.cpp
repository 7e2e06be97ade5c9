#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

#include "Forms.h"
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

std::optional<TFileDialogChoice> RunQtFileDialog(const TFileDialogRequest& Request) {
  QFileDialog dialog(QApplication::activeWindow(), ToQString(Request.Title));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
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
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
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

void ShowBox(TMsgKind Kind, const std::string& Caption, const std::string& Text) {
  if (DialogSeam.MessageBox) {
    DialogSeam.MessageBox(Kind, Caption, Text);
    return;
  }
  QMessageBox box(Kind == TMsgKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, ToQString(Caption),
                  ToQString(Text), QMessageBox::Ok, QApplication::activeWindow());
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
