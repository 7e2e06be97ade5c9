// The eyedropper's part of the PNG codec.
#pragma once

#include <string>

#include "Graphics.h"

// Target receives the decoded image of the PNG file; the codec's errors pass through.
void LoadPngImage(const std::string& FileName, TBitmap& Target);
