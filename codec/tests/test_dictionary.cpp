// The dictionary stage in both directions and the container it ends in.
#include <gtest/gtest.h>

#include "container.h"
#include "dictionary_decoder.h"
#include "prefix_section.h"
#include "reference_codec.h"
#include "test_support.h"

// The dictionary stream inside the container of input.
static Bytes streamOf(const Bytes &input)
{
    const Bytes container = containerOf(input);
    int32_t position = 12;
    EXPECT_TRUE(prefixDecode(container.data(), static_cast<int32_t>(container.size()), &position));
    Bytes stream(decodedStream, decodedStream + decodedStreamLength);
    releaseDecodedStream();
    return stream;
}

static Bytes repeat(const std::string &text, int times)
{
    std::string s;
    for (int i = 0; i < times; i++)
        s += text;
    return bytesOf(s);
}

TEST(DictionaryEncoder, ExactStreams)
{
    struct Case {
        const char *what;
        Bytes input;
        Bytes stream;
    } cases[] = {
        {"one byte", {0x61}, {0x30, 0x80}},
        {"three literals", bytesOf("abc"), {0x30, 0x98, 0x8C, 0x60}},
        {"overlapping match", bytesOf("aaaa"), {0x30, 0xC0, 0x00, 0x00}},
        {"forty equal bytes", Bytes(40, 0x61), {0x30, 0xC0, 0x03, 0xE0, 0x01, 0xF0, 0x00, 0x00}},
        {"abc three times", repeat("abc", 3), {0x30, 0x98, 0x8C, 0x70, 0x00, 0x30}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(streamOf(c.input), c.stream) << c.what;
}

TEST(DictionaryEncoder, TokenChoices)
{
    struct Case {
        const char *what;
        Bytes input;
        std::string tokens;
    } cases[] = {
        {"a match of two bytes is never written", bytesOf("abab"),
         literalBits('a') + literalBits('b') + literalBits('a') + literalBits('b')},
        {"three a then b", bytesOf("aaab"),
         literalBits('a') + literalBits('a') + literalBits('a') + literalBits('b')},
        {"the oldest of equally long candidates wins", bytesOf("abcXabcYabc"),
         literalBits('a') + literalBits('b') + literalBits('c') + literalBits('X') + matchBits(0, 3) +
             literalBits('Y') + matchBits(0, 3)},
        {"near the end, a candidate that cannot be longer is passed over", bytesOf("abcXabcYabcdabcd"),
         literalBits('a') + literalBits('b') + literalBits('c') + literalBits('X') + matchBits(0, 3) +
             literalBits('Y') + matchBits(0, 3) + literalBits('d') + matchBits(8, 4)},
        {"a run of 100", Bytes(100, 0x78),
         literalBits(0x78) + matchBits(0, 18) + matchBits(0, 18) + matchBits(0, 18) +
             matchBits(0, 18) + matchBits(0, 18) + matchBits(0, 9)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(streamOf(c.input), bitsToBytes(c.tokens)) << c.what;
}

// 4096 bytes in which no three consecutive bytes repeat: byte pairs (k low,
// k high) for k = 0..2047.
static Bytes distinctTriples()
{
    Bytes out;
    for (int k = 0; k < 2048; k++) {
        out.push_back(static_cast<uint8_t>(k & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 + (k >> 8)));
    }
    return out;
}

TEST(DictionaryEncoder, OffsetsCountFromTheOldestByteOfAFullWindow)
{
    const Bytes history = distinctTriples();
    std::string prefix;
    for (uint8_t b : history)
        prefix += literalBits(b);

    // The first three bytes again, 4096 back: offset 0.
    Bytes input = concat({history, {history[0], history[1], history[2]}});
    EXPECT_EQ(streamOf(input), bitsToBytes(prefix + matchBits(0, 3)));

    // A run after a full window: its match source is 1 byte back, offset 4095.
    input = concat({history, Bytes(4, 0x41)});
    EXPECT_EQ(streamOf(input), bitsToBytes(prefix + literalBits(0x41) + matchBits(4095, 3)));
}

TEST(DictionaryEncoder, ExactContainers)
{
    EXPECT_EQ(containerOf({}), concat({{0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 4}, Bytes(100, 0)}));
    EXPECT_EQ(containerOf(bytesOf("aaaa")),
              concat({{0, 0, 0, 4, 0, 0, 0, 12, 0, 0, 0, 4},
                      {0, 0, 0, 4, 0x20}, Bytes(17, 0), {0x40}, Bytes(53, 0), {0x40}, Bytes(23, 0), {0xF0}}));
    EXPECT_EQ(containerOf(Bytes(5000, 7)).size() > 12, true);
    EXPECT_FALSE(compressBuffer(nullptr, 0));
}

static Bytes replay(const Bytes &stream, int32_t outputCount, int32_t *readPosition = nullptr,
                    bool *ok = nullptr)
{
    Bytes out(static_cast<size_t>(outputCount > 0 ? outputCount : 0) + 4, 0xEE);
    int32_t position = 0;
    const bool replayed = dictionaryDecode(stream.data(), static_cast<int32_t>(stream.size()),
                                           &position, outputCount, out.data(), 12, 4);
    if (readPosition)
        *readPosition = position;
    if (ok)
        *ok = replayed;
    else
        EXPECT_TRUE(replayed);
    return out;
}

// Replays stream as replay does and holds it to the reference decoder: the
// same result, the bytes that the reference gives, and the fill past them.
// *complete tells whether the reference reached outputCount.
static testing::AssertionResult replaysAsTheReference(const Bytes &stream, int32_t outputCount, bool *complete)
{
    Bytes expected;
    *complete = decodeTokensByReference(stream.data(), stream.size(), outputCount, &expected);
    bool ok = false;
    const Bytes out = replay(stream, outputCount, nullptr, &ok);
    if (ok != *complete)
        return testing::AssertionFailure() << "the decode gave " << ok << ", the reference " << *complete;
    if (!std::equal(expected.begin(), expected.end(), out.begin()))
        return testing::AssertionFailure() << "the bytes differ from the reference's";
    if (Bytes(out.begin() + static_cast<std::ptrdiff_t>(expected.size()), out.end()) !=
        Bytes(out.size() - expected.size(), 0xEE))
        return testing::AssertionFailure() << "a byte past the " << expected.size() << " produced was written";
    return testing::AssertionSuccess();
}

TEST(DictionaryDecoder, StopsAtTheWantedCount)
{
    const Bytes aaaa = {0x30, 0xC0, 0x00, 0x00};
    EXPECT_EQ(replay(aaaa, 4), concat({Bytes(4, 0x61), Bytes(4, 0xEE)}));
    EXPECT_EQ(replay(aaaa, 2), concat({Bytes(2, 0x61), Bytes(4, 0xEE)}));
    int32_t position = 0;
    EXPECT_EQ(replay(aaaa, 1, &position), concat({Bytes(1, 0x61), Bytes(4, 0xEE)}));
    EXPECT_EQ(position, 2);  // only the literal token was read
    EXPECT_EQ(replay(aaaa, 0, &position), Bytes(4, 0xEE));
    EXPECT_EQ(position, 0);
    EXPECT_EQ(replay(aaaa, -3), Bytes(4, 0xEE));
}

TEST(DictionaryDecoder, MatchesCopyTheirOwnOutput)
{
    const std::string run = literalBits(0x78) + matchBits(0, 18) + matchBits(0, 18) +
                            matchBits(0, 18) + matchBits(0, 18) + matchBits(0, 18) + matchBits(0, 9);
    EXPECT_EQ(replay(bitsToBytes(run), 100), concat({Bytes(100, 0x78), Bytes(4, 0xEE)}));

    // A source not produced yet reads the ring's zeros.
    EXPECT_EQ(replay(bitsToBytes(literalBits(0x41) + matchBits(5, 3)), 4),
              concat({{0x41, 0, 0, 0}, Bytes(4, 0xEE)}));
}

TEST(DictionaryDecoder, AStreamThatEndsEarlyFails)
{
    bool ok = true;
    const Bytes out = replay({0x30, 0xC0}, 4, nullptr, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out[0], 0x61);
    EXPECT_EQ(out[4], 0xEE);  // never past the wanted count
    EXPECT_FALSE(dictionaryDecode(nullptr, 0, nullptr, 1, nullptr, 12, 4));
}

TEST(DictionaryDecoder, LongStreamsCutAnywhereLeaveTheBytesBeyondUntouched)
{
    // Tokens of every kind: runs of literals, matches near and far (short
    // distances, distance 16 and more, sources not produced yet), in the
    // fast loop's chunks and at their ends.
    uint32_t state = 12345;
    auto next = [&state](uint32_t range) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % range;
    };
    std::string bits;
    int32_t length = 0;
    while (length < 20000) {
        const uint32_t kind = next(10);
        if (kind < 5 || length == 0) {
            bits += literalBits(static_cast<int>(next(256)));
            length++;
            continue;
        }
        const int window = length < 4096 ? length : 4096;
        int offset;
        if (kind == 5)
            offset = window - 1 - static_cast<int>(next(16));  // distance 1 to 16
        else if (kind == 6)
            offset = static_cast<int>(next(4096));  // may name a byte not produced yet
        else
            offset = window - 1 - static_cast<int>(next(static_cast<uint32_t>(window)));
        if (offset < 0)
            offset = 0;
        const int matchLength = 3 + static_cast<int>(next(16));
        bits += matchBits(offset, matchLength);
        length += matchLength;
    }
    const Bytes stream = bitsToBytes(bits);
    for (size_t cut : {stream.size(), stream.size() - 1, stream.size() * 3 / 4, size_t{2001}, size_t{700}}) {
        const Bytes head(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        for (int32_t outputCount : {length + 50, length - 7, 9000, 1000}) {
            bool complete = false;
            ASSERT_TRUE(replaysAsTheReference(head, outputCount, &complete)) << cut << " " << outputCount;
        }
    }
}

// The fast loop writes whole words past each token's end, up to a room
// that it keeps before outputCount. Its widest write comes from a round
// that starts one byte before a chunk's limit with far matches of 18 bytes
// and ends in a token's whole store; these streams repeat that round (two
// far matches and a literal) from a round's start, and the sweep of
// outputCount puts it at every byte before a chunk's limit, in the first
// chunk and in one past 4096 bytes (decodeSteadily). Each decode lands in
// a guarded region, so a byte written at or past outputCount shows.
TEST(DictionaryDecoder, TheFastLoopsWidestWritesStayBeforeTheOutputsEnd)
{
    // 18 literals (a whole number of rounds), then the repeated round,
    // then literals, which give the stream the bits that let the room,
    // not the bits, bound the chunks.
    std::string bits;
    for (int i = 0; i < 18; i++)
        bits += literalBits(0x30 + i);
    const std::string round = matchBits(0, 18) + matchBits(0, 18) + literalBits(0x7A);
    constexpr int32_t kRoundBytes = 37;
    for (int i = 0; i < 8000 / kRoundBytes; i++)
        bits += round;
    for (int i = 0; i < 20000; i++)
        bits += literalBits(i & 0xFF);
    const Bytes stream = bitsToBytes(bits);
    for (int32_t first : {1500, 4096 + 1500}) {
        for (int32_t outputCount = first; outputCount < first + 2 * kRoundBytes; outputCount++) {
            Bytes expected;
            ASSERT_TRUE(decodeTokensByReference(stream.data(), stream.size(), outputCount, &expected));
            GuardedRegion out = makeGuardedRegion(static_cast<size_t>(outputCount), 0xEE);
            int32_t position = 0;
            const bool ok = dictionaryDecode(stream.data(), static_cast<int32_t>(stream.size()), &position,
                                             outputCount, out.data, 12, 4);
            EXPECT_TRUE(ok) << outputCount;
            EXPECT_TRUE(canaryIntact(out)) << outputCount;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.data)) << outputCount;
            releaseGuardedRegion(&out);
        }
    }
}

// The fast loop leaves a chunk's stores past its last token for later
// tokens to rewrite, and takes a chunk only where the stream's bits are
// sure to rewrite them before the decode can fail. These streams need the
// most bits for that: literals up to a chunk's last round, then kRoundTokens
// - 1 matches and a literal that stores kTokenStoreBytes bytes, then one
// literal for every byte of that store but its last, and then one bit less
// than a match, so that the decode fails right before the store's last
// byte. Taking the chunk a byte further leaves that byte written. The same
// shape runs in the first chunk and in one past 4096 bytes (decodeSteadily),
// after 4096 bytes of which a match is every other token, so that the
// chunk stores whole tokens.
TEST(DictionaryDecoder, StreamsAtTheChunksBitMarginLeaveNoStoreBehind)
{
    std::string steadyPrefix;
    for (int i = 0; i < 255; i++)
        steadyPrefix += literalBits(0x40 + i % 32) + matchBits(0, 15);
    steadyPrefix += literalBits(0x21) + literalBits(0x22) + matchBits(0, 14);  // 4096 bytes in 513 tokens
    struct Case {
        const char *name;
        std::string prefix;  // whole rounds, ending where a chunk ends
        int32_t prefixBytes;
        int32_t firstLiterals;
    };
    const Case cases[] = {{"first chunk", "", 0, 300}, {"past 4096 bytes", steadyPrefix, 4096, 3400}};
    for (const Case &c : cases) {
        std::string tail;
        for (int i = 0; i < kRoundTokens - 1; i++)
            tail += matchBits(0, 3 + i);
        for (int i = 0; i < kTokenStoreBytes - 1; i++)
            tail += literalBits(0x61 + i);
        tail += "1" + std::string(kMatchTokenBits - 2, '0');
        // As many literals as whole rounds take, at least firstLiterals, that
        // make the stream whole bytes.
        int32_t literals = c.firstLiterals;
        while (literals % kRoundTokens != 0 ||
               (c.prefix.size() + static_cast<size_t>(kLiteralTokenBits * literals) + tail.size()) % 8 != 0)
            literals++;
        std::string bits = c.prefix;
        for (int32_t i = 0; i < literals; i++)
            bits += literalBits(0x41 + i % 26);
        const Bytes stream = bitsToBytes(bits + tail);
        ASSERT_EQ(stream.size() * 8, bits.size() + tail.size());
        const int32_t outputCount = c.prefixBytes + literals + 1000;
        bool complete = true;
        EXPECT_TRUE(replaysAsTheReference(stream, outputCount, &complete)) << c.name;
        EXPECT_FALSE(complete) << c.name;
    }
}

TEST(Dictionary, RoundTripsAcrossWindowAndRingSizes)
{
    std::vector<Bytes> inputs;
    for (size_t n : {size_t{17}, size_t{18}, size_t{19}, size_t{4095}, size_t{4096}, size_t{4097},
                     size_t{4113}, size_t{4114}, size_t{4115}, size_t{3 * 4114 + 7}}) {
        inputs.push_back(randomBytes(n, static_cast<uint32_t>(n), 4));
        inputs.push_back(Bytes(n, 0));
    }
    inputs.push_back(randomBytes(70000, 11));
    inputs.push_back(repeat("two", 9000));
    Bytes periodic;  // repeats with a period just over the window
    const Bytes period = randomBytes(4100, 12);
    for (int i = 0; i < 5; i++)
        periodic.insert(periodic.end(), period.begin(), period.end());
    inputs.push_back(periodic);

    for (const Bytes &input : inputs) {
        const Bytes stream = streamOf(input);
        const auto n = static_cast<int32_t>(input.size());
        Bytes out = replay(stream, n);
        ASSERT_EQ(Bytes(out.begin(), out.begin() + n), input) << input.size();
        ASSERT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE));
    }
}
