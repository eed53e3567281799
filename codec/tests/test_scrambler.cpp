/*
 * Checks scrambleBuffer, which seeds the scramble state from a key's seed and XORs each byte with
 * a value from a multiply-and-add step on that state. Only the low three bits of state bits 16 to
 * 30 come out, so each byte's top five bits stay as they were and scrambling twice with one key
 * restores the block. Because each call restarts from the seed, scrambling a block in pieces is
 * not the same as scrambling it whole. A null block returns before seeding, while a count of zero
 * still seeds the state.
 */
#include <gtest/gtest.h>

#include "scrambler.h"
#include "test_support.h"

// A scramble key: the seed, and the multiplier and increment of each step.
struct KeyCase {
    uint32_t seed, multiplier, increment;
};
static const KeyCase kKeys[] = {
    {0, 0, 0}, {1, 1103515245, 12345}, {0xDEADBEEF, 214013, 2531011}, {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFFFu}};

TEST(Scrambler, StepIsLowThreeBitsOfStateBits16To30)
{
    // multiplier 1, increment 0x10000: step k leaves k in bits 16 and up, so
    // byte i is XORed with (i + 1) mod 8.
    Bytes block(20, 0);
    scrambleBuffer(0, 1, 0x10000, block.data(), static_cast<uint32_t>(block.size()));
    for (size_t i = 0; i < block.size(); i++)
        EXPECT_EQ(block[i], (i + 1) % 8) << i;

    // Bit 31 of the state never comes out.
    seedScrambler(0x7FFFFFFF);
    EXPECT_EQ(nextScrambleValue(1, 1), 0);  // state 0x80000000
}

TEST(Scrambler, SameKeyRestoresAndOnlyLowBitsChange)
{
    const Bytes plain = randomBytes(1000, 7);
    for (const auto &k : kKeys) {
        Bytes block = plain;
        scrambleBuffer(k.seed, k.multiplier, k.increment, block.data(), 1000);
        // The XOR value is below 8, so the mask 0xF8 must match the plain byte.
        for (size_t i = 0; i < block.size(); i++)
            ASSERT_EQ(block[i] & 0xF8, plain[i] & 0xF8);
        scrambleBuffer(k.seed, k.multiplier, k.increment, block.data(), 1000);
        EXPECT_EQ(block, plain);
    }
}

TEST(Scrambler, EveryCallRestartsFromTheSeed)
{
    const KeyCase k = kKeys[1];
    Bytes whole(64, 0), halves(64, 0);
    scrambleBuffer(k.seed, k.multiplier, k.increment, whole.data(), 64);
    scrambleBuffer(k.seed, k.multiplier, k.increment, halves.data(), 32);
    scrambleBuffer(k.seed, k.multiplier, k.increment, halves.data() + 32, 32);
    // The second half-call restarts from the seed, so halves' bytes 32 to 63 equal whole's bytes 0
    // to 31.
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 32, halves.begin() + 32));
    EXPECT_NE(whole, halves);

    // First m bytes, then the whole block: the first m come back plain.
    const Bytes plain = randomBytes(64, 3);
    Bytes block = plain, expected = plain;
    // The first 20 bytes are scrambled twice and cancel out; bytes 20 and on are scrambled once,
    // as in expected.
    scrambleBuffer(k.seed, k.multiplier, k.increment, block.data(), 20);
    scrambleBuffer(k.seed, k.multiplier, k.increment, block.data(), 64);
    scrambleBuffer(k.seed, k.multiplier, k.increment, expected.data(), 64);
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 20, block.begin()));
    EXPECT_TRUE(std::equal(expected.begin() + 20, expected.end(), block.begin() + 20));
}

TEST(Scrambler, NullBlockAndZeroCountChangeNothing)
{
    seedScrambler(42);
    scrambleBuffer(7, 1, 1, nullptr, 100);
    // The null block returns before seeding, so the state keeps the 42 set above.
    EXPECT_EQ(scrambleState, 42u);  // not seeded either
    Bytes block = {1, 2, 3};
    scrambleBuffer(7, 1, 0x10000, block.data(), 0);
    EXPECT_EQ(block, (Bytes{1, 2, 3}));
    // A zero count still seeds the state to 7.
    EXPECT_EQ(scrambleState, 7u);
}
