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
    return (leaves_[leafOf_[c >> 12] * kLeafWords + ((c >> 6) & (kLeafWords - 1))] >> (c & 63)) & 1u;
  }
  // Each protected colour once, in list order.
  const std::vector<TColor>& Colors() const { return colors_; }

 private:
  void Mark(const std::string& Entry);

  // One bit per colour in leaves of 4,096 colours; only leaves that hold a
  // protected colour are made, the others share the empty leaf 0, so making
  // an index costs little more than its entries.
  static constexpr uint32_t kLeafWords = 64;
  std::vector<uint16_t> leafOf_;
  std::vector<uint64_t> leaves_;
  std::vector<TColor> colors_;
};
