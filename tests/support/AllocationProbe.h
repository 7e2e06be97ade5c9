// Records the largest single request for memory (new, malloc, calloc,
// realloc, or an anonymous mmap or a growing mremap) made while a probe is
// alive, so a test can show that a refusal came before any allocation of
// the refused size.
#pragma once

#include <cstddef>

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  size_t Largest() const;
};
