/*
 * Bitmap pixels live in a BitmapImage held by Impl: a PixelStore of zero-filled bytes plus format,
 * size, row stride and an owned palette. Impl builds a colour table and a nearest-colour index
 * from the palette only when first asked, and PaletteChanged must follow any palette replacement
 * so both are rebuilt. SetSize keeps existing pixels, moving rows within one store when the width
 * changes, while SetPixelFormat converts every row into a new store. Assign, Load and the
 * clipboard replace the whole image, and the methods that alter the picture end with
 * Changed(this).
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "BitmapImpl.h"

using namespace pixfmt;

// ------------------------------------------------------------ helpers

PixelStore::PixelStore(int64_t Count) {
  // A zero or negative count leaves the store empty, with no block and size 0.
  if (Count <= 0) return;
  // Fresh pages are zero already: nothing is written until a pixel is.
  block_.reset(AllocZeroed(Count));
  // A failed allocation throws, so a store never has a positive size without a block.
  if (!block_) throw EOutOfResources(PlatformText::OutOfResources);
  size_ = Count;
}

void PixelStore::Resize(int64_t Count) {
  // Equal size returns at once, so a same-size resize touches no memory.
  if (Count == size_) return;
  if (Count <= 0) {
    // An empty store has no address.
    block_.reset();
    size_ = 0;
    return;
  }
  // If this throws, block_ still owns the old block and size_ is unchanged.
  uint8_t* resized = ResizeZeroed(block_.get(), Count);
  if (!resized) throw EOutOfResources(PlatformText::OutOfResources);
  (void)block_.release();
  block_.reset(resized);
  size_ = Count;
}

void PixelStore::CopyFrom(const PixelStore& Source) {
  // Copying onto itself would resize and memcpy over the same bytes, so it is skipped.
  if (&Source == this) return;
  // Resizing first keeps one store's worth of memory at a time, and the
  // pages already touched are written again instead of fresh ones.
  Resize(Source.size_);
  if (size_ > 0) std::memcpy(block_.get(), Source.block_.get(), static_cast<size_t>(size_));
}

const ColorTable& TBitmap::Impl::Table() const {
  // Built on first use and kept until PaletteChanged drops it.
  if (!table_) {
    table_ = std::make_unique<ColorTable>();
    FillColorTable(Image.Palette.get(), *table_);
  }
  return *table_;
}

NearestIndex& TBitmap::Impl::Nearest() {
  // The first call may build the table as well, since the index is made from it.
  if (!nearest_) nearest_ = std::make_unique<NearestIndex>(Table());
  return *nearest_;
}

void TBitmap::Impl::PaletteChanged() {
  // Both caches describe the current palette; any code that replaces Image.Palette must call this
  // or lookups keep the old colours.
  nearest_.reset();
  table_.reset();
}

namespace {

void CheckSize(int Width, int Height) {
  if (Width < 0 || Height < 0) throw EInvalidGraphicOperation(PlatformText::InvalidImageSize);
}

bool SameLayout(TPixelFormat a, TPixelFormat b) {
  // pfDevice stores like pf24bit, so switching between the two only relabels the format.
  auto norm = [](TPixelFormat f) { return f == pfDevice ? pf24bit : f; };
  return norm(a) == norm(b);
}

}  // namespace

// ------------------------------------------------------------ TBitmap

TBitmap::TBitmap() : d_(std::make_unique<Impl>()) {}
TBitmap::~TBitmap() = default;

TGraphicClass TBitmap::Class() {
  return TGraphicClass{"TBitmap", [] { return std::unique_ptr<TGraphic>(std::make_unique<TBitmap>()); }};
}

void TBitmap::Assign(TPersistent* Source) {
  if (Source == this) return;
  // Null empties the bitmap to a default image and drops the palette caches.
  if (!Source) {
    d_->Image = BitmapImage{};
    d_->PaletteChanged();
    Changed(this);
    return;
  }
  if (auto* other = dynamic_cast<TBitmap*>(Source)) {
    const BitmapImage& src = other->d_->Image;
    BitmapImage& dst = d_->Image;
    // The palette and the pixels are copied before any other field is set, so a throw from
    // CopyFrom leaves format, size and palette as they were.
    PalettePtr palette(src.Palette ? CopyPalette(src.Palette.get()) : nullptr);
    dst.Pixels.CopyFrom(src.Pixels);
    dst.Format = src.Format;
    dst.HandleType = src.HandleType;
    dst.Width = src.Width;
    dst.Height = src.Height;
    dst.RowBytes = src.RowBytes;
    dst.Palette = std::move(palette);
    d_->PaletteChanged();
    transparent_ = other->transparent_;
    d_->FixedTransparentColor = other->d_->FixedTransparentColor;
    d_->Mode = other->d_->Mode;
    Changed(this);
    return;
  }
  // Sources that are not bitmaps go to the base class.
  TGraphic::Assign(Source);
}

bool TBitmap::GetEmpty() const { return d_->Image.Width == 0 || d_->Image.Height == 0; }
int TBitmap::GetWidth() const { return d_->Image.Width; }
int TBitmap::GetHeight() const { return d_->Image.Height; }
void TBitmap::SetWidth(int Value) { SetSize(Value, d_->Image.Height); }
void TBitmap::SetHeight(int Value) { SetSize(d_->Image.Width, Value); }

namespace {

// The rows move within the one store: a wider row starts further on, so the
// moves go from the last row up when rows widen and from the first down when
// they narrow, each row landing where nothing not yet moved lies.
void Relayout(BitmapImage& Image, int Width, int Height, int64_t Bytes, int64_t RowBytes) {
  // Example: three rows growing from 8 to 12 row bytes move bottom-up, row 2 from 16 to 24, then
  // row 1 from 8 to 12 over bytes already moved, and row 0 stays at 0.
  const int64_t oldBytes = Image.Pixels.size(), oldRowBytes = Image.RowBytes;
  // The store is first grown to hold both layouts, and only trimmed to Bytes at the end.
  Image.Pixels.Resize(std::max(Bytes, oldBytes));
  uint8_t* base = Image.Pixels.data();
  const int rows = std::min(Height, Image.Height);
  const int keptWidth = std::min(Width, Image.Width);
  const int64_t keptBytes = std::min(RowBytes, oldRowBytes);
  auto place = [&](int y) {
    uint8_t* row = base + y * RowBytes;
    if (RowBytes != oldRowBytes) std::memmove(row, base + y * oldRowBytes, static_cast<size_t>(keptBytes));
    // Past the old bytes the store is zero already and may be untouched:
    // only what the old rows reached is cleared.
    ClearPadding(Image.Format, row, keptWidth, std::clamp(oldBytes - y * RowBytes, keptBytes, RowBytes));
  };
  if (RowBytes > oldRowBytes)
    for (int y = rows - 1; y >= 0; --y) place(y);
  else
    for (int y = 0; y < rows; ++y) place(y);
  // Bytes between the last kept row and the old end still hold old pixels; they are zeroed so
  // added rows start blank.
  const int64_t keptEnd = rows * RowBytes, staleEnd = std::min(Bytes, oldBytes);
  if (keptEnd < staleEnd) std::memset(base + keptEnd, 0, static_cast<size_t>(staleEnd - keptEnd));
  Image.Pixels.Resize(Bytes);
}

}  // namespace

void TBitmap::SetSize(int Width, int Height) {
  CheckSize(Width, Height);
  BitmapImage& img = d_->Image;
  // An unchanged size returns without Changed.
  if (Width == img.Width && Height == img.Height) return;
  const int bits = StorageBits(img.Format);
  const int64_t bytes = CheckedStoreBytes(Width, Height, bits);
  const int64_t rowBytes = RowBytesFor(Width, bits);
  // Rows lie top-down, so rows of the same width are added or cut at the end.
  if (Width == img.Width)
    img.Pixels.Resize(bytes);
  else
    Relayout(img, Width, Height, bytes, rowBytes);
  img.Width = Width;
  img.Height = Height;
  img.RowBytes = rowBytes;
  // A palette format that gains pixels without a palette gets the default one.
  if (IsPaletteFormat(img.Format) && !img.Palette) {
    img.Palette.reset(CreateDefaultPalette(img.Format));
    d_->PaletteChanged();
  }
  Changed(this);
}

HPALETTE TBitmap::GetPalette() const { return d_->Image.Palette.get(); }

void TBitmap::SetPalette(HPALETTE Value) {
  BitmapImage& img = d_->Image;
  if (Value == img.Palette.get()) return;
  // The bitmap takes ownership of Value; a null value on a palette format is replaced by the
  // default palette.
  img.Palette.reset(Value);
  if (!Value && IsPaletteFormat(img.Format)) img.Palette.reset(CreateDefaultPalette(img.Format));
  d_->PaletteChanged();
  PaletteModified = true;
  Changed(this);
}

void TBitmap::SetTransparent(bool Value) { TGraphic::SetTransparent(Value); }

TPixelFormat TBitmap::PixelFormat() const { return d_->Image.Format; }

int TBitmap::BitsPerPixel() const { return StorageBits(d_->Image.Format); }

TBitmapHandleType TBitmap::HandleType() const { return d_->Image.HandleType; }
void TBitmap::SetHandleType(TBitmapHandleType Value) { d_->Image.HandleType = Value; }

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  // Formats outside pfDevice up to, but not including, pfCustom are rejected before anything
  // changes.
  if (Value < pfDevice || Value >= pfCustom) throw EInvalidGraphicOperation(PlatformText::InvalidPixelFormat);
  BitmapImage& img = d_->Image;
  if (Value == img.Format) return;
  if (SameLayout(Value, img.Format)) {
    img.Format = Value;
    Changed(this);
    return;
  }
  const int bits = StorageBits(Value);
  const int64_t bytes = CheckedStoreBytes(img.Width, img.Height, bits);
  const int64_t rowBytes = RowBytesFor(img.Width, bits);

  PalettePtr palette;
  if (IsPaletteFormat(Value)) {
    // The current palette is kept only if it fits the new format's capacity; otherwise the new
    // format gets the default palette.
    if (img.Palette && PaletteEntryCount(img.Palette.get()) <= PaletteCapacity(Value))
      palette.reset(CopyPalette(img.Palette.get()));
    else
      palette.reset(CreateDefaultPalette(Value));
  }

  PixelStore pixels(bytes);
  if (bytes > 0) {
    ColorTable target;
    FillColorTable(palette.get(), target);
    NearestIndex nearest(target);
    // Source pixels are read through the old palette's table and mapped to the nearest entry of
    // the target palette.
    RowConverter converter(img.Format, d_->Table(), Value, nearest);
    for (int y = 0; y < img.Height; ++y) converter.Convert(img.Row(y), img.Width, pixels.data() + y * rowBytes);
  }
  // The image is switched to the converted store only after every row is converted, so a throw
  // beforehand leaves it as it was.
  img.Pixels = std::move(pixels);
  img.RowBytes = rowBytes;
  img.Format = Value;
  // Pixels of a format without palette no longer refer to the old one.
  img.Palette = std::move(palette);
  d_->PaletteChanged();
  Changed(this);
}

uint8_t* TBitmap::ScanLine(int Row) {
  BitmapImage& img = d_->Image;
  // Rows outside the image, and any row of a zero-width bitmap, throw rather than return a
  // pointer.
  if (Row < 0 || Row >= img.Height || img.Width == 0) throw EInvalidGraphicOperation(PlatformText::ScanLineIndexError);
  return img.Row(Row);
}

const uint8_t* TBitmap::ScanLine(int Row) const { return const_cast<TBitmap*>(this)->ScanLine(Row); }

int64_t TBitmap::RowBytes() const { return d_->Image.RowBytes; }

TColor TBitmap::PixelColor(int X, int Y) const {
  const BitmapImage& img = d_->Image;
  // Coordinates outside the image give -1 instead of throwing.
  if (!img.Contains(X, Y)) return -1;
  return UnpackColor(img.Format, GetBits(img.Format, img.Row(Y), X), d_->Table());
}

TCanvas* TBitmap::Canvas() {
  if (!d_->Canvas) d_->Canvas = std::make_unique<TCanvas>(*this);
  return d_->Canvas.get();
}

TColor TBitmap::TransparentColor() const {
  if (d_->Mode == tmFixed) return d_->FixedTransparentColor;
  if (GetEmpty()) return clDefault;
  // In auto mode the key is the bottom-left pixel, the last row at x 0.
  return PixelColor(0, d_->Image.Height - 1);
}

void TBitmap::SetTransparentColor(TColor Value) {
  // Setting the same colour in the mode it implies is a no-op, so Changed is not raised.
  if (Value == d_->FixedTransparentColor && d_->Mode == (Value == clDefault ? tmAuto : tmFixed)) return;
  d_->FixedTransparentColor = Value;
  d_->Mode = Value == clDefault ? tmAuto : tmFixed;
  Changed(this);
}

TTransparentMode TBitmap::TransparentMode() const { return d_->Mode; }

void TBitmap::SetTransparentMode(TTransparentMode Value) {
  if (Value == d_->Mode) return;
  // Returning to auto mode forgets the fixed colour.
  if (Value == tmAuto) d_->FixedTransparentColor = clDefault;
  d_->Mode = Value;
  Changed(this);
}

void TBitmap::Draw(TCanvas& Canvas, const TRect& Rect) {
  if (GetEmpty()) return;
  TColor key = TransparentColor();
  // The palette-index form names an entry rather than a colour.
  if ((static_cast<uint32_t>(key) >> 24) == 1 && IsPaletteFormat(d_->Image.Format))
    key = UnpackColor(d_->Image.Format, key & 0xFF, d_->Table());
  else
    key = ColorToRGB(key);
  // The whole bitmap is stretched into Rect, and the key is passed only when the bitmap is
  // transparent.
  StretchPixels(Canvas.Bitmap(), Rect, *this, ::Rect(0, 0, GetWidth(), GetHeight()), Transparent() ? &key : nullptr);
}

void TBitmap::Load(TStream& Stream, bool Pixels) {
  TBitmap loaded;
  // Reading into a temporary and then swapping leaves this bitmap untouched when Read throws.
  bmpfile::Read(Stream, loaded, Pixels);
  std::swap(d_->Image, loaded.d_->Image);
  d_->PaletteChanged();
  Changed(this);
}

void TBitmap::LoadFromStream(TStream& Stream) { Load(Stream, true); }

void TBitmap::LoadFormatFromStream(TStream& Stream) { Load(Stream, false); }

void TBitmap::LoadFormatFromFile(const std::string& FileName) {
  ReadFromFile(FileName, [this](TStream& Stream) { Load(Stream, false); });
}

void TBitmap::SaveToStream(TStream& Stream) { bmpfile::Write(Stream, *this); }

void TBitmap::SaveToFile(const std::string& FileName) {
  // Saving an empty bitmap throws before any file is written.
  if (GetEmpty()) throw EInvalidGraphicOperation(PlatformText::EmptyBitmapSave);
  TGraphic::SaveToFile(FileName);
}

// The clipboard stands in for the system one within this process: it holds
// the last bitmap put there, as BMP bytes, under a new number each time.
namespace {
struct ClipboardSlot {
  uintptr_t Handle = 0;
  TMemoryStream Data;
};
ClipboardSlot& Clipboard() {
  static ClipboardSlot slot;
  return slot;
}
}  // namespace

void TBitmap::SaveToClipboardFormat(uint16_t& Format, uintptr_t& Data, HPALETTE& Palette) {
  ClipboardSlot& slot = Clipboard();
  slot.Data.Clear();
  SaveToStream(slot.Data);
  Format = CF_BITMAP;
  // Each save gets a new handle, so only the latest one is accepted on load.
  Data = ++slot.Handle;
  Palette = GetPalette() ? CopyPalette(GetPalette()) : nullptr;
}

void TBitmap::LoadFromClipboardFormat(uint16_t Format, uintptr_t Data, HPALETTE Palette) {
  ClipboardSlot& slot = Clipboard();
  // Other formats, handle 0 and handles from earlier saves are all rejected.
  if (Format != CF_BITMAP || Data == 0 || Data != slot.Handle)
    throw EInvalidGraphic(PlatformText::UnknownClipboardFormat);
  slot.Data.SetPosition(0);
  LoadFromStream(slot.Data);
  // The given palette is applied, as a copy, only when the loaded format uses one.
  if (Palette && IsPaletteFormat(PixelFormat())) SetPalette(CopyPalette(Palette));
}
