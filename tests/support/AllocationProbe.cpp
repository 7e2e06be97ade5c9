#include "AllocationProbe.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <new>

// Large blocks come from calloc and malloc as well as from new, so the probe
// watches the C allocator too: under a sanitizer through its allocation
// hook, otherwise by standing in for malloc, calloc and realloc in front of
// the C library's own. The largest blocks are mappings of their own, so it
// stands in for mmap and mremap as well, in every build, and records the
// anonymous ones (a file's mapping costs no memory of its own).
#include "Sanitizer.h"
#if defined(TINTVALE_ASAN)
// The sanitizers' public hook (sanitizer/allocator_interface.h, which not
// every compiler installs).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*));
#endif

namespace {
std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};

void Record(size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}

void* Allocate(size_t size) {
  Record(size);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

#if defined(TINTVALE_ASAN)
void OnMalloc(const volatile void*, size_t size) { Record(size); }
void OnFree(const volatile void*) {}
#endif
}  // namespace

#if !defined(TINTVALE_ASAN)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

void* malloc(size_t size) {
  Record(size);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  // A product that wraps is refused by the C library; record it as the most.
  size_t total = 0;
  Record(__builtin_mul_overflow(count, size, &total) ? SIZE_MAX : total);
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  Record(size);
  return __libc_realloc(block, size);
}
}
#endif

// The definitions that ours stand in front of: the sanitizer's where it has
// one, otherwise the C library's.
extern "C" {
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  using Map = void* (*)(void*, size_t, int, int, int, off_t);
  static const Map next = reinterpret_cast<Map>(dlsym(RTLD_NEXT, "mmap"));
  if (flags & MAP_ANONYMOUS) Record(length);
  return next(address, length, protection, flags, fd, offset);
}
void* mremap(void* address, size_t oldLength, size_t newLength, int flags, ...) {
  using Remap = void* (*)(void*, size_t, size_t, int, ...);
  static const Remap next = reinterpret_cast<Remap>(dlsym(RTLD_NEXT, "mremap"));
  void* target = nullptr;
  if (flags & MREMAP_FIXED) {
    va_list rest;
    va_start(rest, flags);
    target = va_arg(rest, void*);
    va_end(rest);
  }
  if (newLength > oldLength) Record(newLength);
  return next(address, oldLength, newLength, flags, target);
}
}

AllocationProbe::AllocationProbe() {
#if defined(TINTVALE_ASAN)
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  (void)hooked;
#endif
  largest = 0;
  watching = true;
}
AllocationProbe::~AllocationProbe() { watching = false; }
size_t AllocationProbe::Largest() const { return largest.load(); }

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
