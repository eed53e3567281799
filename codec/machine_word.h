// The machine word that the hot paths work in: the width of a pointer, so
// that bit buffers, word-wide compares and copies, and counts of leading
// and trailing zeros are single instructions on the target. On a 32-bit
// target a 64-bit value would take a register pair (of seven usable
// general registers) and its bit counts a library call.
//
// VANDREL_WORD_BITS=32 forces 32-bit words in a 64-bit build, so that the
// 32-bit paths and their margins can be tested, sanitised and compared on
// any machine. Every budget that depends on the width (bits per refill,
// codes per load, bytes per store) is derived from kWordBits where it is
// used.
#ifndef VANDREL_MACHINE_WORD_H
#define VANDREL_MACHINE_WORD_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#ifdef VANDREL_WORD_BITS
constexpr int32_t kWordBits = VANDREL_WORD_BITS;
#else
constexpr int32_t kWordBits = UINTPTR_MAX > UINT32_MAX ? 64 : 32;
#endif
static_assert(kWordBits == 32 || kWordBits == 64, "a machine word has 32 or 64 bits");
static_assert(kWordBits <= static_cast<int32_t>(sizeof(uintptr_t)) * 8, "a word fits a pointer");

// Every target stores a word's lowest byte first (x86, both widths), and
// the hot paths rely on it: the byte at the lowest address is a loaded
// word's lowest (the decoder's literal stores, the encoder's compares that
// count trailing zeros), and a big-endian word is a loaded one reversed.
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "vandrel is built for hosts that store a word's lowest byte first"
#endif

using MachineWord = std::conditional_t<kWordBits == 64, uint64_t, uint32_t>;
constexpr int32_t kWordBytes = kWordBits / 8;

// The kWordBytes bytes at bytes, in memory order.
inline MachineWord loadWord(const uint8_t *bytes)
{
    MachineWord word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline void storeWord(uint8_t *bytes, MachineWord word) { std::memcpy(bytes, &word, sizeof word); }

inline MachineWord reverseWordBytes(MachineWord word)
{
    if constexpr (kWordBits == 64)
        return __builtin_bswap64(word);
    else
        return __builtin_bswap32(word);
}

// The kWordBytes bytes at bytes as one word, the first the highest.
inline MachineWord loadBigEndianWord(const uint8_t *bytes) { return reverseWordBytes(loadWord(bytes)); }

// Stores word at bytes, its highest byte first.
inline void storeBigEndianWord(uint8_t *bytes, MachineWord word) { storeWord(bytes, reverseWordBytes(word)); }

// Zero bits below the lowest one bit; word must not be 0.
inline int32_t countTrailingZeros(MachineWord word)
{
    if constexpr (kWordBits == 64)
        return __builtin_ctzll(word);
    else
        return __builtin_ctz(word);
}

// Zero bits above the highest one bit; word must not be 0.
inline int32_t countLeadingZeros(MachineWord word)
{
    if constexpr (kWordBits == 64)
        return __builtin_clzll(word);
    else
        return __builtin_clz(word);
}

#endif
