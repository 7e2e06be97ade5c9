// Track bars.
#pragma once

#include <QSlider>
#include <string>

#include "Controls.h"

// Horizontal, ticks below. The position stays within Min..Max; Change is
// raised only when the position really changes, by the user or by code.
class TTrackBar : public QSlider, public TObject {
  Q_OBJECT
 public:
  explicit TTrackBar(QWidget* Parent = nullptr);
  const char* ClassName() const override { return "TTrackBar"; }

  int Min() const { return minimum(); }
  int Max() const { return maximum(); }
  void SetRange(int Min, int Max) { setRange(Min, Max); }
  int Position() const { return value(); }
  void SetPosition(int Value) { setValue(Value); }
  int PageSize() const { return pageStep(); }
  void SetPageSize(int Value) { setPageStep(Value); }
  int Frequency() const { return tickInterval(); }
  void SetFrequency(int Value) { setTickInterval(Value); }
  std::string Hint() const;
  void SetHint(const std::string& Value);

 signals:
  void Change(TObject* Sender);
};
