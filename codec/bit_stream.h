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
//
// The stages move many bits per call through BitSink and BitUnpacker,
// which hold a machine word of bits in a register and write or read the very same
// bits as writeBits and readBits. They start from, and hand back, the
// shared bitAccumulator and bitCount, so a stream may mix both kinds of call
// and the state left behind is the one that the one-bit calls would leave.
#ifndef VANDREL_BIT_STREAM_H
#define VANDREL_BIT_STREAM_H

#include <cassert>
#include <cstdint>
#include <cstring>

#include "byte_buffer.h"
#include "machine_word.h"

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

// Writer of many bits per call straight into a block that its owner has
// already sized for every whole byte the stream will hold plus kSinkSlack
// bytes, so no call checks room or grows the buffer. Each call stores one
// machine word from the next whole byte on and keeps the whole bytes among
// it, without a branch on how many there are; the bytes after them are
// rewritten by later calls, and any left over lie past the buffer's length.
// Its state is a plain record that the caller keeps in a local variable and
// that only inline functions touch, so the bits stay in registers. It
// writes the very same bits as writeBits and starts from, and hands back,
// bitAccumulator and bitCount.
constexpr int32_t kSinkSlack = 8;
static_assert(kSinkSlack >= kWordBytes, "a store past the last whole byte stays within the slack");
// The most bits that one call takes: the pending 0..7 and these fill a word.
constexpr int32_t kSinkBits = kWordBits - 8;
struct BitSink {
    MachineWord bits;  // the pending bits in the low count bits (higher ones are stale)
    int32_t count;     // 0..7 between calls
    uint8_t *out;      // where the next whole byte goes
};

// Takes over the bits that bitAccumulator and bitCount hold for writing,
// with the next whole byte going to the buffer's end.
inline void startSink(BitSink *sink, ByteBuffer *buffer)
{
    sink->bits = bitAccumulator & ((1u << bitCount) - 1);
    sink->count = bitCount;
    sink->out = buffer->data + buffer->length;
}

// Writes the low count bits of value (count 1..kSinkBits), most significant
// first: the same bits as writeBits of them, so several codes joined into
// one value go out in one call.
inline void sinkBits(BitSink *sink, MachineWord value, int32_t count)
{
    assert(count >= 1 && count <= kSinkBits && sink->count >= 0 && sink->count <= 7);
    const MachineWord mask = (MachineWord{1} << count) - 1;
    sink->bits = (sink->bits << count) | (value & mask);
    sink->count += count;  // 1..kWordBits - 1
    storeBigEndianWord(sink->out, sink->bits << (kWordBits - sink->count));
    sink->out += sink->count >> 3;
    sink->count &= 7;
}

// Sets the buffer's length to cover every whole byte written and hands the
// last 0..7 bits back to bitAccumulator and bitCount.
inline void finishSink(BitSink *sink, ByteBuffer *buffer)
{
    buffer->length = static_cast<int32_t>(sink->out - buffer->data);
    bitAccumulator = static_cast<uint32_t>(sink->bits) & ((1u << sink->count) - 1);
    bitCount = sink->count;
}

// Reader of many bits per call from a block of known length, a machine
// word at a time. Bits past the block read as zeros and count as missing;
// the caller tests unpackedPastEnd.
struct BitUnpacker {
    const uint8_t *block;
    int32_t blockLength;
    int32_t next;      // the next byte to load
    MachineWord bits;  // loaded bits, the next unread one highest
    int32_t count;     // how many of them are unread; negative once bits past the block were taken
};

// Starts at *readPosition, taking over a byte that the one-bit reader has
// begun (bitCount > 0).
void startUnpacking(BitUnpacker *unpacker, const uint8_t *block, int32_t blockLength,
                    const int32_t *readPosition);

// The bit index, from the block's start, of the next unread bit.
inline int64_t unpackerBit(const BitUnpacker *unpacker)
{
    return int64_t{unpacker->next} * 8 - unpacker->count;
}

// A refill loads kRefillBytes bytes (one word) at once where that many
// whole bytes of the block lie ahead, and leaves at least kRefilledBits
// bits unread (a whole number of bytes above the 0..7 bits of a byte
// already begun).
constexpr int32_t kRefillBytes = kWordBytes;
constexpr int32_t kRefilledBits = kWordBits - 8;

// Loads bits until at least kRefilledBits are unread, where kRefillBytes
// whole bytes of the block lie ahead of next and fewer than kWordBits bits
// are unread. The word comes at once; bits below the unread ones are those
// of the following bytes, loaded again later at the same places.
inline void refillBitsAhead(BitUnpacker *unpacker)
{
    assert(unpacker->next <= unpacker->blockLength - kRefillBytes && unpacker->count >= 0 &&
           unpacker->count < kWordBits);
    unpacker->bits |= loadBigEndianWord(unpacker->block + unpacker->next) >> unpacker->count;
    unpacker->next += (kWordBits - 1 - unpacker->count) >> 3;
    // The whole bytes loaded make the unread count kRefilledBits plus its
    // low three bits; below kWordBits, the count's other bits lie within
    // kRefilledBits's, so setting them adds the bytes.
    static_assert((kRefilledBits & 7) == 0 && ((kWordBits - 1) & ~7) == kRefilledBits,
                  "the count's low three bits stay as they are");
    unpacker->count |= kRefilledBits;
}

// Loads bytes until at least kRefilledBits bits are unread or the block is
// used up.
inline void refillBits(BitUnpacker *unpacker)
{
    if (unpacker->count >= kRefilledBits)
        return;
    if (unpacker->next <= unpacker->blockLength - kRefillBytes) {
        refillBitsAhead(unpacker);
        return;
    }
    while (unpacker->count <= kWordBits - 8 && unpacker->next < unpacker->blockLength) {
        unpacker->bits |= MachineWord{unpacker->block[unpacker->next++]} << (kWordBits - 8 - unpacker->count);
        unpacker->count += 8;
    }
}

// The next count bits (1..kRefilledBits after a refill) without taking
// them; zeros past the block.
inline uint32_t peekBits(const BitUnpacker *unpacker, int32_t count)
{
    assert(count >= 1 && count <= 32 && count <= kWordBits);
    return static_cast<uint32_t>(unpacker->bits >> (kWordBits - count));
}

inline void skipBits(BitUnpacker *unpacker, int32_t count)
{
    unpacker->bits <<= count;
    unpacker->count -= count;
}

inline bool unpackedPastEnd(const BitUnpacker *unpacker) { return unpacker->count < 0; }

// Hands the position back as the one-bit reader would leave it: the read
// position just past the last byte of which a bit was taken, and the rest
// of that byte in bitAccumulator and bitCount. Bits taken past the block set
// bitReadPastEnd.
void finishUnpacking(const BitUnpacker *unpacker, int32_t *readPosition);

#endif
