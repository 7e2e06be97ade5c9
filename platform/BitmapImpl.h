// The bitmap's inside, shared by the bitmap, its canvas and the BMP files.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "Graphics.h"
#include "PixelFormats.h"
#include "ZeroedBlock.h"

struct PaletteDeleter {
  void operator()(TPaletteObject* Palette) const { DeleteObject(Palette); }
};
using PalettePtr = std::unique_ptr<TPaletteObject, PaletteDeleter>;

// The pixels of one image: a block that comes zeroed, so a large store costs
// only the pages its pixels reach, and that keeps its bytes when it grows.
class PixelStore {
 public:
  PixelStore() = default;
  // Count zero bytes; a failed allocation is the platform's out-of-resources error.
  explicit PixelStore(int64_t Count);
  PixelStore(PixelStore&& Other) noexcept { *this = std::move(Other); }
  PixelStore& operator=(PixelStore&& Other) noexcept {
    block_ = std::move(Other.block_);
    size_ = std::exchange(Other.size_, 0);
    return *this;
  }
  uint8_t* data() { return block_.get(); }
  const uint8_t* data() const { return block_.get(); }
  int64_t size() const { return size_; }
  // Takes Source's bytes, into the block already held.
  void CopyFrom(const PixelStore& Source);
  // Keeps the first bytes, up to Count; bytes beyond the old size read zero.
  // A large block grows without its bytes being copied. Growing may fail
  // with the out-of-resources error, the store then staying as it was;
  // shrinking never fails.
  void Resize(int64_t Count);

 private:
  struct Free {
    void operator()(uint8_t* Block) const { FreeZeroed(Block); }
  };
  std::unique_ptr<uint8_t, Free> block_;
  int64_t size_ = 0;
};

// One image: geometry, pixels and palette. Rows lie top-down, RowBytes apart.
struct BitmapImage {
  TPixelFormat Format = pfDevice;
  TBitmapHandleType HandleType = bmDIB;
  int Width = 0;
  int Height = 0;
  int64_t RowBytes = 0;
  PixelStore Pixels;
  PalettePtr Palette;

  uint8_t* Row(int Y) { return Pixels.data() + Y * RowBytes; }
  const uint8_t* Row(int Y) const { return Pixels.data() + Y * RowBytes; }
  bool Contains(int X, int Y) const { return X >= 0 && Y >= 0 && X < Width && Y < Height; }
};

struct TBitmap::Impl {
  BitmapImage Image;
  TColor FixedTransparentColor = clDefault;
  TTransparentMode Mode = tmAuto;
  std::unique_ptr<TCanvas> Canvas;

  // The palette as a colour table and its nearest-colour finder, made when
  // first needed and dropped whenever the palette changes.
  const pixfmt::ColorTable& Table() const;
  pixfmt::NearestIndex& Nearest();
  void PaletteChanged();

 private:
  mutable std::unique_ptr<pixfmt::ColorTable> table_;
  std::unique_ptr<pixfmt::NearestIndex> nearest_;
};

struct BitmapAccess {
  using Impl = TBitmap::Impl;
  static TBitmap::Impl& Of(TBitmap& Bitmap) { return *Bitmap.d_; }
  static const TBitmap::Impl& Of(const TBitmap& Bitmap) { return *Bitmap.d_; }
};

// Copies Src (a rectangle of Source) into Dest (a rectangle of Target),
// nearest neighbour, clipped to both bitmaps. With Transparent, source
// pixels of the colour *Transparent are left out.
void StretchPixels(TBitmap& Target, const TRect& Dest, const TBitmap& Source, const TRect& Src,
                   const TColor* Transparent);

namespace bmpfile {
// Reads one BMP file from the stream's position into Target, which must be
// a new bitmap; raises EInvalidGraphic for anything that is no sound BMP.
// Without Pixels, Target takes only the format and palette and stays empty,
// the file judged all the same.
void Read(TStream& Stream, TBitmap& Target, bool Pixels = true);
// Writes Source as a bottom-up BMP of its own format; an empty bitmap
// writes nothing.
void Write(TStream& Stream, const TBitmap& Source);
}  // namespace bmpfile
