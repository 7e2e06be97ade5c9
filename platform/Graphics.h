// Colours, bitmaps, canvases and graphics: our own pixel store, free of any
// GUI toolkit, so the codec and the recolouring logic build and test alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "WinApi.h"

// ---------------------------------------------------------------- colours

// Red in bits 0-7, green 8-15, blue 16-23; a top byte of 0xFF marks a system
// colour whose low byte is its index.
using TColor = int32_t;

constexpr TColor RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) |
                             (static_cast<uint32_t>(b) << 16));
}
constexpr uint8_t GetRValue(TColor c) { return static_cast<uint8_t>(static_cast<uint32_t>(c)); }
constexpr uint8_t GetGValue(TColor c) { return static_cast<uint8_t>(static_cast<uint32_t>(c) >> 8); }
constexpr uint8_t GetBValue(TColor c) { return static_cast<uint8_t>(static_cast<uint32_t>(c) >> 16); }

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);

constexpr TColor clBlack = RGB(0, 0, 0);
constexpr TColor clMaroon = RGB(128, 0, 0);
constexpr TColor clGreen = RGB(0, 128, 0);
constexpr TColor clOlive = RGB(128, 128, 0);
constexpr TColor clNavy = RGB(0, 0, 128);
constexpr TColor clPurple = RGB(128, 0, 128);
constexpr TColor clTeal = RGB(0, 128, 128);
constexpr TColor clGray = RGB(128, 128, 128);
constexpr TColor clSilver = RGB(192, 192, 192);
constexpr TColor clRed = RGB(255, 0, 0);
constexpr TColor clLime = RGB(0, 255, 0);
constexpr TColor clYellow = RGB(255, 255, 0);
constexpr TColor clBlue = RGB(0, 0, 255);
constexpr TColor clFuchsia = RGB(255, 0, 255);
constexpr TColor clAqua = RGB(0, 255, 255);
constexpr TColor clWhite = RGB(255, 255, 255);
constexpr TColor clMoneyGreen = RGB(192, 220, 192);
constexpr TColor clSkyBlue = RGB(166, 202, 240);
constexpr TColor clCream = RGB(255, 251, 240);
constexpr TColor clMedGray = RGB(160, 160, 164);

constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clGradientActiveCaption = clSystemColor | 27;
constexpr TColor clGradientInactiveCaption = clSystemColor | 28;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// A colour name where the value equals a named colour (first match of the
// platform's table), otherwise "$" and eight upper-case hexadecimal digits.
std::string ColorToString(TColor Color);
// A colour name in any letter case, or an integer (see StrToInt); anything
// else raises EConvertError "'%s' は整数ではありません".
TColor StringToColor(const std::string& Text);
bool IdentToColor(const std::string& Ident, TColor& Color);
// The RGB value that a system colour stands for on this platform; plain
// colours pass unchanged.
TColor ColorToRGB(TColor Color);

// The platform's table of colour names, in its order.
struct TColorName {
  TColor Value;
  const char* Name;
};
const std::vector<TColorName>& ColorNames();

// ----------------------------------------------------------- basic records

struct TPoint {
  int X = 0;
  int Y = 0;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
};

inline TRect Rect(int Left, int Top, int Right, int Bottom) { return TRect{Left, Top, Right, Bottom}; }

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
// Kept for callers that ask for a device-independent bitmap; ours always are.
enum TBitmapHandleType { bmDIB, bmDDB };
enum TTransparentMode { tmAuto, tmFixed };
enum TProgressStage { psStarting, psRunning, psEnding };

