// Growable byte buffer for the encoder's outputs.
//
// While data is not null, 0 <= length <= capacity. The owner gives the buffer
// its first block (a zero-byte block is still a block); the buffer never
// allocates one by itself. Once full, every append grows the block by exactly
// one byte, so owners size a buffer before they write into it.
#ifndef VANDREL_BYTE_BUFFER_H
#define VANDREL_BYTE_BUFFER_H

#include <cstdint>

struct ByteBuffer {
    uint8_t *data;
    int32_t capacity;
    int32_t length;
};

// Gives buffer a fresh block of capacity bytes and length 0. False, with the
// buffer left without a block, when the allocator refuses.
bool allocateBuffer(ByteBuffer *buffer, int32_t capacity);

// Grows the block in one step so that it holds at least capacity bytes;
// for writers that know their output's size before they write it. False,
// with the buffer as it was, for a buffer without a block or a refused
// growth.
bool reserveBuffer(ByteBuffer *buffer, int32_t capacity);

// Appends the low 8 bits of value. False for a null record, a record without
// a block, or a refused growth; the buffer is then as it was.
bool appendByte(int32_t value, ByteBuffer *buffer);

// Appends the 32 bits of value, most significant byte first. Stops at the
// first failing append; the bytes before it stay.
bool appendBigEndian32(int32_t value, ByteBuffer *buffer);

// Releases the block and zeroes the record. A null record is ignored.
void resetBuffer(ByteBuffer *buffer);

#endif
