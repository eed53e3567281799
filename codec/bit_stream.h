// Bit writer into a ByteBuffer and bit reader from a block in memory.
//
// Bits fill each byte from the most significant bit down; a multi-bit field
// goes most significant bit first. Writer and reader share one process-wide
// state, so only one bit stream may be open at a time; every stage calls
// resetBitState() before its first bit.
//
// Writer: bitAccumulator holds the bitCount (0..7) bits of the byte being
// assembled, the first-written bit highest.
// Reader: bitAccumulator holds the unread bits of the current byte with the
// next bit at bit 7; bitCount is how many bits of it were taken already.
// The read position is the caller's byte offset into its block; the reader
// moves it past a byte when it takes that byte's first bit.
//
// The reader never touches a byte at or past the block's length: such a
// fetch sets bitReadPastEnd and yields zero bits. Decoders test the flag and
// fail; it stays set until the next reset.
#ifndef VANDREL_BIT_STREAM_H
#define VANDREL_BIT_STREAM_H

#include <cstdint>

#include "byte_buffer.h"

extern uint32_t bitAccumulator;
extern int32_t bitCount;
extern bool bitReadPastEnd;

void resetBitState();

// False only when a byte that this call completed could not be appended;
// the byte is then lost and the state is reset to an empty byte.
bool writeBit(int32_t bit, ByteBuffer *buffer);

// Writes the low count bits of value, most significant first (count 0..32).
bool writeBits(int32_t value, int32_t count, ByteBuffer *buffer);

// Writes seven zero bits: completes a partial byte and appends it, or
// appends nothing on a byte boundary. The bits left waiting are dropped by
// the next reset.
bool flushBits(ByteBuffer *buffer);

// 0 or 1; 0 with nothing changed for a null block or position.
int32_t readBit(const uint8_t *block, int32_t blockLength, int32_t *readPosition);

// count bits (at most 32), the first read most significant.
int32_t readBits(const uint8_t *block, int32_t blockLength, int32_t *readPosition, int32_t count);

#endif
