// Numbers fixed by the encoded formats. Changing any of them changes the
// bytes of every container, so they live here once.
#ifndef VANDREL_FORMAT_H
#define VANDREL_FORMAT_H

#include <cstdint>

// Container header: three big-endian words, then the prefix-coded section.
constexpr int32_t kHeaderSize = 12;
constexpr int32_t kOffsetWidth = 12;  // bits of a match offset
constexpr int32_t kLengthWidth = 4;   // bits of a match length minus kMinMatch

// Dictionary stage.
constexpr int32_t kHistorySize = 1 << kOffsetWidth;                  // 4096
constexpr int32_t kMinMatch = 3;
constexpr int32_t kLookaheadSize = (1 << kLengthWidth) + kMinMatch - 1;  // 18
constexpr int32_t kSlotCount = kHistorySize + kLookaheadSize;        // 4114
constexpr int32_t kChainHeadCount = 65535;

// Prefix-coded section: 4-byte stream length, then 256 counts and codes.
constexpr int32_t kSymbolCount = 256;
constexpr int32_t kTreeEntries = 2 * kSymbolCount;  // 511 nodes, entry 511 unused
constexpr int32_t kEmptySectionSize = 4 + kSymbolCount * 3 / 8;  // 100

static_assert(kHistorySize == 4096 && kLookaheadSize == 18 && kSlotCount == 4114,
              "ring sizes are part of the token format");
static_assert(kLookaheadSize == kMinMatch + (1 << kLengthWidth) - 1,
              "the longest match must fit the length field");
static_assert(kEmptySectionSize == 100, "256 empty count entries take 3 bits each");

#endif
