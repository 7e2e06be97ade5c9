// Records the largest single heap request (new, malloc, calloc or realloc)
// made while a probe is alive, so a test can show that a refusal came before
// any allocation of the refused size.
#pragma once

#include <cstddef>

class AllocationProbe {
 public:
  AllocationProbe();
  ~AllocationProbe();
  size_t Largest() const;
};
