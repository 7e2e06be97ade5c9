/*
 * Thin wrappers that turn std::string captions and hints into Qt text. TButton re-raises Qt's
 * clicked as Click, while TLabel builds its Click from a left press followed by a release. TLabel
 * stores line breaks as LF for Qt and resizes itself when the caption changes, when AutoSize is
 * switched on, and when it is polished.
 */
#include "StdCtrls.h"

#include <QMouseEvent>

#include "QtBridge.h"

TButton::TButton(QWidget* Parent) : QPushButton(Parent) {
  connect(this, &QPushButton::clicked, this, [this] { emit Click(this); });
}

std::string TButton::Caption() const { return FromQString(text()); }
void TButton::SetCaption(const std::string& Value) { setText(ToQString(Value)); }
std::string TButton::Hint() const { return FromQString(toolTip()); }
void TButton::SetHint(const std::string& Value) { setToolTip(ToQString(Value)); }

TLabel::TLabel(QWidget* Parent) : QLabel(Parent) { setTextFormat(Qt::PlainText); }

std::string TLabel::Caption() const {
  // Turns Qt's line feeds back into carriage returns, so a caption set as "a\r\nb" reads back as
  // "a\rb".
  std::string caption = FromQString(text());
  for (char& c : caption)
    if (c == '\n') c = '\r';
  return caption;
}

void TLabel::SetCaption(const std::string& Value) {
  setText(CaptionToQString(Value));
  if (autoSize_) adjustSize();
}

void TLabel::SetAutoSize(bool Value) {
  autoSize_ = Value;
  if (autoSize_) adjustSize();
}

// A caption set by a layout, before the label is first shown, sizes it too.
bool TLabel::event(QEvent* Event) {
  if (Event->type() == QEvent::Polish && autoSize_) adjustSize();
  return QLabel::event(Event);
}

void TLabel::mousePressEvent(QMouseEvent* Event) {
  // Only a left press counts; a press with any other button clears the flag, so a later left
  // release alone does not click.
  pressed_ = Event->button() == Qt::LeftButton;
  QLabel::mousePressEvent(Event);
}

// A click is a left press and release over the label, as for a button.
void TLabel::mouseReleaseEvent(QMouseEvent* Event) {
  // Worked out before the base handler runs, and pressed_ is cleared before Click is emitted.
  bool click = pressed_ && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint());
  pressed_ = false;
  QLabel::mouseReleaseEvent(Event);
  if (click) emit Click(this);
}

TStaticText::TStaticText(QWidget* Parent) : TLabel(Parent) {
  // Overrides TLabel's default, so static text keeps the size its layout gives it.
  SetAutoSize(false);
  setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setLineWidth(1);
}

std::string TGroupBox::Caption() const { return FromQString(title()); }
