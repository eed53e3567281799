// The encoder's and decoder's faster structures against the named
// operations that they replace: each must give the very same bits, pairs
// and codes, also for tables of counts that no encoder writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "bit_stream.h"
#include "prefix_section.h"
#include "prefix_tree.h"
#include "reference_codec.h"
#include "test_support.h"

namespace {

std::vector<std::vector<int32_t>> countTables()
{
    std::vector<std::vector<int32_t>> tables;
    const Bytes noise = randomBytes(256 * 10, 77);
    for (int t = 0; t < 10; t++) {
        std::vector<int32_t> counts(kTreeEntries, 0);
        for (int s = 0; s < kSymbolCount; s++) {
            const uint8_t r = noise[static_cast<size_t>(t * 256 + s)];
            switch (t) {
            case 0: counts[s] = r % 4; break;                          // many ties
            case 1: counts[s] = r; break;
            case 2: counts[s] = r < 200 ? 0 : r; break;                 // mostly zero
            case 3: counts[s] = 0x7FFFFFFF - r % 3; break;             // at and near the ceiling
            case 4: counts[s] = r < 128 ? 0x40000000 + r : r; break;   // sums that wrap
            case 5: counts[s] = s < 212 ? 0 : 1; break;
            case 6: counts[s] = r < 250 ? 0x7FFFFFFF : r; break;      // few nodes take part
            case 7: counts[s] = r * 40961 + (s & 3) * 4; break;        // three bytes wide, ties
            case 8: counts[s] = s == 9 ? -5 : r; break;                // a negative count
            default: counts[s] = 5; break;
            }
        }
        tables.push_back(counts);
    }
    std::vector<int32_t> fibonacci(kTreeEntries, 0);
    int32_t a = 1, b = 1;
    for (int s = 212; s < kSymbolCount; s++) {
        fibonacci[s] = a;
        const int32_t next = a + b;
        a = b;
        b = next;
    }
    tables.push_back(fibonacci);
    return tables;
}

// A section decoded as the reference operations do it: the count table,
// the tree, then decodeSymbol for every byte. False where prefixDecode must
// fail.
bool decodeByTreeWalk(const Bytes &section, size_t length, Bytes *stream, int32_t *position)
{
    const uint8_t *block = section.data();
    const auto blockLength = static_cast<int32_t>(length);
    *position = 0;
    if (blockLength < 4)
        return false;
    const int32_t count = readBigEndian32At(block, position);
    if (count < 0 || count > int64_t{blockLength - *position} * 8)
        return false;
    resetBitState();
    std::vector<int32_t> counts(kTreeEntries, 0);
    if (!readCountTable(counts.data(), kSymbolCount, block, blockLength, position) ||
        buildPrefixTree(counts.data(), kSymbolCount) != kCompleteTree)
        return false;
    stream->clear();
    for (int32_t i = 0; i < count; i++) {
        const int32_t symbol = decodeSymbol(kCompleteTree, block, blockLength, position);
        if (bitReadPastEnd)
            return false;
        stream->push_back(static_cast<uint8_t>(symbol));
    }
    return true;
}

}  // namespace

