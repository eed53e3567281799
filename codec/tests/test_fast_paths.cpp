// The encoder's and decoder's faster structures against the named
// operations that they replace: each must give the very same bits, pairs
// and codes, also for tables of counts that no encoder writes.
#include <gtest/gtest.h>

#include <vector>

#include "bit_stream.h"
#include "prefix_tree.h"
#include "test_support.h"

namespace {

// The tree build as the two scans of findTwoSmallest do it.
int32_t buildByScans(std::vector<int32_t> counts, std::vector<int32_t> *children)
{
    int32_t node = kSymbolCount;
    for (;;) {
        int32_t first, second;
        findTwoSmallest(counts.data(), node, &first, &second);
        if (first < 0 || second < 0)
            break;
        children->push_back(first);
        children->push_back(second);
        counts[node] = static_cast<int32_t>(static_cast<uint32_t>(counts[first]) + static_cast<uint32_t>(counts[second]));
        counts[first] = counts[second] = kJoinedCount;
        node++;
    }
    return node;
}

std::vector<std::vector<int32_t>> countTables()
{
    std::vector<std::vector<int32_t>> tables;
    const Bytes noise = randomBytes(256 * 8, 77);
    for (int t = 0; t < 8; t++) {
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

}  // namespace

TEST(FastPaths, TreeBuildJoinsThePairsOfTheScans)
{
    for (const auto &table : countTables()) {
        std::vector<int32_t> children;
        const int32_t expected = buildByScans(table, &children);
        std::vector<int32_t> counts = table;
        ASSERT_EQ(buildPrefixTree(counts.data(), kSymbolCount), expected);
        for (int32_t node = kSymbolCount; node < expected; node++) {
            ASSERT_EQ(firstChild[node], children[static_cast<size_t>(2 * (node - kSymbolCount))]) << node;
            ASSERT_EQ(secondChild[node], children[static_cast<size_t>(2 * (node - kSymbolCount) + 1)]) << node;
        }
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

TEST(FastPaths, PackerAndUnpackerMoveTheBitsOfTheOneBitCalls)
{
    const Bytes noise = randomBytes(3000, 5);
    const int32_t widths[] = {1, 9, 17, 32, 0, 5, 12, 31, 8, 3};
    for (int32_t capacity : {0, 16, 4000}) {
        ByteBuffer slow, fast;
        ASSERT_TRUE(allocateBuffer(&slow, capacity));
        ASSERT_TRUE(allocateBuffer(&fast, capacity));
        resetBitState();
        writeBits(5, 3, &fast);  // the packer takes over bits already waiting
        BitPacker packer;
        startPacking(&packer, &fast);
        for (size_t i = 0; i + 4 <= noise.size(); i += 4) {
            const uint32_t value = (uint32_t{noise[i]} << 24) | (uint32_t{noise[i + 1]} << 16) |
                                   (uint32_t{noise[i + 2]} << 8) | noise[i + 3];
            packBits(&packer, value, widths[i / 4 % 10]);
        }
        ASSERT_TRUE(finishPacking(&packer));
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
            refillBits(&unpacker);
            ASSERT_EQ(peekBits(&unpacker, width), width == 32 ? value : value & ((1u << width) - 1)) << i;
            skipBits(&unpacker, width);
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
