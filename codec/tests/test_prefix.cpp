// The prefix-code tree and the prefix-coded section.
#include <gtest/gtest.h>

#include <algorithm>

#include "bit_stream.h"
#include "prefix_section.h"
#include "prefix_tree.h"
#include "test_support.h"

// The code of symbol as written by writeCode, as a string of bits.
static std::string codeOf(int32_t symbol, int32_t buildResult)
{
    // Builds the code into an empty buffer from a reset bit state, so no bits left over from an
    // earlier call land ahead of it.
    ByteBuffer buf;
    EXPECT_TRUE(allocateBuffer(&buf, 0));
    resetBitState();
    EXPECT_TRUE(writeCode(symbol, buildResult, &buf));
    std::string bits = bytesToBits(Bytes(buf.data, buf.data + buf.length));
    // Whole bytes of the code land in buf, while its last bitCount bits stay unflushed in
    // bitAccumulator; appending them most significant first completes the code without the padding
    // a flush would add.
    for (int i = bitCount - 1; i >= 0; i--)
        bits += (bitAccumulator >> i) & 1 ? '1' : '0';
    resetBuffer(&buf);
    return bits;
}

// Takes the counts by value, so the caller's vector is unchanged.
static int32_t buildFrom(std::vector<int32_t> counts)
{
    // Pads the array to kTreeEntries with zero counts, so every entry past the 256 symbol counts
    // the tests give starts at zero.
    counts.resize(kTreeEntries, 0);
    return buildPrefixTree(counts.data(), kSymbolCount);
}

// The low width bits of value, most significant first; for example (5, 8) gives "00000101".
static std::string fieldBits(uint32_t value, int width)
{
    std::string s;
    for (int i = width - 1; i >= 0; i--)
        s += (value >> i) & 1 ? '1' : '0';
    return s;
}

TEST(PrefixTree, EqualCountsGiveEightBitCodesEqualToTheSymbol)
{
    // Zero counts and counts of five alike must give result 511 and give each symbol an 8-bit code
    // equal to its own value.
    for (int32_t count : {0, 5}) {
        const int32_t result = buildFrom(std::vector<int32_t>(256, count));
        EXPECT_EQ(result, 511);
        for (int32_t s = 0; s < 256; s++)
            ASSERT_EQ(codeOf(s, result), fieldBits(static_cast<uint32_t>(s), 8)) << s;
    }
}

TEST(PrefixTree, TieBreaksFixEveryCode)
{
    std::vector<int32_t> counts(256, 0);
    // Only a, b and c have a count (1 each): they take 01, 10 and 11, and every zero-count symbol
    // sits under the prefix 00.
    counts[0x61] = counts[0x62] = counts[0x63] = 1;
    int32_t result = buildFrom(counts);
    EXPECT_EQ(codeOf(0x61, result), "01");
    EXPECT_EQ(codeOf(0x62, result), "10");
    EXPECT_EQ(codeOf(0x63, result), "11");
    EXPECT_EQ(codeOf(0x00, result).substr(0, 2), "00");

    counts.assign(256, 0);
    // One symbol with all the weight takes the single bit 1, so every other code starts with 0.
    counts[0] = 10;
    result = buildFrom(counts);
    EXPECT_EQ(codeOf(0, result), "1");
    for (int32_t s = 1; s < 256; s++)
        ASSERT_EQ(codeOf(s, result)[0], '0');

    counts.assign(256, 0);
    // With counts 3 and 2, symbol 0 takes 1 and symbol 1 takes 01.
    counts[0] = 3;
    counts[1] = 2;
    result = buildFrom(counts);
    EXPECT_EQ(codeOf(0, result), "1");
    EXPECT_EQ(codeOf(1, result), "01");
}

