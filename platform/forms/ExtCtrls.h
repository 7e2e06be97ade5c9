// Panels, image views and radio groups.
#pragma once

#include <QButtonGroup>
#include <QColor>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>

#include "Controls.h"
#include "Graphics.h"

// No bevel, a single border, a background colour.
class TPanel : public QFrame, public TObject {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE setColor)
 public:
  explicit TPanel(QWidget* Parent = nullptr);
  const char* ClassName() const override { return "TPanel"; }
  TColor Color() const { return color_; }
  void SetColor(TColor Value);
  QColor color() const;
  void setColor(const QColor& Value);
  std::string Hint() const;
  void SetHint(const std::string& Value);

 signals:
  // A left press and release over the panel.
  void Click(TObject* Sender);

 protected:
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;

 private:
  TColor color_ = clBtnFace;
  bool pressed_ = false;
};

// An image view holding its own copy of a bitmap. Stretch scales the bitmap
// to the view's size; AutoSize sizes the view to the bitmap. Painting reads
// the bitmap directly, nearest neighbour, only the part that is visible, so
// a zoomed view never holds a zoomed copy; any pixel format shows.
class TImage : public QWidget, public TObject {
  Q_OBJECT
  Q_PROPERTY(bool stretch READ Stretch WRITE setStretch)
  Q_PROPERTY(bool autoSize READ AutoSize WRITE setAutoSize)
 public:
  explicit TImage(QWidget* Parent = nullptr);
  ~TImage() override;
  const char* ClassName() const override { return "TImage"; }

  // The picture's bitmap. After drawing on it, call PictureChanged.
  TBitmap& Bitmap() { return *bitmap_; }
  const TBitmap& Bitmap() const { return *bitmap_; }
  // Takes a copy of Source as the picture.
  void AssignBitmap(const TBitmap& Source);
  void PictureChanged();
  // Repaints at once.
  void Refresh();

  bool Stretch() const { return stretch_; }
  void setStretch(bool Value);
  bool AutoSize() const { return autoSize_; }
  void setAutoSize(bool Value);

  std::string Hint() const;
  void SetHint(const std::string& Value);

  int Left() const { return x(); }
  int Top() const { return y(); }
  int Width() const { return width(); }
  int Height() const { return height(); }
  void SetBounds(int64_t Left, int64_t Top, int64_t Width, int64_t Height);

 signals:
  void MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void DblClick(TObject* Sender);

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;

 private:
  std::unique_ptr<TBitmap> bitmap_;
  bool stretch_ = false;
  bool autoSize_ = false;
};

// Paints the part Area of a view of size ViewWidth x ViewHeight showing
// Bitmap scaled to it (nearest neighbour) into a 32-bit image of Area's size.
QImage RenderView(const TBitmap& Bitmap, int ViewWidth, int ViewHeight, const QRect& Area);

// A group box of radio buttons, one per item, in one column. Click is
// raised whenever the selected item changes, by the user or by ItemIndex.
class TRadioGroup : public QGroupBox, public TObject {
  Q_OBJECT
  Q_PROPERTY(QStringList items READ items WRITE setItems)
  Q_PROPERTY(int itemIndex READ ItemIndex WRITE SetItemIndex)
 public:
  explicit TRadioGroup(QWidget* Parent = nullptr);
  const char* ClassName() const override { return "TRadioGroup"; }

  int ItemIndex() const { return itemIndex_; }
  // -1 selects nothing; beyond the last item selects the last.
  void SetItemIndex(int Value);
  void setItemIndex(int Value) { SetItemIndex(Value); }
  QStringList items() const { return items_; }
  void setItems(const QStringList& Items);
  int Count() const { return static_cast<int>(items_.size()); }
  std::string Caption() const;
  QWidget* Button(int Index) const;

 signals:
  void Click(TObject* Sender);

 private:
  void Select(int Index);
  QStringList items_;
  QButtonGroup* group_;
  int itemIndex_ = -1;
  bool updating_ = false;
};
