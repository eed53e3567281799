// Numbers fixed by the encoded formats. Changing any of them changes the
// bytes of every container, so they live here once.
#ifndef VANDREL_FORMAT_H
#define VANDREL_FORMAT_H

#include <cstdint>

// Container header: three big-endian words (the uncompressed length, then
// kOffsetWidth and kLengthWidth), then the prefix-coded section.
constexpr int32_t kHeaderSize = 12;
constexpr int32_t kOffsetWidth = 12;  // bits of a match offset
constexpr int32_t kLengthWidth = 4;   // bits of a match length minus kMinMatch

// Dictionary stage.
constexpr int32_t kHistorySize = 1 << kOffsetWidth;                  // 4096
constexpr int32_t kMinMatch = 3;
constexpr int32_t kLookaheadSize = (1 << kLengthWidth) + kMinMatch - 1;  // 18
constexpr int32_t kSlotCount = kHistorySize + kLookaheadSize;        // 4114

// The token stream: no header, count or end marker; fields most
// significant bit first; the encoder pads the last byte with zero bits.
//   literal: flag 0, the byte (8 bits)                               9 bits
//   match:   flag 1, offset (12 bits), length - 3 (4 bits)          17 bits
// A match's offset counts from the oldest byte of the window (the last
// min(produced, 4096) bytes); a match may overlap the bytes it produces,
// which are then those of a byte-by-byte copy.
constexpr int32_t kLiteralTokenBits = 1 + 8;
constexpr int32_t kMatchTokenBits = 1 + kOffsetWidth + kLengthWidth;

// The fields of a token from its first kMatchTokenBits bits, token, the
// flag highest (for a literal, the low bits belong to the next token).
inline bool isMatchToken(uint32_t token) { return (token >> (kMatchTokenBits - 1)) != 0; }
inline uint32_t tokenLiteral(uint32_t token) { return (token >> (kMatchTokenBits - kLiteralTokenBits)) & 0xFF; }
inline int32_t tokenOffset(uint32_t token)
{
    return static_cast<int32_t>((token >> kLengthWidth) & ((1u << kOffsetWidth) - 1));
}
inline int32_t tokenLength(uint32_t token)
{
    return static_cast<int32_t>(token & ((1u << kLengthWidth) - 1)) + kMinMatch;
}

// Prefix-coded section: 4-byte stream length, then 256 counts and codes.
constexpr int32_t kSymbolCount = 256;
constexpr int32_t kTreeEntries = 2 * kSymbolCount;  // 511 nodes, entry 511 unused
constexpr int32_t kEmptySectionSize = 4 + kSymbolCount * 3 / 8;  // 100

static_assert(kHistorySize == 4096 && kLookaheadSize == 18 && kSlotCount == 4114,
              "ring sizes are part of the token format");
static_assert(kLookaheadSize == kMinMatch + (1 << kLengthWidth) - 1,
              "the longest match must fit the length field");
static_assert(kLiteralTokenBits == 9 && kMatchTokenBits == 17, "token widths are part of the token format");
static_assert(kMatchTokenBits <= kMinMatch * kLiteralTokenBits,
              "no token takes more than 9 bits per byte it produces");
static_assert(kEmptySectionSize == 100, "256 empty count entries take 3 bits each");

#endif
