// The ring, the hash and the match search.
#include <gtest/gtest.h>

#include <cstring>

#include "bit_stream.h"
#include "byte_buffer.h"
#include "format.h"
#include "sliding_window.h"
#include "test_support.h"

// Zeroes the window before windowInit, and releases it when the test ends.
struct OwnedWindow {
    SlidingWindow w;
    OwnedWindow()
    {
        std::memset(&w, 0, sizeof w);
        // A 4096-byte history and an 18-byte lookahead (16 + 2), 4114 slots in all.
        EXPECT_TRUE(windowInit(&w, powerOfTwo(12), powerOfTwo(4) + 2));
    }
    ~OwnedWindow() { windowRelease(&w); }
};

TEST(SlidingWindow, SizesAndInitialState)
{
    EXPECT_EQ(powerOfTwo(12), 4096);
    EXPECT_EQ(powerOfTwo(0), 1);
    EXPECT_EQ(powerOfTwo(-3), 1);
    OwnedWindow window;
    EXPECT_EQ(window.w.historySize, 4096);
    EXPECT_EQ(window.w.lookaheadSize, 18);
    EXPECT_EQ(window.w.slotCount, 4114);
    for (int32_t s = 0; s < window.w.slotCount; s++)
        ASSERT_EQ(window.w.slots[s], 0);
    // From slot 4110 to slot 3 takes 4 steps to the end of the ring and 3 more, 7 in all.
    EXPECT_EQ(windowDistance(3, 4110, 4114), 7);
    EXPECT_EQ(windowNext(4113, 4114), 0);
}

TEST(SlidingWindow, StartMovesOnlyOnceTheWindowIsFull)
{
    OwnedWindow pushed, advanced;
    // Pushing and advancing must move start alike: it stays 0 through 4096 steps and then moves
    // one slot per step.
    for (int i = 1; i <= 4114; i++) {
        windowPush(&pushed.w, i & 0xFF);
        windowAdvance(&advanced.w);
        for (const SlidingWindow *w : {&pushed.w, &advanced.w}) {
            if (i == 4096) {
                EXPECT_EQ(w->start, 0);
            }
            if (i == 4097) {
                EXPECT_EQ(w->start, 1);
            }
        }
    }
    // After 4114 steps, current has wrapped to slot 0 and start has moved 18 times.
    for (const SlidingWindow *w : {&pushed.w, &advanced.w}) {
        EXPECT_EQ(w->current, 0);
        EXPECT_EQ(w->start, 18);
    }
    // The last push wrote 4114 & 0xFF, that is 18, into the ring's final slot.
    EXPECT_EQ(pushed.w.slots[4113], 4114 & 0xFF);
}

TEST(SlidingWindow, HashTriple)
{
    EXPECT_EQ(hashTriple(1, 0, 0), 0x80);
    EXPECT_EQ(hashTriple(0, 0x80, 0), 0x80);
    EXPECT_EQ(hashTriple(0xFF, 0xFF, 0xFF), 0x7FF7);
    // Both triples hash to 0x30E3, so a shared hash does not mean the bytes match.
    EXPECT_EQ(hashTriple(0x61, 0x61, 0x61), 0x30E3);
    EXPECT_EQ(hashTriple(0x61, 0x62, 0x63), 0x30E3);
}

TEST(SlidingWindow, MatchSearchPrefersTheOldestOfTheLongest)
{
    OwnedWindow window;
    SlidingWindow *w = &window.w;
    // Empty lookahead: nothing matches.
    EXPECT_EQ(matchLength(w, 0), 0);

    // History "abcXabcY", lookahead "abcZ".
    for (char c : std::string("abcXabcYabcZ"))
        windowAppend(w, c);
    // After 8 advances, "abcXabcY" is history and "abcZ" from slot 8 is the lookahead.
    for (int i = 0; i < 8; i++)
        windowAdvance(w);
    ChainNode nodes[kSlotCount];
    for (auto &n : nodes)
        n = kResetNode;
    // Links the two slots that begin "abc" (0 and 4) into one chain, with 0 the older.
    nodes[0].newer = 4;
    nodes[4].older = 0;
    int32_t offset = 0, length = 0;
    findLongestMatch(w, nodes, 0, &offset, &length);
    // Both candidates match 3 bytes; offset 0 shows the older one wins the tie.
    EXPECT_EQ(length, 3);
    EXPECT_EQ(offset, 0);

    // A lone candidate that matches nothing still sets the result.
    findLongestMatch(w, nodes, 3, &offset, &length);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(offset, 3);
    // A candidate of -1 still writes its result: length -1 and offset kSlotCount - 1.
    findLongestMatch(w, nodes, -1, &offset, &length);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(offset, kSlotCount - 1);
}

// The token writers give the token format bit for bit, and readToken reads
// each token back; a stream cut inside a token is read past its end.
TEST(SlidingWindow, TokensComeBackAsWritten)
{
    ByteBuffer stream = {nullptr, 0, 0};
    ASSERT_TRUE(allocateBuffer(&stream, 0));
    resetBitState();
    // A literal and a match at each end of their ranges: byte values 0x00 and 0xFF, offset 0 with
    // kMinMatch, and the largest offset with kLookaheadSize.
    ASSERT_TRUE(writeLiteralToken(0x00, &stream) && writeMatchToken(0, kMinMatch, &stream) &&
                writeLiteralToken(0xFF, &stream) && writeMatchToken(kHistorySize - 1, kLookaheadSize, &stream) &&
                flushBits(&stream));
    const Bytes bytes(stream.data, stream.data + stream.length);
    resetBuffer(&stream);
    const std::string bits = literalBits(0x00) + matchBits(0, kMinMatch) + literalBits(0xFF) +
                             matchBits(kHistorySize - 1, kLookaheadSize);
    EXPECT_EQ(bytes, bitsToBytes(bits));

    const auto length = static_cast<int32_t>(bytes.size());
    int32_t position = 0;
    // The reader shares the bit state with the writer, so it is reset before reading starts.
    resetBitState();
    const Token first = readToken(bytes.data(), length, &position);
    const Token second = readToken(bytes.data(), length, &position);
    const Token third = readToken(bytes.data(), length, &position);
    const Token fourth = readToken(bytes.data(), length, &position);
    EXPECT_FALSE(bitReadPastEnd);
    EXPECT_TRUE(!first.isMatch && first.literal == 0x00);
    EXPECT_TRUE(second.isMatch && second.offset == 0 && second.length == kMinMatch);
    EXPECT_TRUE(!third.isMatch && third.literal == 0xFF);
    EXPECT_TRUE(fourth.isMatch && fourth.offset == kHistorySize - 1 && fourth.length == kLookaheadSize);

    // Rewinds and resets the bit state, then reads from a one-byte stream.
    position = 0;
    resetBitState();
    readToken(bytes.data(), 1, &position);  // a literal's nine bits from one byte
    EXPECT_TRUE(bitReadPastEnd);
}