// The library's two builds, buildPrefixTree and the reference operations
// findTwoSmallest and joinNodes, against the scans written apart from the
// library (buildTreeByScans): the same result and, entry for entry, the
// same tables. Every entry is marked beforehand with -1, which no build
// writes, so an entry that a build neither sets nor clears shows as
// well as one that it sets wrongly or leaves at 0.
TEST(FastPaths, TreeBuildJoinsThePairsOfTheScans)
{
    using Tables = std::vector<std::vector<int32_t>>;
    const auto tablesOfTheLastBuild = [] {
        return Tables{{firstChild, firstChild + kTreeEntries},
                      {secondChild, secondChild + kTreeEntries},
                      {parentLink, parentLink + kTreeEntries}};
    };
    const char *const tableNames[] = {"firstChild", "secondChild", "parentLink"};
    const std::pair<const char *, int32_t (*)(int32_t *)> builds[] = {
        {"buildPrefixTree", [](int32_t *counts) { return buildPrefixTree(counts, kSymbolCount); }},
        {"findTwoSmallest and joinNodes", buildTreeByFindTwoSmallest},
    };
    int tableNumber = 0;
    for (const auto &table : countTables()) {
        std::vector<int32_t> counts = table;
        const int32_t expected = buildTreeByScans(counts.data());
        const Tables reference = tablesOfTheLastBuild();
        for (const auto &[what, build] : builds) {
            for (int32_t *marked : {firstChild, secondChild, parentLink})
                std::fill(marked, marked + kTreeEntries, -1);
            counts = table;
            ASSERT_EQ(build(counts.data()), expected) << what << ", count table " << tableNumber;
            const Tables built = tablesOfTheLastBuild();
            for (size_t t = 0; t < built.size(); t++) {
                for (size_t node = 0; node < built[t].size(); node++)
                    ASSERT_EQ(built[t][node], reference[t][node])
                        << what << ": " << tableNames[t] << "[" << node << "], count table " << tableNumber;
            }
        }
        tableNumber++;
    }
}

