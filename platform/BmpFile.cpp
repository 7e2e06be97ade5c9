#include "BitmapImpl.h"

namespace bmpfile {
void Read(TStream&, TBitmap&) { throw EInvalidGraphic(PlatformText::InvalidBitmap); }
void Write(TStream&, const TBitmap&) {}
}  // namespace bmpfile
