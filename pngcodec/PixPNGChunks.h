// What the PNG reader and writer share of the file layout: the signature, the
// chunk types read as big-endian numbers (first letter highest, so letter case
// counts), the private chunk's magic, and the row events' shapes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Classes.h"

inline constexpr uint8_t PNGSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr uint32_t ChunkCode(const char (&Name)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(Name[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(Name[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(Name[2])) << 8) | static_cast<uint8_t>(Name[3]);
}

inline constexpr uint32_t ChunkIHDR = ChunkCode("IHDR");
inline constexpr uint32_t ChunkPLTE = ChunkCode("PLTE");
inline constexpr uint32_t ChunkIDAT = ChunkCode("IDAT");
inline constexpr uint32_t ChunkIEND = ChunkCode("IEND");
inline constexpr uint32_t ChunkTRNS = ChunkCode("tRNS");
inline constexpr uint32_t ChunkBKGD = ChunkCode("bKGD");
inline constexpr uint32_t ChunkSBIT = ChunkCode("sBIT");
inline constexpr uint32_t ChunkGAMA = ChunkCode("gAMA");
inline constexpr uint32_t ChunkPHYS = ChunkCode("pHYs");
inline constexpr uint32_t ChunkCHRM = ChunkCode("cHRM");
inline constexpr uint32_t ChunkGIFG = ChunkCode("gIFg");
inline constexpr uint32_t ChunkTIME = ChunkCode("tIME");
inline constexpr uint32_t ChunkTEXT = ChunkCode("tEXt");
inline constexpr uint32_t ChunkTPNG = ChunkCode("tpNG");

// The codec's private chunk begins with these four bytes.
inline constexpr uint32_t TpNGMagic = ChunkCode("VEV3");

// A colour value naming palette entry (low byte) instead of a colour.
inline constexpr int32_t PaletteIndexFlag = 0x01000000;

// Called with the row's data bytes, which the handler may change in place.
using TPixRowEvent =
    std::function<void(TObject* Sender, uint8_t* Row, int32_t Count, int32_t RowIndex, const std::string& Key)>;
using TPixGetKeyEvent = std::function<void(TObject* Sender, std::string& Key)>;
