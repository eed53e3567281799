// The dictionary stage's encoder and the assembly of the container.
#ifndef VANDREL_DICTIONARY_ENCODER_H
#define VANDREL_DICTIONARY_ENCODER_H

#include <cstdint>

#include "byte_buffer.h"
#include "format.h"
#include "sliding_window.h"

// Where compressBuffer leaves the finished container; the caller takes the
// block out (it is not released at the next call).
extern ByteBuffer containerBuffer;
// The token stream and the prefix-coded section; empty between calls.
extern ByteBuffer dictionaryStream;
extern ByteBuffer codedSection;

// The match index over the positions in the window is valid during one
// call (see dictionary_encoder.cpp); it has this many buckets.
constexpr int32_t kMatchBucketBits = 15;
constexpr int32_t kMatchBucketCount = 1 << kMatchBucketBits;

// Compresses inputLength bytes into a complete container in
// containerBuffer: the 12-byte header, then the prefix-coded section of the
// token stream. False, with no block in containerBuffer, when an allocation
// fails or input is null.
bool compressBuffer(const uint8_t *input, int32_t inputLength);

#endif