using TProgressEvent = std::function<void(TObject* Sender, TProgressStage Stage, uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;

class TCanvas;
class TBitmap;

// A bitmap operation that cannot be done: a scan line outside the bitmap, a
// pixel format or size no bitmap can have.
TINTVALE_EXCEPTION(EInvalidGraphicOperation, Exception);

namespace PlatformText {
inline constexpr const char* ScanLineIndexError = "スキャン ラインのインデックスが範囲を超えています";
inline constexpr const char* InvalidPixelFormat = "無効なピクセル形式です";
inline constexpr const char* InvalidImageSize = "無効なイメージ サイズです";
inline constexpr const char* UnknownClipboardFormat = "サポートされていないクリップボード形式です";
inline constexpr const char* NoTextRenderer = "テキストを描画する手段がありません";
inline constexpr const char* EmptyBitmapSave = "空のビットマップは保存できません";
}  // namespace PlatformText

// The clipboard format of a bitmap.
inline constexpr uint16_t CF_BITMAP = 2;

// --------------------------------------------------------------- TGraphic

class TGraphic : public TPersistent {
 public:
  const char* ClassName() const override { return "TGraphic"; }

  bool Empty() const { return GetEmpty(); }
  int Width() const { return GetWidth(); }
  int Height() const { return GetHeight(); }
  bool Transparent() const { return GetTransparent(); }
  HPALETTE Palette() const { return GetPalette(); }

  virtual bool GetEmpty() const = 0;
  virtual int GetWidth() const = 0;
  virtual int GetHeight() const = 0;
  virtual void SetWidth(int Value) = 0;
  virtual void SetHeight(int Value) = 0;
  virtual HPALETTE GetPalette() const { return nullptr; }
  virtual void SetPalette(HPALETTE) {}
  virtual bool GetTransparent() const { return transparent_; }
  // Stores a different value and signals a change; an equal one does nothing.
  virtual void SetTransparent(bool Value);

  // Draws the graphic stretched into Rect of Canvas.
  virtual void Draw(TCanvas& Canvas, const TRect& Rect) = 0;

  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual void SaveToStream(TStream& Stream) = 0;
  // Opens the file for reading and loads; the file is closed in every case.
  virtual void LoadFromFile(const std::string& FileName);
  // Through SafeSaveToFile: a refused or failed save leaves the old file as
  // it was; only a kill during a rewrite in place can leave a mix.
  virtual void SaveToFile(const std::string& FileName);

  virtual void LoadFromClipboardFormat(uint16_t Format, uintptr_t Data, HPALETTE Palette);
  virtual void SaveToClipboardFormat(uint16_t& Format, uintptr_t& Data, HPALETTE& Palette);

  // Hooks for a graphic kept in a form's stored data.
  virtual void ReadData(TStream& Stream) { LoadFromStream(Stream); }
  virtual void WriteData(TStream& Stream) { SaveToStream(Stream); }

  // Sets Modified and fires OnChange with the graphic as sender.
  virtual void Changed(TObject* Sender);

  TNotifyEvent OnChange;
  TProgressEvent OnProgress;
  bool Modified = false;
  bool PaletteModified = false;

 protected:
  bool transparent_ = false;
};

// A way to make a graphic of a registered class, standing in for a class reference.
struct TGraphicClass {
  const char* Name = nullptr;
  std::function<std::unique_ptr<TGraphic>()> Create;
  // The same class when the names match.
  bool operator==(const TGraphicClass& other) const;
};

// ----------------------------------------------------------------- TBitmap

// The largest pixel store a bitmap may have: 2 GiB, the most that the
// platform's own bitmaps address with a signed 32-bit size. Readers that fill
// bitmaps judge their own buffers by the same limit.
inline constexpr int64_t MaxBitmapStoreBytes = int64_t{1} << 31;

// Rows are stored top-down, each padded to 4 bytes; ScanLine(y) is O(1).
// Layouts: 1 bit first pixel in the most significant bit; 4 bits high nibble
// first; 8 bits a palette index; 15 bits 5-5-5 and 16 bits 5-6-5 little-endian
// words (blue in the low bits); 24 bits blue, green, red (pfDevice likewise);
// 32 bits blue, green, red, reserved. Every palette format always has a
// palette (a default one until another is set); an index beyond the palette
// reads as black. New rows and padding are zero.
class TBitmap : public TGraphic {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  const char* ClassName() const override { return "TBitmap"; }
  static TGraphicClass Class();

  // nullptr empties; a TBitmap copies image, palette, Transparent,
  // TransparentColor and TransparentMode; anything else is asked to AssignTo.
  void Assign(TPersistent* Source) override;

  bool GetEmpty() const override;
  int GetWidth() const override;
  int GetHeight() const override;
  // Keep the pixels that stay inside; new ones are zero. A store above
  // 2 GiB raises EOutOfResources before anything is allocated; a negative
  // size raises EInvalidGraphicOperation.
  void SetWidth(int Value) override;
  void SetHeight(int Value) override;
  void SetSize(int Width, int Height);
  HPALETTE GetPalette() const override;
  // Takes ownership of Value (nullptr restores the default palette).
  void SetPalette(HPALETTE Value) override;
  void SetTransparent(bool Value) override;

  TPixelFormat PixelFormat() const;
  // Converts the pixels to the new format (a no-op for the same format).
  // A palette format keeps the bitmap's palette when it has no more entries
  // than the format can index, else takes its default one; colours map to
  // the nearest palette entry. pfCustom raises EInvalidGraphicOperation.
  void SetPixelFormat(TPixelFormat Value);
  // Bits a pixel takes in a scan line (16 for pf15bit, 24 for pfDevice).
  int BitsPerPixel() const;
  TBitmapHandleType HandleType() const;
  void SetHandleType(TBitmapHandleType Value);

  // A row outside the bitmap raises EInvalidGraphicOperation.
  uint8_t* ScanLine(int Row);
  const uint8_t* ScanLine(int Row) const;
  // Bytes per row, a multiple of 4.
  int64_t RowBytes() const;

  // The colour at (X, Y) as a plain RGB value, resolving the palette; -1
  // outside the bitmap.
  TColor PixelColor(int X, int Y) const;

  TCanvas* Canvas();

  // tmAuto: the colour of the bottom-left pixel; setting a colour selects tmFixed.
  TColor TransparentColor() const;
  void SetTransparentColor(TColor Value);
  TTransparentMode TransparentMode() const;
  void SetTransparentMode(TTransparentMode Value);

  void Draw(TCanvas& Canvas, const TRect& Rect) override;

  // Windows BMP. An empty bitmap writes nothing to a stream; a file of
  // nothing would be no bitmap, so SaveToFile refuses it before the file is
  // touched (EInvalidGraphicOperation).
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;
  void SaveToFile(const std::string& FileName) override;
  // Of a BMP only its pixel format and palette, for a bitmap that is then
  // sized and painted over: the bitmap is left empty (0 x 0) and no pixel is
  // decoded or stored, but the file is judged as a load judges it and fails
  // with the same errors.
  void LoadFormatFromStream(TStream& Stream);
  void LoadFormatFromFile(const std::string& FileName);

  void LoadFromClipboardFormat(uint16_t Format, uintptr_t Data, HPALETTE Palette) override;
  void SaveToClipboardFormat(uint16_t& Format, uintptr_t& Data, HPALETTE& Palette) override;

 private:
  friend struct BitmapAccess;  // the canvas and the BMP files, in platform/
  void Load(TStream& Stream, bool Pixels);
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// ----------------------------------------------------------------- TCanvas

struct TPen {
  TColor Color = clBlack;
};
struct TBrush {
  TColor Color = clWhite;
};
struct TFont {
  TColor Color = clWindowText;
  std::string Name;
  int Height = -12;
};

// Renders text into a bitmap. The forms layer installs one (Qt); without it
// TextOut raises EInvalidOperation. Font.Color and Background arrive as
// plain RGB values, system colours already resolved.
using TTextRenderer = std::function<void(TBitmap& Target, int X, int Y, const std::string& Text,
                                         const TFont& Font, TColor Background, bool Opaque)>;
void SetTextRenderer(TTextRenderer Renderer);

// Draws on one bitmap; colours pass through ColorToRGB. Coordinates outside
// the bitmap are clipped.
class TCanvas {
 public:
  explicit TCanvas(TBitmap& Owner) : owner_(Owner) {}

  TPen Pen;
  TBrush Brush;
  TFont Font;

  // -1 outside the bitmap.
  TColor Pixels(int X, int Y) const;
  void SetPixels(int X, int Y, TColor Color);

  // Pen outline and brush fill; right and bottom edges exclusive.
  void Rectangle(int X1, int Y1, int X2, int Y2);
  void FillRect(const TRect& R);
  // Nearest-neighbour scaling; a whole-factor enlargement repeats each pixel as a block.
  void StretchDraw(const TRect& Dest, TGraphic* Graphic);
  void CopyRect(const TRect& Dest, TCanvas& Source, const TRect& Src);
  // The dotted frame that inverts every other pixel of the outline.
  void DrawFocusRect(const TRect& R);
  // Text with its top-left at (X, Y) in Font.Color on an opaque Brush.Color background.
  void TextOut(int X, int Y, const std::string& Text);

  TBitmap& Bitmap() { return owner_; }

 private:
  TBitmap& owner_;
};

// ---------------------------------------------------------------- TPicture

// The picture-format registry, set up explicitly at start-up.
class TPicture {
 public:
  static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                 const TGraphicClass& GraphicClass);
  static void UnregisterGraphicClass(const TGraphicClass& GraphicClass);

  struct Format {
    std::string Extension;
    std::string Description;
    TGraphicClass GraphicClass;
  };
  static std::vector<Format> Formats();
  // Compared without letter case, without the dot; nullptr when none matches.
  static std::unique_ptr<TGraphic> CreateForExtension(const std::string& Extension);
};
