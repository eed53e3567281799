/*
 * Implements the one-bit writer and reader over the shared globals, and the handoff between the
 * one-bit reader and a BitUnpacker. Writing shifts each bit into bitAccumulator and appends the
 * byte once eight are held. Reading loads a byte at its first bit and shifts bits out of bit 7.
 * startUnpacking and finishUnpacking convert between the one-bit reader's state and an unpacker's
 * bit index, so the two kinds of call can alternate on one stream.
 */
#include "bit_stream.h"

uint32_t bitAccumulator;
int32_t bitCount;
bool bitReadPastEnd;

void resetBitState()
{
    bitAccumulator = 0;
    bitCount = 0;
    bitReadPastEnd = false;
}

bool writeBit(int32_t bit, ByteBuffer *buffer)
{
    // Writing 1, 0, 1 leaves 0b101 with bitCount 3; the first bit written ends up at bit 7 of the
    // appended byte.
    bitAccumulator = (bitAccumulator << 1) | static_cast<uint32_t>(bit & 1);
    if (++bitCount < 8)
        return true;
    const bool appended = appendByte(static_cast<int32_t>(bitAccumulator & 0xFF), buffer);
    // The state is cleared whether or not the append succeeded.
    bitCount = 0;
    bitAccumulator = 0;
    return appended;
}

bool writeBits(int32_t value, int32_t count, ByteBuffer *buffer)
{
    const auto bits = static_cast<uint32_t>(value);
    // Value 5 with count 3 writes 1, 0, 1; count 0 writes nothing.
    for (int32_t n = count - 1; n >= 0; n--) {
        if (!writeBit(static_cast<int32_t>((bits >> n) & 1), buffer))
            return false;
    }
    return true;
}

bool flushBits(ByteBuffer *buffer)
{
    // On a byte boundary bitCount climbs to 7 without reaching 8, so nothing is appended; with
    // 1..7 bits pending, the byte completes and the leftover zeros stay pending.
    for (int i = 0; i < 7; i++) {
        if (!writeBit(0, buffer))
            return false;
    }
    return true;
}

int32_t readBit(const uint8_t *block, int32_t blockLength, int32_t *readPosition)
{
    if (block == nullptr || readPosition == nullptr)
        return 0;
    if (bitCount == 0) {
        // Past the block, the position stays where it is and the byte reads as zeros.
        if (*readPosition >= 0 && *readPosition < blockLength) {
            bitAccumulator = block[*readPosition];
            ++*readPosition;
        } else {
            bitAccumulator = 0;
            bitReadPastEnd = true;
        }
    }
    const auto bit = static_cast<int32_t>((bitAccumulator >> 7) & 1);
    bitAccumulator = (bitAccumulator << 1) & 0xFF;
    if (++bitCount >= 8) {
        bitCount = 0;
        bitAccumulator = 0;
    }
    return bit;
}

int32_t readBits(const uint8_t *block, int32_t blockLength, int32_t *readPosition, int32_t count)
{
    if (block == nullptr || readPosition == nullptr)
        return 0;
    uint32_t result = 0;
    for (int32_t i = 0; i < count; i++)
        result = (result << 1) | static_cast<uint32_t>(readBit(block, blockLength, readPosition));
    return static_cast<int32_t>(result);
}

void startUnpacking(BitUnpacker *unpacker, const uint8_t *block, int32_t blockLength,
                    const int32_t *readPosition)
{
    unpacker->block = block;
    unpacker->blockLength = blockLength;
    unpacker->next = *readPosition;
    // The unread rest of a byte that the one-bit reader has begun.
    unpacker->bits = bitCount > 0 ? MachineWord{bitAccumulator & 0xFF} << (kWordBits - 8) : 0;
    unpacker->count = bitCount > 0 ? 8 - bitCount : 0;
}

void finishUnpacking(const BitUnpacker *unpacker, int32_t *readPosition)
{
    // A negative count means bits past the block were taken; the position is put at the block's
    // end.
    if (unpacker->count < 0) {
        bitReadPastEnd = true;
        bitAccumulator = 0;
        bitCount = 0;
        *readPosition = unpacker->blockLength;
        return;
    }
    // Bit index, from the block's start, of the next unread bit.
    const int64_t nextBit = unpackerBit(unpacker);
    // With nextBit 19, bitCount becomes 3, the accumulator holds byte 2 shifted left by 3, and the
    // position is 3; with nextBit 16, the count is 0 and the position is 2.
    bitCount = static_cast<int32_t>(nextBit % 8);
    bitAccumulator = bitCount > 0 ? (uint32_t{unpacker->block[nextBit / 8]} << bitCount) & 0xFF : 0;
    *readPosition = static_cast<int32_t>((nextBit + 7) / 8);
}
