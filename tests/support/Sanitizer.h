// TINTVALE_ASAN is defined in a build under AddressSanitizer, whose allocator
// and shadow memory the memory tests must allow for.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TINTVALE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TINTVALE_ASAN 1
#endif
#endif
