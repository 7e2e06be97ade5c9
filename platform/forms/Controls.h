// What every control shares: mouse arguments, and the way a window connects
// a control's event to its handler under the application's error handler.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "Classes.h"

enum TMouseButton { mbLeft, mbRight, mbMiddle };

enum TShiftFlag : uint8_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };
struct TShiftState {
  uint8_t Flags = 0;
  bool Contains(TShiftFlag Flag) const { return (Flags & Flag) != 0; }
};

Q_DECLARE_METATYPE(TObject*)
Q_DECLARE_METATYPE(TMouseButton)
Q_DECLARE_METATYPE(TShiftState)

class QMouseEvent;
// The platform knows the left, right and middle buttons only; any other
// (the side buttons) raises no mouse event.
std::optional<TMouseButton> MouseButtonOf(const QMouseEvent& Event);
TShiftState ShiftStateOf(const QMouseEvent& Event, bool Double);

// Geometry as the layouts give it. Sizes are clamped to what a widget can
// take, so a huge zoomed view stays a valid widget.
void SetControlBounds(QWidget& Control, int64_t Left, int64_t Top, int64_t Width, int64_t Height);

// Runs Body under the application's error handler (see Forms.h).
void RunGuarded(const std::function<void()>& Body) noexcept;

// A handler of Form wrapped so that an error it raises reaches the
// application's error box instead of the event loop.
template <class Form, class... Args>
auto Guarded(Form* form, void (Form::*method)(Args...)) {
  return [form, method](Args... args) { RunGuarded([&] { (form->*method)(std::forward<Args>(args)...); }); };
}

// Connects a control's event to a handler of the window: pointer-to-member
// signal, the window as context object, the handler under the error handler.
template <class Sender, class Signal, class Form, class... Args>
QMetaObject::Connection Connect(Sender* sender, Signal signal, Form* form, void (Form::*method)(Args...)) {
  return QObject::connect(sender, signal, form, Guarded(form, method));
}
