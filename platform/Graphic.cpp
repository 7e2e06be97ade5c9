/*
 * Supplies the behaviour shared by every TGraphic: change signalling, file load and save through
 * ReadFromFile and SafeSaveToFile around the subclass's stream methods, clipboard calls that
 * refuse every format, and name equality for graphic classes.
 */
#include "Graphics.h"

#include <cstring>

void TGraphic::SetTransparent(bool Value) {
  if (Value == transparent_) return;
  transparent_ = Value;
  Changed(this);
}

void TGraphic::Changed(TObject*) {
  // Modified is set before OnChange runs, so a handler already sees it.
  Modified = true;
  if (OnChange) OnChange(this);
}

void TGraphic::LoadFromFile(const std::string& FileName) {
  ReadFromFile(FileName, [this](TStream& Stream) { LoadFromStream(Stream); });
}

void TGraphic::SaveToFile(const std::string& FileName) {
  SafeSaveToFile(FileName, [this](TStream& Stream) { SaveToStream(Stream); });
}

void TGraphic::LoadFromClipboardFormat(uint16_t, uintptr_t, HPALETTE) {
  throw EInvalidGraphic(PlatformText::UnknownClipboardFormat);
}

void TGraphic::SaveToClipboardFormat(uint16_t&, uintptr_t&, HPALETTE&) {
  throw EInvalidGraphic(PlatformText::UnknownClipboardFormat);
}

bool TGraphicClass::operator==(const TGraphicClass& other) const {
  // A null name equals only another null name.
  if (!Name || !other.Name) return Name == other.Name;
  return std::strcmp(Name, other.Name) == 0;
}
