// Helpers of the zlib row layer tests: a literal PNG row filter written
// straight from the filter definitions, and zlib streams made in memory.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace fixture {

using Bytes = std::vector<uint8_t>;

inline int LiteralPaeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// The filtered row (filter-type byte first) of raw row x above prior.
inline Bytes LiteralFilter(int type, const Bytes& x, const Bytes& prior, int unit) {
  Bytes out(x.size() + 1);
  out[0] = static_cast<uint8_t>(type);
  for (size_t i = 0; i < x.size(); ++i) {
    const int a = i >= static_cast<size_t>(unit) ? x[i - unit] : 0;
    const int b = prior[i];
    const int c = i >= static_cast<size_t>(unit) ? prior[i - unit] : 0;
    int pred = 0;
    switch (type) {
      case 1: pred = a; break;
      case 2: pred = b; break;
      case 3: pred = (a + b) / 2; break;
      case 4: pred = LiteralPaeth(a, b, c); break;
      default: break;
    }
    out[i + 1] = static_cast<uint8_t>(x[i] - pred);
  }
  return out;
}

inline Bytes Compress(const Bytes& data, int level = Z_DEFAULT_COMPRESSION) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  compress2(out.data(), &size, data.data(), data.size(), level);
  out.resize(size);
  return out;
}

inline Bytes Inflate(const Bytes& data) {
  z_stream s{};
  inflateInit(&s);
  Bytes out;
  uint8_t buf[65536];
  s.next_in = const_cast<uint8_t*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  int r;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    r = inflate(&s, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
  } while (r == Z_OK);
  inflateEnd(&s);
  return out;
}

// Pseudo-random bytes, the same on every run.
inline Bytes Noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

}  // namespace fixture
