// The prefix-coded section: the second stage of compression. Its encoder
// is prefix_encoder.cpp, its decoder prefix_decoder.cpp.
//
//   4 bytes   M, big-endian: length of the dictionary stage's stream
//   bits      count table: for each byte value 0..255, its count v as
//             k one bits, a zero bit, then the k + 2 low bits of v least
//             significant first, where k is the bit length of v / 4
//   bits      the code of each of the M bytes, root first
//   0..7      zero bits up to the byte boundary
#ifndef VANDREL_PREFIX_SECTION_H
#define VANDREL_PREFIX_SECTION_H

#include <cstdint>

#include "byte_buffer.h"

// The stream that the last prefixDecode produced (owned by the library;
// container decoders release it with releaseDecodedStream), and its length.
extern uint8_t *decodedStream;
extern int32_t decodedStreamLength;
void releaseDecodedStream();

// Appends one complete section for the blockLength bytes of block. False
// for null arguments or when the buffer cannot grow.
bool prefixEncode(ByteBuffer *output, const uint8_t *block, int32_t blockLength);

// Reads one section that starts at *readPosition in a block of blockLength
// bytes; on success decodedStream holds its bytes and *readPosition stands
// past the last byte read. False, with decodedStream null, for a section
// that is damaged or cut short: every read stays inside the block, and
// nothing larger than eight times the block's rest is allocated.
bool prefixDecode(const uint8_t *block, int32_t blockLength, int32_t *readPosition);

// The count table's entries (encoder).
int32_t countBits(int32_t count);
bool writeCount(int32_t count, ByteBuffer *output);
bool writeCountTable(const int32_t *nodeCounts, int32_t entries, ByteBuffer *output);
// The count table read many bits at a time (decoder). False when an entry
// is damaged or the table runs past the block.
bool readCountTable(int32_t *nodeCounts, int32_t entries, const uint8_t *block,
                    int32_t blockLength, int32_t *readPosition);

// Byte reads at a read position, for callers that have checked that the
// bytes exist (the block's length is not passed, so it cannot be asserted).
int32_t readBigEndian32At(const uint8_t *block, int32_t *readPosition);
void readBytesAt(uint8_t *destination, int32_t count, const uint8_t *block, int32_t *readPosition);

// Reference operation: one count entry read a bit at a time, the definition
// that readCountTable reproduces; kept and tested, not on the decode path.
// -1 for an entry with 30 or more leading one bits, which no encoder writes.
int32_t readCount(const uint8_t *block, int32_t blockLength, int32_t *readPosition);

#endif
