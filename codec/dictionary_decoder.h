// The dictionary stage's decoder: replays a token stream into the caller's
// memory.
#ifndef VANDREL_DICTIONARY_DECODER_H
#define VANDREL_DICTIONARY_DECODER_H

#include <cstdint>

#include "bit_stream.h"
#include "format.h"

// The shape of the fast loop's work, which its margins and their tests are
// derived from: tokens are decoded in rounds of kRoundTokens after one
// refill, as many of the longest as a refill holds (three with 64-bit
// words, one with 32-bit ones), and a token may store kTokenStoreBytes
// bytes at its place, whatever its length; later tokens rewrite those past
// its end.
constexpr int32_t kRoundTokens = kRefilledBits / kMatchTokenBits;
constexpr int32_t kTokenStoreBytes = 24;

// Replays the token stream of streamLength bytes, from *readPosition, into
// output until outputCount bytes are produced; writes nothing past them.
// True also for an outputCount of 0 or less (nothing is read or written).
// False for null arguments, or when the stream ends before outputCount
// bytes (output then holds those produced so far). The header's field
// widths are accepted and ignored: tokens always have 12-bit offsets and
// 4-bit lengths.
bool dictionaryDecode(const uint8_t *stream, int32_t streamLength, int32_t *readPosition,
                      int32_t outputCount, uint8_t *output, int32_t offsetWidth,
                      int32_t lengthWidth);

#endif
