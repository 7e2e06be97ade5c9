/*
 * Implements the panel, image view and radio group widgets on top of Qt. TPanel keeps its colour
 * in the palette's window role and turns a left press and release inside it into Click. TImage
 * owns its bitmap: PictureChanged resizes the view under AutoSize and lets an enclosing scroll box
 * recompute its range, and painting renders only the exposed rectangles through RenderView.
 * TRadioGroup keeps items_ and itemIndex_ in step with an exclusive QButtonGroup whose button ids
 * are the item indices, and updating_ holds back Click while the code itself changes the checks.
 */
#include "ExtCtrls.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Forms.h"
#include "QtBridge.h"

// ------------------------------------------------------------------ TPanel

TPanel::TPanel(QWidget* Parent) : QFrame(Parent) {
  setFrameStyle(QFrame::Box | QFrame::Plain);
  setLineWidth(1);
  setAutoFillBackground(true);
  // SetColor only sets the palette, so the background shows because auto fill is switched on
  // first.
  SetColor(clBtnFace);
}

void TPanel::SetColor(TColor Value) {
  color_ = Value;
  QPalette p = palette();
  p.setColor(QPalette::Window, ToQColor(Value));
  setPalette(p);
  update();
}

QColor TPanel::color() const { return ToQColor(color_); }
void TPanel::setColor(const QColor& Value) { SetColor(FromQColor(Value)); }
std::string TPanel::Hint() const { return FromQString(toolTip()); }
void TPanel::SetHint(const std::string& Value) { setToolTip(ToQString(Value)); }

void TPanel::mousePressEvent(QMouseEvent* Event) {
  pressed_ = Event->button() == Qt::LeftButton;
  QFrame::mousePressEvent(Event);
}

void TPanel::mouseReleaseEvent(QMouseEvent* Event) {
  // A release outside the panel, or one that follows a press of another button, raises no Click.
  const bool click = pressed_ && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint());
  pressed_ = false;
  QFrame::mouseReleaseEvent(Event);
  if (click) emit Click(this);
}

// ------------------------------------------------------------------ TImage

