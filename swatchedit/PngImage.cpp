#include "PngImage.h"

#include "SysUtils.h"

// Stands in until the PNG graphic class is part of the build.
void LoadPngImage(const std::string&, TBitmap&) { throw Exception("PNG LoadStream: PNG codec not built in"); }
