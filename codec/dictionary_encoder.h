// The dictionary stage's encoder: turns the input into the token stream
// (the tokens are those of format.h).
#ifndef VANDREL_DICTIONARY_ENCODER_H
#define VANDREL_DICTIONARY_ENCODER_H

#include <cstdint>

#include "byte_buffer.h"

// The match index over the positions in the window is valid during one
// call (see dictionary_encoder.cpp); it has this many buckets.
constexpr int32_t kMatchBucketBits = 15;
constexpr int32_t kMatchBucketCount = 1 << kMatchBucketBits;

// The bytes that a block must have free to take the token stream of
// inputLength bytes: the stream's worst case (every token a literal) with
// the bit sink's slack.
int64_t tokenStreamBound(int32_t inputLength);

// Writes the token stream of inputLength bytes of input, padded with zero
// bits to a whole byte, at the end of stream, whose block has
// tokenStreamBound(inputLength) bytes free past its length. False only when
// the padding could not be appended, which that room rules out.
bool encodeTokens(const uint8_t *input, int32_t inputLength, ByteBuffer *stream);

#endif
