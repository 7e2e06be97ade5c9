/*
 * Keeps the panel text as QStatusBar's current message, shown with no timeout and repainted as
 * soon as it is set.
 */
#include "StatusBar.h"

#include "QtBridge.h"

TStatusBar::TStatusBar(QWidget* Parent) : QStatusBar(Parent) { setSizeGripEnabled(false); }

std::string TStatusBar::SimpleText() const { return FromQString(currentMessage()); }

void TStatusBar::SetSimpleText(const std::string& Value) {
  showMessage(ToQString(Value));
  repaint();
}
