// The dictionary stage's decoder: replays a token stream into the caller's
// memory.
#ifndef VANDREL_DICTIONARY_DECODER_H
#define VANDREL_DICTIONARY_DECODER_H

#include <cstdint>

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
