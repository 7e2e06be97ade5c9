// Whether every caption of a window shows whole: the extent of its text in
// the control's own font lies inside the control, and the control's text
// inside every parent up to the window's client area.
#pragma once

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <string>
#include <vector>

// One line for each caption cut off, naming the control, its text and its extent.
inline std::vector<std::string> CutCaptions(QWidget& Window) {
  std::vector<std::string> cut;
  auto check = [&](QWidget& control, const QString& text, const QRect& area, int flags) {
    if (text.isEmpty() || !control.isVisibleTo(&Window)) return;
    const QRect extent = QFontMetrics(control.font()).boundingRect(area, flags, text);
    bool fits = area.contains(extent);
    for (QWidget* w = &control; fits && w != &Window; w = w->parentWidget()) {
      const QRect inParent(w->parentWidget() ? control.mapTo(w->parentWidget(), extent.topLeft()) : QPoint(),
                           extent.size());
      fits = w->parentWidget() && w->parentWidget()->rect().contains(inParent);
    }
    if (!fits) {
      const QRect inWindow(control.mapTo(&Window, extent.topLeft()), extent.size());
      cut.push_back(control.objectName().toStdString() + " \"" + text.toStdString() + "\": " +
                    std::to_string(inWindow.width()) + "x" + std::to_string(inWindow.height()) + " at " +
                    std::to_string(inWindow.x()) + "," + std::to_string(inWindow.y()));
    }
  };
  for (QLabel* label : Window.findChildren<QLabel*>())
    check(*label, label->text(), label->contentsRect(),
          static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0));
  for (QPushButton* button : Window.findChildren<QPushButton*>())
    check(*button, button->text(), button->rect(), Qt::AlignCenter | Qt::TextShowMnemonic);
  for (QGroupBox* box : Window.findChildren<QGroupBox*>())
    check(*box, box->title(), box->rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic);
  for (QStatusBar* bar : Window.findChildren<QStatusBar*>())
    check(*bar, bar->currentMessage(), bar->contentsRect(), Qt::AlignLeft | Qt::AlignVCenter);
  return cut;
}
