/*
 * Manages a ByteBuffer's block with malloc, realloc and free. allocateBuffer gives the first
 * block, reserveBuffer and appendByte grow it, and resetBuffer releases it. The appending and
 * growing calls refuse a buffer without a block, so allocateBuffer must succeed first.
 */
#include "byte_buffer.h"

#include <cstdlib>

bool allocateBuffer(ByteBuffer *buffer, int32_t capacity)
{
    // The record is cleared first, so every failing path leaves it without a block.
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
    if (capacity < 0)
        return false;
    // malloc(0) may return null; a zero-byte block must still be a block.
    auto *block = static_cast<uint8_t *>(std::malloc(capacity > 0 ? static_cast<size_t>(capacity) : 1));
    if (block == nullptr)
        return false;
    buffer->data = block;
    buffer->capacity = capacity;
    return true;
}

bool reserveBuffer(ByteBuffer *buffer, int32_t capacity)
{
    if (buffer == nullptr || buffer->data == nullptr)
        return false;
    if (capacity <= buffer->capacity)
        return true;
    // A refused realloc leaves the old block in place, so the buffer stays usable.
    auto *block = static_cast<uint8_t *>(std::realloc(buffer->data, static_cast<size_t>(capacity)));
    if (block == nullptr)
        return false;
    buffer->data = block;
    buffer->capacity = capacity;
    return true;
}

bool appendByte(int32_t value, ByteBuffer *buffer)
{
    if (buffer == nullptr || buffer->data == nullptr)
        return false;
    if (buffer->length >= buffer->capacity) {
        // Keeps length + 1 from overflowing.
        if (buffer->length == INT32_MAX)
            return false;
        // Growth is exactly one byte: appending 4 bytes to a full 10-byte buffer takes 4
        // reallocations, ending at capacity 14.
        const int32_t grown = buffer->length + 1;
        auto *block = static_cast<uint8_t *>(std::realloc(buffer->data, static_cast<size_t>(grown)));
        if (block == nullptr)
            return false;
        buffer->data = block;
        buffer->capacity = grown;
    }
    buffer->data[buffer->length++] = static_cast<uint8_t>(value & 0xFF);
    return true;
}

bool appendBigEndian32(int32_t value, ByteBuffer *buffer)
{
    const auto bits = static_cast<uint32_t>(value);
    // Shifts 24, 16, 8 and 0: 0x01020304 goes out as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!appendByte(static_cast<int32_t>((bits >> shift) & 0xFF), buffer))
            return false;
    }
    return true;
}

void resetBuffer(ByteBuffer *buffer)
{
    if (buffer == nullptr)
        return;
    // free of null does nothing, so resetting a buffer twice is harmless.
    std::free(buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
    buffer->length = 0;
}
