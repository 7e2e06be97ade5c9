// The codec's exception and every fixed message it raises, in one place so
// that the code and the tests quote the same text. The texts stand exactly as
// the codec has always given them, misspellings included.
#pragma once

#include "SysUtils.h"

class EPixPNG : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

namespace PixText {

// Reading.
inline constexpr const char* NotPNGFormat = "PNG LoadStream: Not PNG Format";
inline constexpr const char* TwoIHDR = "Read Header(PNG): appear two IHDR";
inline constexpr const char* ErrorColorType = "Read Header(PNG): Error ColorType";
inline constexpr const char* NoCompression = "Read Header(PNG): not support Compression";
inline constexpr const char* NoFilter = "Read Header(PNG): not supprt Filter";
inline constexpr const char* NoInterlace = "Read Header(PNG): not interlace type";
// A width or height of 0 or beyond 2^31 - 1, or an IHDR too short to hold one.
inline constexpr const char* ErrorImageSize = "Read Header(PNG): Error Image Size";
// Grey images (colour types 0 and 4).
inline constexpr const char* ErrorGrayBitdepth = "Read Header(PNG): Error Bitdepth";
inline constexpr const char* NoAlphaChannel = "Read Header(PNG): not Use AlphaChannel";
// Colour and palette images.
inline constexpr const char* ErrorBitDepth = "Read Header(PNG): Error BitDepth";
inline constexpr const char* ErrorZLIB = "PNG LoadStream: Error ZLIB";
// Image data that cannot be read whole, image data before any IHDR, and a
// full read that ends before its header or its image data.
inline constexpr const char* ReadError = "Read Image (PNG): Read Error";

// Writing.
inline constexpr const char* ErrIDATSize = "Write PNG Param: Err IDAT Size(min:256  max:100000)";
inline constexpr const char* WriteError = "Write Image (PNG): Write Error";
// A source of width or height 0 (or too wide to frame a row), and an
// interlace method other than 0 and 1: refused before any byte is written.
inline constexpr const char* WriteImageSize = "Write Header(PNG): Error Image Size";
inline constexpr const char* WriteInterlace = "Write Header(PNG): not interlace type";

}  // namespace PixText
