// Constant-time answer to "is this 24-bit colour on the protected list?",
// giving exactly the answers of the list's own lookup: an entry protects a
// colour only when it spells that colour's colour text, in any letter case.
#pragma once

#include <cstdint>
#include <vector>

#include "Classes.h"
#include "Graphics.h"

class TProtectedColors {
 public:
  explicit TProtectedColors(const TStringList& List);

  // Color is a plain RGB value (red in the low byte); the top byte is ignored.
  bool Contains(TColor Color) const {
    const uint32_t c = static_cast<uint32_t>(Color) & 0xFFFFFFu;
    return (bits_[c >> 6] >> (c & 63)) & 1u;
  }
  bool Any() const { return any_; }
  // Each protected colour once, in list order.
  const std::vector<TColor>& Colors() const { return colors_; }

 private:
  void Mark(const std::string& Entry);
  std::vector<uint64_t> bits_;
  std::vector<TColor> colors_;
  bool any_ = false;
};
