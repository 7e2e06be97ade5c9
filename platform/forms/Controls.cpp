/*
 * Translates Qt mouse events into the platform's button and shift-state values, sets widget
 * geometry within Qt's limits, and runs window handlers under the application's exception handler.
 */
#include "Controls.h"

#include <QMouseEvent>
#include <algorithm>

#include "Forms.h"

std::optional<TMouseButton> MouseButtonOf(const QMouseEvent& Event) {
  switch (Event.button()) {
    case Qt::LeftButton:
      return mbLeft;
    case Qt::RightButton:
      return mbRight;
    case Qt::MiddleButton:
      return mbMiddle;
    default:
      // Side buttons and any other button give no value, so callers raise no event for them.
      return std::nullopt;
  }
}

TShiftState ShiftStateOf(const QMouseEvent& Event, bool Double) {
  uint8_t f = 0;
  Qt::KeyboardModifiers m = Event.modifiers();
  if (m & Qt::ShiftModifier) f |= ssShift;
  if (m & Qt::AltModifier) f |= ssAlt;
  if (m & Qt::ControlModifier) f |= ssCtrl;
  // On a release, buttons() no longer includes the released button; OR-ing in button() keeps that
  // button in the state.
  Qt::MouseButtons b = Event.buttons() | Event.button();
  if (b & Qt::LeftButton) f |= ssLeft;
  if (b & Qt::RightButton) f |= ssRight;
  if (b & Qt::MiddleButton) f |= ssMiddle;
  if (Double) f |= ssDouble;
  return TShiftState{f};
}

void SetControlBounds(QWidget& Control, int64_t Left, int64_t Top, int64_t Width, int64_t Height) {
  // Clamps in 64 bits before narrowing to int, so a huge zoomed size cannot wrap to a negative
  // value.
  auto clamp = [](int64_t v, int64_t lo, int64_t hi) { return static_cast<int>(std::clamp(v, lo, hi)); };
  const int64_t maxSize = QWIDGETSIZE_MAX;
  Control.setGeometry(clamp(Left, -maxSize, maxSize), clamp(Top, -maxSize, maxSize), clamp(Width, 0, maxSize),
                      clamp(Height, 0, maxSize));
}

void RunGuarded(const std::function<void()>& Body) noexcept {
  try {
    Body();
  } catch (...) {
    // Body is called under a noexcept function, so any exception is handed on as an exception_ptr
    // instead of escaping into Qt's event loop.
    Application->HandleException(std::current_exception());
  }
}
