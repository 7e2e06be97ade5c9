/*
 * Ties the graphic to the PNG reader and writer. A load fills a reader with the settings and the
 * lent records, runs it into the current bitmaps and copies its chunk values back. A save hands
 * the settings and chunk values to a writer and runs it over the current bitmap. The owned bitmaps
 * stand in whenever ExternalBitmap or ExternalAlphaBitmap is null, and each path here that
 * replaces the image ends in SyncTransparent, so the graphic's Transparent flag follows the
 * bitmap's. Grey keys of low-bit images are kept from each load so that a later save can turn them
 * back into palette indices.
 */
#include "PixPNG.h"

#include <utility>

#include "PixPNGReadStream.h"
#include "PixPNGWriteStream.h"

namespace {

// Lends the graphic's progress handler, when it has one, to the bitmap being
// read or written, and puts the bitmap's own back however the work ends.
class TProgressLoan {
 public:
  // The bitmap's handler is saved before any swap, so the destructor restores it even when nothing
  // was lent; an empty Handler leaves the bitmap's own in place.
  TProgressLoan(TBitmap& Target, const TProgressEvent& Handler) : target_(Target), saved_(Target.OnProgress) {
    if (Handler) target_.OnProgress = Handler;
  }
  // Runs on return and on an exception alike, so a failed read or write never leaves the graphic's
  // handler on the bitmap.
  ~TProgressLoan() { target_.OnProgress = std::move(saved_); }
  TProgressLoan(const TProgressLoan&) = delete;
  TProgressLoan& operator=(const TProgressLoan&) = delete;

 private:
  TBitmap& target_;
  TProgressEvent saved_;
};

// Start-up decrements, shut-down increments: only the first registration and
// the last unregistration reach the registry.
int registrationCount = 0;

}  // namespace

// Both owned bitmaps exist from the start, so GetBitmap and GetAlphaBitmap return a bitmap
// whenever the external pointers are null.
TPixPNG::TPixPNG() {
  GetPNGSystemTime(Time.data());
  bitmap_ = std::make_unique<TBitmap>();
  alphaBitmap_ = std::make_unique<TBitmap>();
}

TPixPNG::~TPixPNG() = default;

TGraphicClass TPixPNG::Class() {
  return TGraphicClass{"TPixPNG", [] { return std::unique_ptr<TGraphic>(std::make_unique<TPixPNG>()); }};
}

TBitmap* TPixPNG::GetBitmap() const { return ExternalBitmap ? ExternalBitmap : bitmap_.get(); }

TBitmap* TPixPNG::GetAlphaBitmap() const { return ExternalAlphaBitmap ? ExternalAlphaBitmap : alphaBitmap_.get(); }

// ------------------------------------------------------------ load and save

void TPixPNG::LendRecords(TPixPNGReadStream& Reader) {
  // The reader writes tIME, cHRM and gIFg straight into these arrays and clears them at the start
  // of each load, so a load replaces all three even when the file holds none of them.
  Reader.TimeRecord = Time.data();
  Reader.ChromaticityRecord = Chromaticity.data();
  Reader.GifExtensionRecord = GifExtension.data();
}

void TPixPNG::CopyBack(const TPixPNGReadStream& Reader) {
  HasAlpha = Reader.HasAlpha;
  Comment = Reader.Comment;
  BackgroundColor = Reader.BackgroundColor;
  TransparentColor = Reader.TransparentColor;
  Gamma = Reader.Gamma;
  PhysUnit = static_cast<uint8_t>(Reader.PhysUnit);
  PhysX = Reader.PhysX;
  PhysY = Reader.PhysY;
  SignificantBits = Reader.SignificantBits;
  BitDepth = Reader.BitDepth;
  Grayscale = Reader.Grayscale;
  // Recomputed on every load, so the keys of an earlier image never outlive it.
  loadedTransparent_ = RawGrayKey(Reader, TransparentColor);
  loadedBackground_ = RawGrayKey(Reader, BackgroundColor);
}

TPixPNG::TLoadedGrayKey TPixPNG::RawGrayKey(const TPixPNGReadStream& Reader, int32_t Value) {
  // Example: a 2-bit grey tRNS of sample 2 reads as 0x020202; sample is 2, below 1 << 2 = 4, and 2
  // × 0x010101 matches, giving {0x020202, 0x01000002}. Colour images, depths of 8 or more, no key,
  // or a value whose three bytes differ give the empty key {-1, -1}.
  const uint32_t sample = static_cast<uint32_t>(Value) & 0xFF;
  if (!Reader.Grayscale || Reader.BitDepth >= 8 || Value == -1 || sample >= (1u << Reader.BitDepth) ||
      static_cast<uint32_t>(Value) != sample * 0x010101u)
    return {};
  return {Value, static_cast<int32_t>(PaletteIndexFlag | sample)};
}

