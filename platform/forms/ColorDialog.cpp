/*
 * Execute asks the seam when one is set, otherwise Qt's non-native colour dialog; on OK the chosen
 * colour goes through ColorToRGB and only its low 24 bits are stored.
 */
#include "ColorDialog.h"

#include <QApplication>
#include <QColorDialog>
#include <optional>

#include "Dialogs.h"
#include "QtBridge.h"

bool TColorDialog::Execute() {
  std::optional<TColor> chosen;
  if (DialogSeam.ColorDialog) {
    chosen = DialogSeam.ColorDialog(Color);
  } else {
    QColorDialog dialog(ToQColor(Color), QApplication::activeWindow());
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    if (dialog.exec() == QDialog::Accepted) chosen = FromQColor(dialog.selectedColor());
  }
  if (!chosen) return false;
  Color = ColorToRGB(*chosen) & 0xFFFFFF;
  return true;
}
