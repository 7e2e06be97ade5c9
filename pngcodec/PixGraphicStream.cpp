// The read and write templates over a bitmap, kept apart from the byte-level
// bases so that those need nothing of the bitmap.
#include <utility>

#include "PixStream.h"
#include "SFunc.h"

namespace {

bool ReportBitmapProgress(TBitmap* Bitmap, int Percent) {
  if (!Bitmap || !Bitmap->OnProgress) return false;
  TProgressStage stage = psRunning;
  if (Percent == 0) {
    stage = psStarting;
  } else if (Percent < 0 || Percent > 99) {
    stage = psEnding;
    Percent = 100;
  }
  Bitmap->OnProgress(Bitmap, stage, static_cast<uint8_t>(Percent), false, TRect{}, std::string());
  return false;
}

}  // namespace

TPixCustomGraphicReadStream::TPixCustomGraphicReadStream() { CheckMacBinary = true; }

bool TPixCustomGraphicReadStream::DoProgress(int Percent) {
  if (HeaderOnly) return false;
  return ReportBitmapProgress(Bitmap, Percent);
}

void TPixCustomGraphicReadStream::ReadBitmap(TBitmap* Target, TStream& Stream, int64_t Size) {
  Bitmap = Target;
  HeaderOnly = Target == nullptr;
  // No change notification may fire while the image is built.
  TNotifyEvent onChange;
  if (Bitmap) onChange = std::exchange(Bitmap->OnChange, nullptr);
  auto finish = [&] {
    EndRead();
    FreePaletteBuffer();
    if (Bitmap) Bitmap->OnChange = std::move(onChange);
  };
  try {
    BeginRead(Stream, Size);
    Comment.clear();
    PaletteCount = 0;
    PhysUnit = 0;
    PhysX = 0;
    PhysY = 0;
    LoadStream();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TPixCustomGraphicReadStream::SetupBitmap() {
  if (HeaderOnly) return;
  Bitmap->Assign(nullptr);
  Bitmap->SetTransparent(false);
  Bitmap->SetPixelFormat(BitsToPixelFormat(BitCount));
  Bitmap->SetSize(Width, Height);
  // An allocated palette buffer is what marks an image with a palette.
  if (PaletteBuffer) Bitmap->SetPalette(CreatePaletteFromRGBQuads(PaletteBuffer.get(), PaletteCount));
}

RGBQUAD* TPixCustomGraphicReadStream::GetPaletteBuffer() {
  if (!PaletteBuffer) PaletteBuffer = std::make_unique<RGBQUAD[]>(256);
  return PaletteBuffer.get();
}

void TPixCustomGraphicReadStream::FreePaletteBuffer() { PaletteBuffer.reset(); }

bool TPixCustomGraphicWriteStream::DoProgress(int Percent) { return ReportBitmapProgress(Bitmap, Percent); }

void TPixCustomGraphicWriteStream::WriteBitmap(TBitmap& Source, TStream& Stream) {
  BeginWrite(Stream);
  Bitmap = &Source;
  SaveStream();
  EndWrite();
}