int32_t TPixPNG::KeyForWriter(int32_t Value, const TLoadedGrayKey& Key, const TBitmap& Source) {
  const TPixelFormat f = Source.PixelFormat();
  // The index replaces the value only while the value is still the loaded one and the source still
  // holds 1- or 4-bit indices; a changed colour or an 8-bit or deeper bitmap gets the value as it
  // stands.
  return Key.Loaded != -1 && Value == Key.Loaded && (f == pf1bit || f == pf4bit) ? Key.Index : Value;
}

void TPixPNG::HandChunkValues(TPixPNGWriteStream& Writer, const TBitmap& Source) const {
  Writer.Grayscale = Grayscale;
  Writer.Comment = Comment;
  Writer.BackgroundColor = KeyForWriter(BackgroundColor, loadedBackground_, Source);
  Writer.TransparentColor = KeyForWriter(TransparentColor, loadedTransparent_, Source);
  Writer.Gamma = Gamma;
  Writer.SignificantBits = SignificantBits;
  Writer.PhysUnit = PhysUnit;
  Writer.PhysX = PhysX;
  Writer.PhysY = PhysY;
  Writer.TimeRecord = Time.data();
  Writer.ChromaticityRecord = Chromaticity.data();
  Writer.GifExtensionRecord = GifExtension.data();
}

void TPixPNG::LoadFromStream(TStream& Stream) {
  TPixPNGReadStream reader;
  TBitmap* target = GetBitmap();
  reader.OnDecodeRow = OnDecodeRow;
  reader.OnGetKey = OnGetKey;
  reader.Key = Key;
  reader.CheckMacBinary = CheckMacBinary;
  reader.SBITTo16Bit = SBITTo16Bit;
  LendRecords(reader);
  // Only the owned alpha plane is emptied here; the reader is handed whichever plane is current.
  alphaBitmap_->Assign(nullptr);
  reader.AlphaBitmap = GetAlphaBitmap();
  {
    // The loan ends with this block, before CopyBack and SyncTransparent, so the bitmap's own
    // handler is back while the graphic's state is updated and its change raised.
    TProgressLoan loan(*target, OnProgress);
    reader.ReadBitmap(target, Stream, 0);
  }
  CopyBack(reader);
  // Only this load takes Interlaced back; ReadData keeps the graphic's setting.
  Interlaced = static_cast<uint8_t>(reader.Interlaced);
  SyncTransparent(*target);
}

void TPixPNG::SaveToStream(TStream& Stream) {
  TBitmap* source = GetBitmap();
  TPixPNGWriteStream writer;
  writer.CompressionLevel = CompressionLevel;
  writer.FilterMode = FilterMode;
  writer.SetIDATSize(IDATSize);
  writer.Interlaced = Interlaced;
  HandChunkValues(writer, *source);
  writer.StampTime = StampTime;
  writer.OnEncodeRow = OnEncodeRow;
  writer.Key = Key;
  // Without HasAlpha the alpha plane stays behind, even when it holds pixels.
  if (HasAlpha) writer.AlphaBitmap = GetAlphaBitmap();
  // Held until the write returns or raises.
  TProgressLoan loan(*source, OnProgress);
  writer.WriteBitmap(*source, Stream);
}

void TPixPNG::ReadData(TStream& Stream) {
  {
    TPixPNGReadStream reader;
    LendRecords(reader);
    // Dropping both external pointers makes the owned bitmaps current, and the reader is given
    // those directly.
    ExternalAlphaBitmap = nullptr;
    ExternalBitmap = nullptr;
    alphaBitmap_->Assign(nullptr);
    reader.AlphaBitmap = alphaBitmap_.get();
    reader.ReadBitmap(bitmap_.get(), Stream, 0);
    CopyBack(reader);
    SyncTransparent(*bitmap_);
  }
  // Raised after the reader's scope has ended.
  Changed(this);
}

void TPixPNG::WriteData(TStream& Stream) {
  // An empty image writes no bytes at all.
  if (bitmap_->Empty()) return;
  // Interlace, level, filter, IDAT size, time stamp and row events keep the
  // writer's own defaults here.
  TPixPNGWriteStream writer;
  HandChunkValues(writer, *bitmap_);
  if (HasAlpha) writer.AlphaBitmap = alphaBitmap_.get();
  writer.WriteBitmap(*bitmap_, Stream);
}

// --------------------------------------------------------------- assigning

