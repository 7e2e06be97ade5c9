// Blocks of memory that come zeroed, for pixel stores and image rows. A block
// of a few megabytes or more is a mapping of its own: the system zeroes its
// pages only when they are first touched, may back it with huge pages (a
// fresh page costs its first touch, a huge page spares most of those), and
// the block grows and shrinks without its bytes being copied.
#pragma once

#include <cstdint>

// Size zero bytes, or nullptr when the system refuses.
uint8_t* AllocZeroed(int64_t Size);
// Block keeps its first bytes, up to Size; bytes beyond its old size read
// zero. Answers the block, which may have moved, or nullptr when the system
// refuses, Block then staying as it was. A block that shrinks never fails.
// A null Block is allocated.
uint8_t* ResizeZeroed(uint8_t* Block, int64_t Size);
// Null is fine.
void FreeZeroed(uint8_t* Block);