TEST(FastPaths, CodeAndDecodeTablesMatchTheTreeWalks)
{
    for (const auto &table : countTables()) {
        std::vector<int32_t> counts = table;
        const int32_t result = buildPrefixTree(counts.data(), kSymbolCount);
        PrefixCode codes[kSymbolCount];
        buildCodeTable(result, codes);
        for (int32_t s = 0; s < kSymbolCount; s++) {
            ByteBuffer buf;
            ASSERT_TRUE(allocateBuffer(&buf, 0));
            resetBitState();
            const bool written = writeCode(s, result, &buf);
            std::string bits = bytesToBits(Bytes(buf.data, buf.data + buf.length));
            for (int i = bitCount - 1; i >= 0; i--)
                bits += (bitAccumulator >> i) & 1 ? '1' : '0';
            if (codes[s].length == 0) {
                // No code in the table: writeCode fails too, or its code is
                // longer than any that a table below the ceiling makes.
                EXPECT_TRUE(!written || bits.size() > static_cast<size_t>(kMaxTableCodeLength)) << s;
            } else {
                ASSERT_TRUE(written);
                std::string fromTable;
                for (int i = codes[s].length - 1; i >= 0; i--)
                    fromTable += (codes[s].bits >> i) & 1 ? '1' : '0';
                EXPECT_EQ(fromTable, bits) << s;
            }
            resetBuffer(&buf);
        }
        if (result != kCompleteTree)
            continue;
        uint32_t decodeTable[kDecodeTableSize];
        buildDecodeTable(result, decodeTable);
        for (uint32_t v = 0; v < kDecodeTableSize; v++) {
            // The table's first bits, then ones, walked by decodeSymbol.
            const uint8_t block[8] = {static_cast<uint8_t>(v >> 3), static_cast<uint8_t>((v << 5) | 0x1F),
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            int32_t position = 0;
            resetBitState();
            const int32_t symbol = decodeSymbol(result, block, 8, &position);
            const int32_t taken = (position - 1) * 8 + (bitCount == 0 ? 8 : bitCount);
            const uint32_t entry = decodeTable[v];
            if (tableNode(entry) < kSymbolCount) {
                ASSERT_EQ(tableNode(entry), symbol) << v;
                ASSERT_EQ(tableLength(entry), taken) << v;
            } else {
                ASSERT_EQ(tableLength(entry), kDecodeTableBits);
                ASSERT_GT(taken, kDecodeTableBits);
            }
        }
    }
}

TEST(FastPaths, SinkAndUnpackerMoveTheBitsOfTheOneBitCalls)
{
    const Bytes noise = randomBytes(3000, 5);
    const int32_t widths[] = {1, 9, 17, 32, 0, 5, 12, 31, 8, 3};
    for (int32_t capacity : {0, 16, 4000}) {
        ByteBuffer slow, fast;
        ASSERT_TRUE(allocateBuffer(&slow, capacity));
        ASSERT_TRUE(allocateBuffer(&fast, capacity));
        resetBitState();
        writeBits(5, 3, &fast);  // the sink takes over bits already waiting
        // Room for every bit the sink writes (at most 32 per value) and its slack.
        ASSERT_TRUE(reserveBuffer(&fast, fast.length + static_cast<int32_t>(noise.size()) + kSinkSlack));
        BitSink sink;
        startSink(&sink, &fast);
        for (size_t i = 0; i + 4 <= noise.size(); i += 4) {
            const uint32_t value = (uint32_t{noise[i]} << 24) | (uint32_t{noise[i + 1]} << 16) |
                                   (uint32_t{noise[i + 2]} << 8) | noise[i + 3];
            if (widths[i / 4 % 10] > 0)
                sinkLongBits(&sink, value, widths[i / 4 % 10]);
        }
        finishSink(&sink, &fast);
        ASSERT_TRUE(flushBits(&fast));
        const int32_t fastCount = bitCount;

        resetBitState();
        writeBits(5, 3, &slow);
        for (size_t i = 0; i + 4 <= noise.size(); i += 4) {
            const uint32_t value = (uint32_t{noise[i]} << 24) | (uint32_t{noise[i + 1]} << 16) |
                                   (uint32_t{noise[i + 2]} << 8) | noise[i + 3];
            writeBits(static_cast<int32_t>(value), widths[i / 4 % 10], &slow);
        }
        flushBits(&slow);
        EXPECT_EQ(Bytes(fast.data, fast.data + fast.length), Bytes(slow.data, slow.data + slow.length));
        EXPECT_EQ(fastCount, bitCount);

        // Read back: one-bit reader for the first 3 bits, then the unpacker.
        resetBitState();
        int32_t position = 0;
        EXPECT_EQ(readBits(fast.data, fast.length, &position, 3), 5);
        BitUnpacker unpacker;
        startUnpacking(&unpacker, fast.data, fast.length, &position);
        for (size_t i = 0; i + 4 <= noise.size(); i += 4) {
            const int32_t width = widths[i / 4 % 10];
            if (width == 0)
                continue;
            const uint32_t value = (uint32_t{noise[i]} << 24) | (uint32_t{noise[i + 1]} << 16) |
                                   (uint32_t{noise[i + 2]} << 8) | noise[i + 3];
            // A refill guarantees kRefilledBits, so wider values come in two.
            uint32_t got = 0;
            for (int32_t taken = 0; taken < width;) {
                const int32_t n = width - taken < kRefilledBits ? width - taken : kRefilledBits;
                refillBits(&unpacker);
                got = static_cast<uint32_t>((uint64_t{got} << n) | peekBits(&unpacker, n));
                skipBits(&unpacker, n);
                taken += n;
            }
            ASSERT_EQ(got, width == 32 ? value : value & ((1u << width) - 1)) << i;
        }
        EXPECT_FALSE(unpackedPastEnd(&unpacker));
        finishUnpacking(&unpacker, &position);
        EXPECT_EQ(position, fast.length);
        // Beyond the last byte the unpacker reports bits past the block.
        refillBits(&unpacker);
        skipBits(&unpacker, 9);
        EXPECT_TRUE(unpackedPastEnd(&unpacker));
        resetBuffer(&slow);
        resetBuffer(&fast);
    }
}

// Sections whose longest code is longer than half of what one call of the
// bit sink takes, or than all of it (on a 32-bit word: longer than 12 and
// than 24 bits), go out by other loops than the corpus's: they must hold
// the bits of the count table and of writeCode for every byte. The counts
// are Fibonacci numbers; the rarest bytes come first, side by side, so
// that two of the longest codes meet in a pair, the others are shuffled so
// that long codes sit between short ones, and one byte is dropped, so the
// block's length is odd.
TEST(FastPaths, SectionsOfLongCodesHoldTheBitsOfWriteCode)
{
    for (int32_t symbols : {14, 26}) {  // longest codes of 13 and 25 bits
        Bytes block;
        int32_t a = 1, b = 1;
        for (int32_t s = 0; s < symbols; s++) {
            block.insert(block.end(), static_cast<size_t>(a), static_cast<uint8_t>(s * 9));
            const int32_t next = a + b;
            a = b;
            b = next;
        }
        block.pop_back();
        const Bytes order = randomBytes(block.size() * 4, static_cast<uint32_t>(symbols));
        constexpr size_t kRarest = 8;
        for (size_t i = block.size() - 1; i > kRarest; i--) {
            const uint32_t r = (uint32_t{order[4 * i]} << 24) | (uint32_t{order[4 * i + 1]} << 16) |
                               (uint32_t{order[4 * i + 2]} << 8) | order[4 * i + 3];
            std::swap(block[i], block[kRarest + r % (i + 1 - kRarest)]);
        }

        std::vector<int32_t> counts(kTreeEntries, 0);
        for (uint8_t byte : block)
            counts[byte]++;
        ByteBuffer expected;
        ASSERT_TRUE(allocateBuffer(&expected, static_cast<int32_t>(block.size())));
        ASSERT_TRUE(appendBigEndian32(static_cast<int32_t>(block.size()), &expected));
        resetBitState();
        ASSERT_TRUE(writeCountTable(counts.data(), kSymbolCount, &expected));
        const int32_t result = buildPrefixTree(counts.data(), kSymbolCount);
        int32_t longest = 0;
        for (uint8_t byte : block) {
            const int32_t before = expected.length * 8 + bitCount;
            ASSERT_TRUE(writeCode(byte, result, &expected));
            longest = std::max(longest, expected.length * 8 + bitCount - before);
        }
        ASSERT_TRUE(flushBits(&expected));
        EXPECT_EQ(longest, symbols - 1);
        EXPECT_EQ(sectionOf(block), Bytes(expected.data, expected.data + expected.length)) << symbols;
        resetBuffer(&expected);
    }
}

// readCountTable takes many bits at a time; readCount one. Tables that
// start inside a byte, cut short anywhere or holding an entry of 30 one
// bits must read alike: the counts, the result and where reading stops.
TEST(FastPaths, CountTableReadsAsReadCountDoes)
{
    const Bytes noise = randomBytes(4 * kSymbolCount, 21);
    std::vector<int32_t> counts(kSymbolCount);
    for (int32_t s = 0; s < kSymbolCount; s++) {
        const uint32_t r = (uint32_t{noise[4 * s]} << 24) | (uint32_t{noise[4 * s + 1]} << 16) |
                           (uint32_t{noise[4 * s + 2]} << 8) | noise[4 * s + 3];
        // Widths from 0 to 31 bits, the largest count an entry holds included.
        counts[s] = s == 7 ? 2147483645 : static_cast<int32_t>((r & 0x7FFFFFFF) >> (s % 31));
    }
    for (int32_t lead = 0; lead < 8; lead++) {
        ByteBuffer buf;
        ASSERT_TRUE(allocateBuffer(&buf, 0));
        resetBitState();
        writeBits(0x55, lead, &buf);
        ASSERT_TRUE(writeCountTable(counts.data(), kSymbolCount, &buf));
        if (lead == 5) {
            // An entry of 30 one bits.
            for (int k = 0; k < 30; k++)
                writeBit(1, &buf);
        }
        ASSERT_TRUE(flushBits(&buf));
        const Bytes whole(buf.data, buf.data + buf.length);
        resetBuffer(&buf);
        const int32_t entries = lead == 5 ? kSymbolCount + 1 : kSymbolCount;
        for (size_t length = whole.size(); length + 40 > whole.size() && length > 0; length--) {
            std::vector<int32_t> fast(entries, -7), slow(entries, -7);
            resetBitState();
            int32_t fastPosition = 0;
            readBits(whole.data(), static_cast<int32_t>(length), &fastPosition, lead);
            const bool fastRead = readCountTable(fast.data(), entries, whole.data(), static_cast<int32_t>(length),
                                                 &fastPosition);
            const int32_t fastCount = bitCount;

            resetBitState();
            int32_t slowPosition = 0;
            readBits(whole.data(), static_cast<int32_t>(length), &slowPosition, lead);
            bool slowRead = true;
            for (int32_t i = 0; i < entries && slowRead; i++) {
                slow[i] = readCount(whole.data(), static_cast<int32_t>(length), &slowPosition);
                slowRead = slow[i] >= 0 && !bitReadPastEnd;
            }
            ASSERT_EQ(fastRead, slowRead) << lead << " " << length;
            if (slowRead) {
                ASSERT_EQ(fast, slow) << lead << " " << length;
                ASSERT_EQ(fastPosition, slowPosition) << lead << " " << length;
                ASSERT_EQ(fastCount, bitCount) << lead << " " << length;
            }
            if (length == whole.size() && lead != 5) {
                ASSERT_TRUE(fastRead);
                ASSERT_EQ(fast, counts);
            }
        }
    }
}

// Long sections are decoded in interleaved lanes that meet somewhere in the
// middle; whole, with bits flipped anywhere and cut short, they must decode
// to the bytes, position and failure of the tree walk.
TEST(FastPaths, LongSectionsDecodeAsTheTreeWalk)
{
    std::vector<Bytes> inputs;
    inputs.push_back(randomBytes(40000, 11));
    inputs.push_back(randomBytes(30000, 12, 16));
    Bytes skewed = randomBytes(30000, 13);
    for (auto &b : skewed) {
        // Byte values of very different counts, so some codes are longer
        // than the decode table.
        const int zeros = __builtin_ctz(static_cast<unsigned>(b) | 0x100u);
        b = static_cast<uint8_t>(zeros == 8 ? b ^ 0x5A : zeros * 31 + (b >> 7));
    }
    inputs.push_back(skewed);
    Bytes text;
    const Bytes noise = randomBytes(30000, 14, 40);
    for (size_t i = 0; i < noise.size(); i++)
        text.push_back(static_cast<uint8_t>(i % 7 == 0 ? ' ' : 'a' + noise[i] % 26));
    inputs.push_back(text);
    // Thirds of very different code lengths, so that the lanes' shares of
    // the symbols differ from their shares of the bits.
    Bytes thirds = randomBytes(36000, 16);
    std::fill(thirds.begin() + 12000, thirds.begin() + 30000, static_cast<uint8_t>('e'));
    inputs.push_back(thirds);

    const Bytes flips = randomBytes(4096, 15);
    size_t next = 0;
    auto pick = [&](size_t range) {
        uint32_t r = 0;
        for (int k = 0; k < 4; k++)
            r = (r << 8) | flips[next++ % flips.size()];
        return static_cast<size_t>(r % range);
    };
    for (const Bytes &input : inputs) {
        const Bytes whole = sectionOf(input);
        for (int trial = 0; trial < 24; trial++) {
            Bytes section = whole;
            size_t length = section.size();
            if (trial % 4 == 1) {
                section[4 + pick(section.size() - 4)] ^= static_cast<uint8_t>(1u << pick(8));
            } else if (trial % 4 == 2) {
                for (int k = 0; k < 6; k++)
                    section[4 + pick(section.size() - 4)] ^= static_cast<uint8_t>(1u << pick(8));
            } else if (trial % 4 == 3) {
                length = 4 + pick(section.size() - 4);
            }
            int32_t position = 0;
            const bool decoded = prefixDecode(section.data(), static_cast<int32_t>(length), &position);
            const Bytes stream = decoded ? Bytes(decodedStream, decodedStream + decodedStreamLength) : Bytes();
            releaseDecodedStream();
            Bytes expected;
            int32_t expectedPosition = 0;
            const bool walked = decodeByTreeWalk(section, length, &expected, &expectedPosition);
            ASSERT_EQ(decoded, walked) << "trial " << trial;
            if (walked) {
                ASSERT_EQ(stream, expected) << "trial " << trial;
                ASSERT_EQ(position, expectedPosition) << "trial " << trial;
            }
            if (trial == 0) {
                ASSERT_EQ(stream, input);
            }
        }
    }
}
