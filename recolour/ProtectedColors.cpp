#include "ProtectedColors.h"

TProtectedColors::TProtectedColors(const TStringList& List) : leafOf_(size_t{1} << 12, 0), leaves_(kLeafWords, 0) {
  for (int i = 0; i < List.Count(); ++i) Mark(List.Strings(i));
}

void TProtectedColors::Mark(const std::string& Entry) {
  // Only two spellings can equal the text of a plain colour: a colour name,
  // or "$" and eight hexadecimal digits. Either way the entry protects the
  // colour it names only if that colour's own text is the entry again.
  TColor color = 0;
  bool candidate = IdentToColor(Entry, color);
  if (!candidate && Entry.size() == 9 && Entry[0] == '$') candidate = TryStrToInt(Entry, color);
  if (!candidate || (static_cast<uint32_t>(color) >> 24) != 0) return;
  if (!SameText(ColorToString(color), Entry)) return;
  if (Contains(color)) return;
  const uint32_t c = static_cast<uint32_t>(color);
  uint16_t& leaf = leafOf_[c >> 12];
  if (leaf == 0) {
    leaf = static_cast<uint16_t>(leaves_.size() / kLeafWords);
    leaves_.resize(leaves_.size() + kLeafWords, 0);
  }
  leaves_[leaf * kLeafWords + ((c >> 6) & (kLeafWords - 1))] |= uint64_t{1} << (c & 63);
  colors_.push_back(color);
}
