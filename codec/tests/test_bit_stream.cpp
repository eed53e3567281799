// The growable byte buffer and the bit writer and reader.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bit_stream.h"
#include "byte_buffer.h"
#include "test_support.h"

struct OwnedBuffer {  // a ByteBuffer that releases its block at scope end
    ByteBuffer b;
    explicit OwnedBuffer(int32_t capacity) { EXPECT_TRUE(allocateBuffer(&b, capacity)); }
    // The destructor releases the block even when an ASSERT ends the test early.
    ~OwnedBuffer() { resetBuffer(&b); }
    Bytes bytes() const { return Bytes(b.data, b.data + b.length); }
};

TEST(ByteBuffer, GrowsByExactlyOneByteOnceFull)
{
    OwnedBuffer buf(0);
    ASSERT_NE(buf.b.data, nullptr);  // a zero-byte block is still a block
    // 0x1FF into a zero-capacity block: capacity becomes exactly 1, not a doubled size, and the
    // next append makes it 2.
    EXPECT_TRUE(appendByte(0x1FF, &buf.b));
    EXPECT_EQ(buf.b.capacity, 1);
    EXPECT_EQ(buf.b.length, 1);
    EXPECT_TRUE(appendByte(7, &buf.b));
    EXPECT_EQ(buf.b.capacity, 2);
    EXPECT_EQ(buf.bytes(), (Bytes{0xFF, 7}));  // only the low 8 bits are stored

    OwnedBuffer roomy(10);
    EXPECT_TRUE(appendByte(1, &roomy.b));
    // With room left, an append does not reallocate, so capacity stays at 10.
    EXPECT_EQ(roomy.b.capacity, 10);
}

