/*
 * TTrackBar is a horizontal QSlider that re-raises valueChanged as Change with itself as sender,
 * and that keeps its hint as the tooltip.
 */
#include "ComCtrls.h"

#include "QtBridge.h"

TTrackBar::TTrackBar(QWidget* Parent) : QSlider(Qt::Horizontal, Parent) {
  setTickPosition(QSlider::TicksBelow);
  connect(this, &QSlider::valueChanged, this, [this] { emit Change(this); });
}

std::string TTrackBar::Hint() const { return FromQString(toolTip()); }
void TTrackBar::SetHint(const std::string& Value) { setToolTip(ToQString(Value)); }