TEST(PrefixTree, FibonacciCountsGiveFiftyTwoBitCodes)
{
    std::vector<int32_t> counts(256, 0);
    int32_t a = 1, b = 1;
    // Symbols 212 to 255 get the first 44 Fibonacci numbers as counts, so the largest, at 255, is
    // 701408733.
    for (int s = 212; s < 256; s++) {
        counts[static_cast<size_t>(s)] = a;
        const int32_t next = a + b;
        a = b;
        b = next;
    }
    EXPECT_EQ(counts[255], 701408733);
    const int32_t result = buildFrom(counts);
    EXPECT_EQ(result, 511);
    size_t longest = 0;
    for (int32_t s = 0; s < 256; s++)
        longest = std::max(longest, codeOf(s, result).size());
    EXPECT_EQ(longest, 52u);
}

TEST(PrefixTree, NoJoinWhenFewerThanTwoCountsQualify)
{
    // Every count but symbol 7's is kCountCeiling; the builder joins nothing and returns 256.
    std::vector<int32_t> counts(256, kCountCeiling);
    counts[7] = 3;
    const int32_t result = buildFrom(counts);
    EXPECT_EQ(result, 256);
    const Bytes block = {0xFF};
    int32_t position = 0;
    resetBitState();
    // With no join, decodeSymbol gives 255 for the byte 0xFF and takes no bit, so position stays
    // 0.
    EXPECT_EQ(decodeSymbol(result, block.data(), 1, &position), 255);
    EXPECT_EQ(position, 0);
}

struct CountCase {
    int32_t count;
    std::string entry;
};
// Expected leading bits of each count's entry: 0 to 3 take three bits starting with 0, 4 and 5
// take five starting with 10, 8 and 10 take seven starting with 110, and 2147483645 takes 61 bits.
static const CountCase kCountCases[] = {
    {0, "000"}, {1, "010"}, {2, "001"}, {3, "011"}, {4, "10001"}, {5, "10101"},
    {8, "1100001"}, {10, "1100101"}, {100, "1111100010011"},
    {2147483645, std::string(29, '1') + "0" + "1011111111111111111111111111111"},
};

TEST(PrefixSection, CountEntries)
{
    for (const auto &c : kCountCases) {
        ByteBuffer buf;
        ASSERT_TRUE(allocateBuffer(&buf, 0));
        resetBitState();
        ASSERT_TRUE(writeCount(c.count, &buf));
        // The flush pads the entry to whole bytes, so 100's 13 bits take 2 bytes, as the size
        // check works out.
        ASSERT_TRUE(flushBits(&buf));
        const Bytes written(buf.data, buf.data + buf.length);
        EXPECT_EQ(bytesToBits(written).substr(0, c.entry.size()), c.entry) << c.count;
        EXPECT_EQ(written.size(), (c.entry.size() + 7) / 8) << c.count;
        resetBitState();
        int32_t position = 0;
        EXPECT_EQ(readCount(written.data(), static_cast<int32_t>(written.size()), &position), c.count);
        resetBuffer(&buf);
    }
}

TEST(PrefixSection, ExactSections)
{
    // Each section starts with the input's length as four big-endian bytes (3 for "abc", 10 for
    // the ten zeros); the sections hold 100, 101 and 102 bytes.
    EXPECT_EQ(sectionOf({}), Bytes(100, 0));
    EXPECT_EQ(sectionOf({0x61, 0x62, 0x63}),
              concat({{0, 0, 0, 3}, Bytes(36, 0), {0x09, 0x20}, Bytes(58, 0), {0x6C}}));
    EXPECT_EQ(sectionOf(Bytes(10, 0)),
              concat({{0, 0, 0, 10}, {0xCA}, Bytes(95, 0), {0x0F, 0xFC}}));
}

// Fibonacci counts of 20 symbols (codes of 1 to 20 bits, longer than the
// decode table) in a shuffled order, so long codes sit between short ones.
static Bytes longAndShortCodes()
{
    // Symbol s (stored as the byte s * 7) appears as often as the s-th Fibonacci number, 17,710
    // bytes in all.
    Bytes out;
    int32_t a = 1, b = 1;
    for (int32_t s = 0; s < 20; s++) {
        out.insert(out.end(), static_cast<size_t>(a), static_cast<uint8_t>(s * 7));
        const int32_t next = a + b;
        a = b;
        b = next;
    }
    uint32_t state = 12345;
    // A fixed-seed shuffle, so every run mixes the bytes in the same order.
    for (size_t i = out.size() - 1; i > 0; i--) {
        state = state * 1103515245u + 12345u;
        std::swap(out[i], out[(state >> 8) % (i + 1)]);
    }
    return out;
}