TImage::TImage(QWidget* Parent) : QWidget(Parent), bitmap_(std::make_unique<TBitmap>()) {
  // Every pixel of the view is painted or left to the parent: no fill of its own.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

TImage::~TImage() = default;

void TImage::AssignBitmap(const TBitmap& Source) {
  bitmap_->Assign(const_cast<TBitmap*>(&Source));
  PictureChanged();
}

void TImage::PictureChanged() {
  // This goes through TImage::SetBounds, so a scroll box around the view also updates its range.
  if (autoSize_) SetBounds(x(), y(), bitmap_->Width(), bitmap_->Height());
  update();
}

void TImage::Refresh() { repaint(); }

void TImage::setStretch(bool Value) {
  stretch_ = Value;
  update();
}

void TImage::setAutoSize(bool Value) {
  autoSize_ = Value;
  // Turning AutoSize on while the bitmap is empty leaves the view's size as it is.
  if (autoSize_ && !bitmap_->Empty()) PictureChanged();
}

std::string TImage::Hint() const { return FromQString(toolTip()); }
void TImage::SetHint(const std::string& Value) { setToolTip(ToQString(Value)); }

void TImage::SetBounds(int64_t Left, int64_t Top, int64_t Width, int64_t Height) {
  SetControlBounds(*this, Left, Top, Width, Height);
  if (TScrollBox* box = TScrollBox::Of(this)) box->UpdateRange();
}

QImage RenderView(const TBitmap& Bitmap, int ViewWidth, int ViewHeight, const QRect& Area) {
  QImage image(Area.size(), QImage::Format_RGB32);
  const int bw = Bitmap.Width();
  const int bh = Bitmap.Height();
  // With an empty bitmap or view the image comes back unpainted, which also keeps the divisions
  // below away from zero.
  if (image.isNull() || bw <= 0 || bh <= 0 || ViewWidth <= 0 || ViewHeight <= 0) return image;

  std::vector<int> sourceX(static_cast<std::size_t>(Area.width()));
  // Each view column maps to a source column. For example, with Area.left 0, bw 100 and ViewWidth
  // 300, columns 0 to 2 read column 0 and columns 3 to 5 read column 1. The min keeps the last
  // column inside the bitmap, and int64_t keeps the product from overflowing.
  for (int i = 0; i < Area.width(); ++i)
    sourceX[i] = static_cast<int>(std::min<int64_t>(int64_t(Area.left() + i) * bw / ViewWidth, bw - 1));

  const TPixelFormat format = Bitmap.PixelFormat();
  const int step = format == pf32bit ? 4 : 3;
  // These formats are read straight from the scan line at 3 or 4 bytes per pixel, and any other
  // format goes through PixelColor one pixel at a time.
  const bool direct = format == pf24bit || format == pfDevice || format == pf32bit;
  int lastSourceY = -1;
  for (int row = 0; row < Area.height(); ++row) {
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
    int sy = static_cast<int>(std::min<int64_t>(int64_t(Area.top() + row) * bh / ViewHeight, bh - 1));
    // When zooming in, rows that map to the same source row copy the row before. Row 0 never
    // copies because lastSourceY starts at -1.
    if (sy == lastSourceY) {
      std::memcpy(out, image.constScanLine(row - 1), static_cast<std::size_t>(Area.width()) * sizeof(QRgb));
      continue;
    }
    lastSourceY = sy;
    if (direct) {
      const uint8_t* line = Bitmap.ScanLine(sy);
      for (int i = 0; i < Area.width(); ++i) {
        const uint8_t* p = line + static_cast<std::size_t>(sourceX[i]) * step;
        // The bytes of each pixel are stored in blue, green, red order.
        out[i] = qRgb(p[2], p[1], p[0]);
      }
    } else {
      for (int i = 0; i < Area.width(); ++i) {
        TColor c = Bitmap.PixelColor(sourceX[i], sy);
        out[i] = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
      }
    }
  }
  return image;
}

void TImage::paintEvent(QPaintEvent* Event) {
  if (bitmap_->Empty()) return;
  // Without Stretch the bitmap shows at 1:1, and the widget area beyond the bitmap is not painted.
  const int viewW = stretch_ ? width() : bitmap_->Width();
  const int viewH = stretch_ ? height() : bitmap_->Height();
  // Qt hands a child of a scroll box only the region that shows (or that a grab asks for).
  QRegion area = Event->region() & QRect(0, 0, viewW, viewH);
  QPainter painter(this);
  // Each exposed rectangle is rendered on its own, so the memory used follows the visible area
  // rather than the zoomed size.
  for (const QRect& r : area) painter.drawImage(r.topLeft(), RenderView(*bitmap_, viewW, viewH, r));
}

void TImage::mousePressEvent(QMouseEvent* Event) {
  const std::optional<TMouseButton> button = MouseButtonOf(*Event);
  if (!button) return QWidget::mousePressEvent(Event);
  QPoint p = Event->position().toPoint();
  emit MouseDown(this, *button, ShiftStateOf(*Event, false), p.x(), p.y());
}

// Qt sends the second press of a double click here, for any button; the
// platform's double-click event is the left button's alone.
void TImage::mouseDoubleClickEvent(QMouseEvent* Event) {
  const std::optional<TMouseButton> button = MouseButtonOf(*Event);
  if (!button) return QWidget::mouseDoubleClickEvent(Event);
  QPoint p = Event->position().toPoint();
  if (*button == mbLeft) emit DblClick(this);
  // MouseDown is raised for the second press too, so handlers see every press.
  emit MouseDown(this, *button, ShiftStateOf(*Event, true), p.x(), p.y());
}

// ------------------------------------------------------------- TRadioGroup

TRadioGroup::TRadioGroup(QWidget* Parent) : QGroupBox(Parent), group_(new QButtonGroup(this)) {
  group_->setExclusive(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 2, 4, 2);
  layout->setSpacing(0);
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    // idToggled also fires for the button that loses its check, and only the newly checked one
    // counts.
    if (!checked || updating_) return;
    itemIndex_ = id;
    emit Click(this);
  });
}

void TRadioGroup::setItems(const QStringList& Items) {
  updating_ = true;
  for (QAbstractButton* b : group_->buttons()) {
    group_->removeButton(b);
    delete b;
  }
  items_ = Items;
  for (int i = 0; i < items_.size(); ++i) {
    auto* button = new QRadioButton(items_[i], this);
    group_->addButton(button, i);
    layout()->addWidget(button);
  }
  // An index set before the items (as a layout sets it) takes effect now.
  int wanted = std::min(itemIndex_, Count() - 1);
  itemIndex_ = -1;
  if (wanted >= 0) {
    group_->button(wanted)->setChecked(true);
    itemIndex_ = wanted;
  }
  updating_ = false;
}

void TRadioGroup::SetItemIndex(int Value) {
  if (items_.isEmpty()) {
    // Without items the index is only stored, for setItems to apply later.
    itemIndex_ = std::max(Value, -1);
    return;
  }
  Select(std::clamp(Value, -1, Count() - 1));
}

void TRadioGroup::Select(int Index) {
  if (Index == itemIndex_) return;
  if (Index < 0) {
    updating_ = true;
    // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for that
    // one change.
    group_->setExclusive(false);
    if (QAbstractButton* b = group_->button(itemIndex_)) b->setChecked(false);
    group_->setExclusive(true);
    updating_ = false;
    itemIndex_ = -1;
    return;
  }
  // The idToggled handler then sets itemIndex_ to Index.
  group_->button(Index)->setChecked(true);  // raises Click through idToggled
}

std::string TRadioGroup::Caption() const { return FromQString(title()); }

QWidget* TRadioGroup::Button(int Index) const { return group_->button(Index); }