void TPixPNG::Assign(TPersistent* Source) {
  // Cleared first so that, for a graphic source, the image lands in the owned bitmap and is then
  // read from there; a TPixPNG source then sets it to its own.
  ExternalBitmap = nullptr;
  if (auto* other = dynamic_cast<TPixPNG*>(Source)) {
    bitmap_->Assign(other->bitmap_.get());
    alphaBitmap_->Assign(other->alphaBitmap_.get());
    ExternalBitmap = other->ExternalBitmap;
    ExternalAlphaBitmap = other->ExternalAlphaBitmap;
    CompressionLevel = other->CompressionLevel;
    FilterMode = other->FilterMode;
    IDATSize = other->IDATSize;
    Interlaced = other->Interlaced;
    Grayscale = other->Grayscale;
    Comment = other->Comment;
    BackgroundColor = other->BackgroundColor;
    TransparentColor = other->TransparentColor;
    Gamma = other->Gamma;
    SignificantBits = other->SignificantBits;
    PhysUnit = other->PhysUnit;
    PhysX = other->PhysX;
    PhysY = other->PhysY;
    StampTime = other->StampTime;
    Time = other->Time;
    Chromaticity = other->Chromaticity;
    loadedTransparent_ = other->loadedTransparent_;
    loadedBackground_ = other->loadedBackground_;
  } else if (dynamic_cast<TGraphic*>(Source)) {
    // Only the image is taken; the alpha plane and the settings keep their values.
    bitmap_->Assign(Source);
    // The keys the last load gave stood for that image's indices.
    loadedTransparent_ = loadedBackground_ = TLoadedGrayKey{};
  } else {
    // Sources that are not graphics go to the base class and skip SyncTransparent.
    TGraphic::Assign(Source);
    return;
  }
  SyncTransparent(*bitmap_);
}

void TPixPNG::AssignTo(TPersistent* Dest) {
  // The destination receives the current bitmap, external or owned, not this graphic.
  if (auto* graphic = dynamic_cast<TGraphic*>(Dest))
    graphic->Assign(GetBitmap());
  else
    TGraphic::AssignTo(Dest);
}

// ---------------------------------------------------------- transparency

void TPixPNG::SetTransparent(bool Value) {
  TBitmap* current = GetBitmap();
  // While SyncTransparent runs, the bitmap is the source of the value, so the value is not written
  // back to it.
  if (!SyncingTransparent && current->Transparent() != Value) current->SetTransparent(Value);
  TGraphic::SetTransparent(Value);
}

void TPixPNG::SyncTransparent(TBitmap& Source) {
  // Marks the palette modified on every sync. When the flags already agree, the setter is skipped
  // and Changed is raised here; otherwise the change goes through SetTransparent alone.
  PaletteModified = true;
  if (Transparent() == Source.Transparent()) {
    Changed(this);
    return;
  }
  SyncingTransparent = true;
  try {
    SetTransparent(Source.Transparent());
  } catch (...) {
    SyncingTransparent = false;
    throw;
  }
  SyncingTransparent = false;
}

// ------------------------------------------------------ size, palette, draw

void TPixPNG::Draw(TCanvas& Canvas, const TRect& Rect) { Canvas.StretchDraw(Rect, GetBitmap()); }

bool TPixPNG::GetEmpty() const { return GetBitmap()->Empty(); }

int TPixPNG::GetWidth() const { return GetBitmap()->Width(); }

int TPixPNG::GetHeight() const { return GetBitmap()->Height(); }

void TPixPNG::SetWidth(int Value) {
  // An empty bitmap keeps its size, so an image with no alpha plane does not gain one.
  if (!GetBitmap()->Empty()) GetBitmap()->SetWidth(Value);
  if (!GetAlphaBitmap()->Empty()) GetAlphaBitmap()->SetWidth(Value);
  Changed(this);
}

void TPixPNG::SetHeight(int Value) {
  if (!GetBitmap()->Empty()) GetBitmap()->SetHeight(Value);
  if (!GetAlphaBitmap()->Empty()) GetAlphaBitmap()->SetHeight(Value);
  Changed(this);
}

HPALETTE TPixPNG::GetPalette() const { return GetBitmap()->Palette(); }

void TPixPNG::SetPalette(HPALETTE Value) {
  GetBitmap()->SetPalette(Value);
  Changed(this);
}

// ------------------------------------------------------------- clipboard

void TPixPNG::LoadFromClipboardFormat(uint16_t Format, uintptr_t Data, HPALETTE Palette) {
  ExternalBitmap = nullptr;
  bitmap_->LoadFromClipboardFormat(Format, Data, Palette);
  SyncTransparent(*bitmap_);
}

void TPixPNG::SaveToClipboardFormat(uint16_t& Format, uintptr_t& Data, HPALETTE& Palette) {
  GetBitmap()->SaveToClipboardFormat(Format, Data, Palette);
}

// ------------------------------------------------------------ registration

void RegisterPNGFormat() {
  // Post-decrement: only a call that finds 0 registers. Example: two registrations leave -2.
  if (registrationCount-- == 0) TPicture::RegisterFileFormat("PNG", "PNG Format", TPixPNG::Class());
}

void UnregisterPNGFormat() {
  // From -2 the first unregistration gives -1, and the second brings the count back to 0 and
  // unregisters.
  if (++registrationCount == 0) TPicture::UnregisterGraphicClass(TPixPNG::Class());
}
