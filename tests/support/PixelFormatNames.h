// Pixel formats by name, for the traces of table tests.
#pragma once

#include "Graphics.h"

inline const char* FormatName(TPixelFormat f) {
  static const char* names[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
  return names[f];
}