TEST(PrefixSection, DecodeReadsExactlyTheSection)
{
    const Bytes inputs[] = {{}, {0x61, 0x62, 0x63}, Bytes(10, 0), randomBytes(3000, 4),
                            randomBytes(3000, 5, 3), longAndShortCodes()};
    for (const Bytes &input : inputs) {
        Bytes section = sectionOf(input);
        section.push_back(0xAA);  // a byte behind the section stays unread
        int32_t position = 0;
        ASSERT_TRUE(prefixDecode(section.data(), static_cast<int32_t>(section.size()), &position));
        // Position stops just before the appended 0xAA, so the decoder took the whole section and
        // nothing past it.
        EXPECT_EQ(position, static_cast<int32_t>(section.size()) - 1);
        EXPECT_EQ(Bytes(decodedStream, decodedStream + decodedStreamLength), input);
        // Frees the decoded stream before the next input is decoded.
        releaseDecodedStream();
    }
}

TEST(PrefixSection, BigEndianReads)
{
    const Bytes block = {0x00, 0x00, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFE};
    int32_t position = 0;
    // 00 00 01 02 reads as 258 and FF FF FF FE as -2, each read moving position on by four.
    EXPECT_EQ(readBigEndian32At(block.data(), &position), 258);
    EXPECT_EQ(readBigEndian32At(block.data(), &position), -2);
    EXPECT_EQ(position, 8);
    // A null block gives 0 and leaves position where it was.
    EXPECT_EQ(readBigEndian32At(nullptr, &position), 0);
    EXPECT_EQ(position, 8);
    uint8_t copy[2] = {0, 0};
    position = 2;
    // Copies the two bytes at position 2 and moves position to 4.
    readBytesAt(copy, 2, block.data(), &position);
    EXPECT_EQ(copy[0], 0x01);
    EXPECT_EQ(copy[1], 0x02);
    EXPECT_EQ(position, 4);
}

// Damaged sections fail without reading past their block.
TEST(PrefixSection, DamagedSectionsFail)
{
    const Bytes good = sectionOf(randomBytes(500, 6, 16));
    // The table reads whole, but the tree never reaches its root.
    const Bytes noCompleteTree = noCompleteTreeSection();
    {
        int32_t counts[kTreeEntries] = {};
        // The count table starts at 4, past the section's four-byte length.
        int32_t position = 4;
        resetBitState();
        ASSERT_TRUE(readCountTable(counts, kSymbolCount, noCompleteTree.data(),
                                   static_cast<int32_t>(noCompleteTree.size()), &position));
        EXPECT_NE(buildPrefixTree(counts, kSymbolCount), kCompleteTree);
    }
    struct Case {
        const char *what;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        {"no length", {0, 0, 1}},
        {"negative length", concat({{0x80, 0, 0, 0}, Bytes(100, 0)})},
        {"length beyond what the bits can code", concat({{0x7F, 0xFF, 0xFF, 0xFF}, Bytes(16, 0)})},
        {"count entry of 30 one bits", concat({{0, 0, 0, 1}, Bytes(4, 0xFF), Bytes(10, 0)})},
        {"table that builds no complete tree", noCompleteTree},
    };
    // Cuts after 5 bytes, after 50 bytes and one byte short of the whole section.
    for (size_t cut : {size_t{5}, size_t{50}, good.size() - 1})
        cases.push_back({"cut short", Bytes(good.begin(), good.begin() + static_cast<long>(cut))});
    for (const auto &c : cases) {
        int32_t position = 0;
        // An exact-size copy, so that a read past its end shows under ASan.
        const ExactBlock block(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(prefixDecode(block.data, block.size, &position)) << c.what;
        // A failed decode leaves no decoded stream behind.
        EXPECT_EQ(decodedStream, nullptr) << c.what;
    }
}
