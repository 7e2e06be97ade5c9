// Buttons, labels, static texts and group boxes.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <string>

#include "Controls.h"

// "&" in the caption marks the accelerator (Alt with the next letter); the
// hint shows as a tooltip.
class TButton : public QPushButton, public TObject {
  Q_OBJECT
 public:
  explicit TButton(QWidget* Parent = nullptr);
  const char* ClassName() const override { return "TButton"; }
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  std::string Hint() const;
  void SetHint(const std::string& Value);

 signals:
  void Click(TObject* Sender);
};

// A carriage return in the caption breaks the line; with AutoSize on (the
// default) the label takes the size of its text whenever the caption changes.
class TLabel : public QLabel, public TObject {
  Q_OBJECT
  Q_PROPERTY(bool autoSize READ AutoSize WRITE SetAutoSize)
 public:
  explicit TLabel(QWidget* Parent = nullptr);
  const char* ClassName() const override { return "TLabel"; }
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool Value);
  void setAutoSize(bool Value) { SetAutoSize(Value); }

 signals:
  void Click(TObject* Sender);

 protected:
  bool event(QEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

 private:
  bool autoSize_ = true;
  bool pressed_ = false;
};

// A label with a sunken border; keeps its size unless AutoSize is set.
class TStaticText : public TLabel {
  Q_OBJECT
 public:
  explicit TStaticText(QWidget* Parent = nullptr);
  const char* ClassName() const override { return "TStaticText"; }
};

class TGroupBox : public QGroupBox, public TObject {
  Q_OBJECT
 public:
  explicit TGroupBox(QWidget* Parent = nullptr) : QGroupBox(Parent) {}
  const char* ClassName() const override { return "TGroupBox"; }
  std::string Caption() const;
};
