#include "Graphics.h"

#include <algorithm>

namespace {

std::string WithoutDot(const std::string& Extension) {
  return !Extension.empty() && Extension[0] == '.' ? Extension.substr(1) : Extension;
}

// Made on first use, so no registration depends on the order in which
// static objects of different files are set up.
std::vector<TPicture::Format>& Registry() {
  static std::vector<TPicture::Format> formats{{"bmp", "Bitmaps", TBitmap::Class()}};
  return formats;
}

}  // namespace

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  const TGraphicClass& GraphicClass) {
  Registry().push_back(Format{WithoutDot(Extension), Description, GraphicClass});
}

void TPicture::UnregisterGraphicClass(const TGraphicClass& GraphicClass) {
  auto& formats = Registry();
  formats.erase(std::remove_if(formats.begin(), formats.end(),
                               [&](const Format& f) { return f.GraphicClass == GraphicClass; }),
                formats.end());
}

std::vector<TPicture::Format> TPicture::Formats() { return Registry(); }

std::unique_ptr<TGraphic> TPicture::CreateForExtension(const std::string& Extension) {
  const std::string wanted = WithoutDot(Extension);
  const auto& formats = Registry();
  // The latest registration of an extension wins.
  for (auto it = formats.rbegin(); it != formats.rend(); ++it)
    if (SameText(it->Extension, wanted) && it->GraphicClass.Create) return it->GraphicClass.Create();
  return nullptr;
}