TEST(ByteBuffer, BigEndianWords)
{
    OwnedBuffer buf(0);
    EXPECT_TRUE(appendBigEndian32(12, &buf.b));
    EXPECT_TRUE(appendBigEndian32(-1, &buf.b));
    // -1 is stored as its 32 two's-complement bits, FF FF FF FF.
    EXPECT_EQ(buf.bytes(), (Bytes{0, 0, 0, 0x0C, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(ByteBuffer, RefusesAppendsWithoutABlock)
{
    OwnedBuffer buf(4);
    resetBuffer(&buf.b);
    resetBuffer(&buf.b);  // twice is harmless
    resetBuffer(nullptr);
    // After a reset the block is null, and an append fails instead of allocating a new one.
    EXPECT_FALSE(appendByte(1, &buf.b));
    EXPECT_FALSE(appendBigEndian32(1, &buf.b));
    EXPECT_FALSE(appendByte(1, nullptr));
    EXPECT_EQ(buf.b.data, nullptr);
    EXPECT_EQ(buf.b.length, 0);
    EXPECT_EQ(buf.b.capacity, 0);
}

TEST(BitWriter, PacksMostSignificantBitFirst)
{
    OwnedBuffer buf(0);
    // The writer's bitCount and bitAccumulator are globals shared by every test, so each use
    // starts with a reset.
    resetBitState();
    for (int bit : {1, 0, 1, 1, 0, 0, 0, 1})
        EXPECT_TRUE(writeBit(bit, &buf.b));
    // Bits 1,0,1,1,0,0,0,1 in order give 10110001, which is 0xB1; the eighth bit appends the byte
    // and empties the accumulator.
    EXPECT_EQ(buf.bytes(), Bytes{0xB1});
    EXPECT_EQ(bitCount, 0);

    // A flush on a byte boundary appends nothing.
    EXPECT_TRUE(flushBits(&buf.b));
    EXPECT_EQ(buf.bytes(), Bytes{0xB1});

    // Three bits, then a flush: one byte A0 and two zero bits left waiting.
    resetBitState();
    for (int bit : {1, 0, 1})
        writeBit(bit, &buf.b);
    EXPECT_TRUE(flushBits(&buf.b));
    // The three bits 101 padded with zeros give 10100000, which is 0xA0.
    EXPECT_EQ(buf.bytes(), (Bytes{0xB1, 0xA0}));
    EXPECT_EQ(bitCount, 2);
    resetBitState();
    EXPECT_EQ(bitCount, 0);

    // Only the count low bits of a field are written.
    EXPECT_TRUE(writeBits(0xABC, 8, &buf.b));
    EXPECT_TRUE(writeBits(0xFFFF, 0, &buf.b));
    EXPECT_EQ(buf.bytes(), (Bytes{0xB1, 0xA0, 0xBC}));
}

TEST(BitWriter, ReportsALostByte)
{
    ByteBuffer none = {nullptr, 0, 0};
    resetBitState();
    for (int i = 0; i < 7; i++)
        EXPECT_TRUE(writeBit(1, &none));
    // The eighth bit completes a byte with no block to hold it; the call fails and clears both
    // globals rather than keeping the byte.
    EXPECT_FALSE(writeBit(1, &none));
    EXPECT_EQ(bitCount, 0);
    EXPECT_EQ(bitAccumulator, 0u);
    EXPECT_FALSE(writeBits(0xFF, 8, &none));
}

TEST(BitReader, ReadsInWriterOrderAndFetchesEachByteAtItsFirstBit)
{
    const Bytes block = {0xB1, 0xAB, 0xCD};
    resetBitState();
    int32_t position = 0;
    const int expected[] = {1, 0, 1, 1, 0, 0, 0, 1};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(readBit(block.data(), 3, &position), expected[i]);
        // Position moves to 1 at the first bit and stays there: the whole byte is fetched once and
        // its bits come from the accumulator.
        EXPECT_EQ(position, 1);
    }
    // Twelve bits take 0xAB and the high nibble of 0xCD, giving 0xABC; the third byte's fetch
    // moves position to 3.
    EXPECT_EQ(readBits(block.data(), 3, &position, 12), 0xABC);
    EXPECT_EQ(position, 3);
    // The low nibble 0xD is already held, so no byte is fetched and position stays at 3.
    EXPECT_EQ(readBits(block.data(), 3, &position, 4), 0xD);
    EXPECT_EQ(position, 3);
    EXPECT_FALSE(bitReadPastEnd);
}

TEST(BitReader, NeverReadsPastItsBlock)
{
    const Bytes block = {0xFF};
    resetBitState();
    int32_t position = 0;
    EXPECT_EQ(readBits(block.data(), 1, &position, 8), 0xFF);
    EXPECT_FALSE(bitReadPastEnd);
    // Past the block, the read returns 0, sets the flag and leaves position at the block's length.
    EXPECT_EQ(readBit(block.data(), 1, &position), 0);
    EXPECT_TRUE(bitReadPastEnd);
    EXPECT_EQ(position, 1);
    resetBitState();
    EXPECT_FALSE(bitReadPastEnd);

    // A null block or position reads 0 and changes nothing.
    bitCount = 3;
    bitAccumulator = 0x80;
    EXPECT_EQ(readBit(nullptr, 1, &position), 0);
    EXPECT_EQ(readBits(block.data(), 1, nullptr, 4), 0);
    EXPECT_EQ(bitCount, 3);
    EXPECT_EQ(bitAccumulator, 0x80u);
    EXPECT_EQ(position, 1);
}

TEST(BitStreams, FieldsComeBackAsWritten)
{
    const int widths[] = {1, 4, 8, 12, 32, 3, 17};
    const Bytes values = randomBytes(7 * 50 * 4, 9);
    OwnedBuffer buf(0);
    resetBitState();
    std::vector<uint32_t> written;
    for (size_t i = 0; i < 50 * 7; i++) {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++)
            v = (v << 8) | values[i * 4 + static_cast<size_t>(k)];
        const int w = widths[i % 7];
        // Width 32 is handled apart because 1u << 32 is undefined; other widths keep only their
        // low w bits.
        written.push_back(w == 32 ? v : v & ((1u << w) - 1));
        ASSERT_TRUE(writeBits(static_cast<int32_t>(v), w, &buf.b));
    }
    ASSERT_TRUE(flushBits(&buf.b));
    // The reader shares the writer's globals, so leftover writer state must be cleared before
    // reading.
    resetBitState();
    int32_t position = 0;
    for (size_t i = 0; i < written.size(); i++)
        ASSERT_EQ(static_cast<uint32_t>(readBits(buf.b.data, buf.b.length, &position, widths[i % 7])),
                  written[i]);
    // 50 rounds of 1+4+8+12+32+3+17 = 77 bits make 3850 bits; the flush pads them to 482 bytes,
    // and reading every field ends exactly there.
    EXPECT_EQ(position, buf.b.length);
    EXPECT_FALSE(bitReadPastEnd);
}
