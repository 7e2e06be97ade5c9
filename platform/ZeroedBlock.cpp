#include "ZeroedBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Each block starts with a header that says how it was made and how much it
// holds, so that it can be resized and freed by its address alone.
namespace {

struct Header {
  size_t held;  // bytes of the heap block or the mapping, header included
  size_t size;  // bytes asked for last
  bool mapped;
};
// The bytes start a cache line in, as aligned as the allocator's own block.
constexpr size_t kHeader = 64;
static_assert(sizeof(Header) <= kHeader);
// The system's huge page on the machines we run on; aligning to it is
// harmless where the pages are another size.
constexpr size_t kHugePage = size_t{2} << 20;
// Far beyond any store the platform allows, and below where rounding wraps.
constexpr int64_t kMaxSize = int64_t{1} << 46;

size_t PageRound(size_t n) {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

Header* HeaderOf(uint8_t* Block) { return reinterpret_cast<Header*>(Block - kHeader); }
uint8_t* BytesOf(void* Base) { return static_cast<uint8_t*>(Base) + kHeader; }

// Length bytes of fresh mapping starting on a huge-page boundary, so that
// every whole huge page of it can be one; nullptr when refused.
void* MapAligned(size_t Length) {
  const size_t span = Length + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(p, aligned - start);
  const uintptr_t end = aligned + Length;
  if (start + span > end) munmap(reinterpret_cast<void*>(end), start + span - end);
  // Refused where huge pages are off: the mapping is then of small pages.
  madvise(reinterpret_cast<void*>(aligned), Length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// The mapping at Base grown to Length: in place where the addresses after it
// are free, otherwise its pages move to a new aligned place. Either way the
// kernel moves page tables, not bytes.
void* GrowMapping(void* Base, size_t Held, size_t Length) {
  if (mremap(Base, Held, Length, 0) != MAP_FAILED) {
    madvise(Base, Length, MADV_HUGEPAGE);
    return Base;
  }
  void* target = MapAligned(Length);
  if (!target) return nullptr;
  void* moved = mremap(Base, Held, Length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (moved == MAP_FAILED) {
    munmap(target, Length);
    return nullptr;
  }
  madvise(moved, Length, MADV_HUGEPAGE);
  return moved;
}

}  // namespace

uint8_t* AllocZeroed(int64_t Size) {
  if (Size < 0 || Size > kMaxSize) return nullptr;
  const size_t total = kHeader + static_cast<size_t>(Size);
  Header* h;
  if (total >= kHugePage) {
    const size_t length = PageRound(total);
    h = static_cast<Header*>(MapAligned(length));
    if (!h) return nullptr;
    *h = Header{length, static_cast<size_t>(Size), true};
  } else {
    h = static_cast<Header*>(std::calloc(total, 1));
    if (!h) return nullptr;
    *h = Header{total, static_cast<size_t>(Size), false};
  }
  return BytesOf(h);
}

uint8_t* ResizeZeroed(uint8_t* Block, int64_t Size) {
  if (!Block) return AllocZeroed(Size);
  if (Size < 0 || Size > kMaxSize) return nullptr;
  Header* h = HeaderOf(Block);
  const size_t oldSize = h->size, size = static_cast<size_t>(Size), total = kHeader + size;
  // Bytes past the old size that may hold what an earlier size left there.
  size_t staleEnd;
  if (h->mapped) {
    staleEnd = h->held - kHeader;
    const size_t length = PageRound(total);
    if (length > h->held) {
      void* base = GrowMapping(h, h->held, length);
      if (!base) return nullptr;
      h = static_cast<Header*>(base);
      h->held = length;
    } else if (length < h->held && mremap(h, h->held, length, 0) != MAP_FAILED) {
      h->held = length;
      staleEnd = std::min(staleEnd, length - kHeader);
    }
  } else if (total >= kHugePage && size > oldSize) {
    uint8_t* grown = AllocZeroed(Size);
    if (!grown) return nullptr;
    std::memcpy(grown, Block, oldSize);
    std::free(h);
    return grown;
  } else {
    staleEnd = size;
    if (void* moved = std::realloc(h, total)) {
      h = static_cast<Header*>(moved);
      h->held = total;
    } else if (size > oldSize) {
      return nullptr;
    }
  }
  h->size = size;
  uint8_t* bytes = BytesOf(h);
  if (size > oldSize) std::memset(bytes + oldSize, 0, std::min(size, staleEnd) - oldSize);
  return bytes;
}

void FreeZeroed(uint8_t* Block) {
  if (!Block) return;
  Header* h = HeaderOf(Block);
  if (h->mapped)
    munmap(h, h->held);
  else
    std::free(h);
}
