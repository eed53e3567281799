// The encoder's and decoder's faster structures against the named
// operations that they replace: each must give the very same bits, pairs
// and codes, also for tables of counts that no encoder writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "bit_stream.h"
#include "prefix_lanes.h"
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

// The low count bits of value (1..32), most significant first, in as many
// sink calls as the machine word needs.
static void sinkWideValue(BitSink *sink, uint32_t value, int32_t count)
{
    for (; count > kSinkBits; count -= kSinkBits)
        sinkBits(sink, static_cast<MachineWord>(value >> (count - kSinkBits)), kSinkBits);
    sinkBits(sink, static_cast<MachineWord>(value), count);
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
                sinkWideValue(&sink, value, widths[i / 4 % 10]);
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
// bit sink takes, or than all of it (longer than 12 and than 24 bits on a
// 32-bit word, than 28 on a 64-bit one), go out by other loops than the
// corpus's: they must hold the bits of the count table and of writeCode
// for every byte. The counts are Fibonacci numbers; the rarest bytes come
// first, side by side, so that two of the longest codes meet in a pair
// that takes more than one call, the others are shuffled so that long
// codes sit between short ones, and one byte is dropped, so the block's
// length is odd.
TEST(FastPaths, SectionsOfLongCodesHoldTheBitsOfWriteCode)
{
    for (int32_t symbols : {14, 26, 30}) {  // longest codes of 13, 25 and 29 bits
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

namespace {

// A section made by hand: M, then a count table that gives every byte value
// the count tableCount, which makes every code the byte itself (8 bits),
// then the codes of stream. The counts decide only where the lanes start.
Bytes identitySection(const Bytes &stream, int32_t tableCount)
{
    ByteBuffer buf;
    EXPECT_TRUE(allocateBuffer(&buf, 0));
    resetBitState();
    const std::vector<int32_t> counts(kSymbolCount, tableCount);
    EXPECT_TRUE(writeCountTable(counts.data(), kSymbolCount, &buf));
    // Equal entries take a whole number of bytes.
    EXPECT_EQ(bitCount, 0);
    const Bytes table(buf.data, buf.data + buf.length);
    resetBuffer(&buf);
    return concat({word(static_cast<uint32_t>(stream.size())), table, stream});
}

// Fibonacci counts for the byte values 0, 7, ..., 133 and none for the
// others: a tree whose codes for those values have 1 to 20 bits, and for
// the others more.
std::vector<int32_t> skewedCounts()
{
    std::vector<int32_t> counts(kTreeEntries, 0);
    int32_t a = 1, b = 1;
    for (int32_t s = 0; s < 20; s++) {
        counts[static_cast<size_t>(s * 7)] = a;
        const int32_t next = a + b;
        a = b;
        b = next;
    }
    return counts;
}

// The codes of skewedCounts' tree.
void skewedCodes(PrefixCode *codes)
{
    std::vector<int32_t> counts = skewedCounts();
    buildCodeTable(buildPrefixTree(counts.data(), kSymbolCount), codes);
}

// A section made by hand: M, skewedCounts' table, then the codes of stream
// in that tree.
Bytes skewedSection(const Bytes &stream)
{
    PrefixCode codes[kSymbolCount];
    skewedCodes(codes);
    ByteBuffer buf;
    EXPECT_TRUE(allocateBuffer(&buf, 0));
    resetBitState();
    const std::vector<int32_t> counts = skewedCounts();
    EXPECT_TRUE(appendBigEndian32(static_cast<int32_t>(stream.size()), &buf));
    EXPECT_TRUE(writeCountTable(counts.data(), kSymbolCount, &buf));
    for (uint8_t symbol : stream) {
        for (int32_t i = codes[symbol].length - 1; i >= 0; i--)
            EXPECT_TRUE(writeBit(static_cast<int32_t>((codes[symbol].bits >> i) & 1), &buf));
    }
    EXPECT_TRUE(flushBits(&buf));
    const Bytes section(buf.data, buf.data + buf.length);
    resetBuffer(&buf);
    return section;
}

// The byte value whose code in skewedCounts' tree is as long as the decode
// table's: codes of it fill a group's load to the last bit that it holds.
uint8_t tableLengthSymbol()
{
    PrefixCode codes[kSymbolCount];
    skewedCodes(codes);
    for (int32_t s = 0; s < kSymbolCount; s++) {
        if (codes[s].length == kDecodeTableBits)
            return static_cast<uint8_t>(s);
    }
    ADD_FAILURE() << "no code of the table's length";
    return 0;
}

// The first count bytes of a shuffle of skewedCounts' bytes, then a byte of
// value 255, whose code is longer than the decode table.
Bytes endingInALongCode(size_t count)
{
    const std::vector<int32_t> counts = skewedCounts();
    Bytes out;
    for (int32_t s = 0; s < kSymbolCount; s++)
        out.insert(out.end(), static_cast<size_t>(counts[static_cast<size_t>(s)]), static_cast<uint8_t>(s));
    uint32_t state = 777;
    for (size_t i = out.size() - 1; i > 0; i--) {
        state = state * 1103515245u + 12345u;
        std::swap(out[i], out[(state >> 8) % (i + 1)]);
    }
    out.resize(count);
    out.push_back(255);
    PrefixCode codes[kSymbolCount];
    skewedCodes(codes);
    EXPECT_GT(codes[255].length, kDecodeTableBits);
    return out;
}

// What the lanes do in a section: not run (too few symbols, or the last
// lane would start past the block), run and each meet the next, or run
// and meet none.
enum LaneOutcome { kOneLane, kLanesMeet, kLanesApart };

// Whether work shows the outcome: where lanes meet, each meets inside the
// bits that the next decoded, and the symbols placed reach into the last
// lane's; where they meet none, only the first lane's are placed.
testing::AssertionResult lanesWorked(const LaneWork &work, LaneOutcome outcome)
{
    if (outcome == kOneLane)
        return work.lanes == 0 ? testing::AssertionSuccess() : testing::AssertionFailure() << "lanes ran";
    if (work.lanes != kLanes)
        return testing::AssertionFailure() << "no lanes ran";
    int32_t beforeLast = 0;
    for (int32_t k = 0; k < kLanes; k++) {
        const LaneEnd &lane = work.lane[k];
        if (lane.symbols <= 0)
            return testing::AssertionFailure() << "lane " << k << " decoded nothing";
        if (k + 1 == kLanes)
            continue;
        if (lane.metNext != (outcome == kLanesMeet))
            return testing::AssertionFailure() << "lane " << k << (lane.metNext ? " met" : " did not meet")
                                               << " the next";
        const LaneEnd &next = work.lane[k + 1];
        if (lane.metNext && (lane.endBit < next.startBit || lane.endBit >= next.endBit))
            return testing::AssertionFailure() << "lane " << k << " met the next at bit " << lane.endBit
                                               << ", outside its bits " << next.startBit << " to " << next.endBit;
        beforeLast += lane.symbols;
    }
    if (outcome == kLanesMeet ? work.placed <= beforeLast : work.placed != work.lane[0].symbols)
        return testing::AssertionFailure() << work.placed << " symbols placed";
    return testing::AssertionSuccess();
}

}  // namespace

// Sections at the edges of the decoder's margins: codes that end at every
// byte around the end of the fast region, where a group's load still lies
// inside the block (8-bit codes in sections of 40 to 57 bytes of codes,
// whose groups start at every place near the end, with either word);
// sections just below, at and above the lane minimum of 4096 symbols, whose
// lanes meet; codes as long as the decode table, whose groups fill their
// loads, in one lane and in lanes; lanes that never meet; a code longer
// than the decode table as the last code, at every place around the end;
// and sections of more than a stretch (2 MiB of codes), decoded in
// lanes (each of more than a stretch) and in one lane. Each must decode
// whole, to its bytes and up to its last byte, with its lanes run and met
// as the case says, and fail with its last byte cut off, and read nothing
// past its block: an exact copy, so that a read past the end shows under
// AddressSanitizer.
TEST(FastPaths, SectionsAtTheMarginsDecodeExactly)
{
    struct Case {
        std::string what;
        Bytes section;
        Bytes stream;
        LaneOutcome lanes;
    };
    std::vector<Case> cases;
    for (size_t count = 40; count < 58; count++) {
        const Bytes stream = randomBytes(count, static_cast<uint32_t>(count));
        cases.push_back(
            {"8-bit codes, one lane, " + std::to_string(count), identitySection(stream, 0), stream, kOneLane});
    }
    for (size_t count = 4094; count < 4112; count++) {
        // Counts of 16 spread the lanes' starts over the 4096 codes, on
        // the codes' grid.
        const Bytes stream = randomBytes(count, static_cast<uint32_t>(count));
        cases.push_back({"8-bit codes, lanes, " + std::to_string(count), identitySection(stream, 16), stream,
                         count < 4096 ? kOneLane : kLanesMeet});
    }
    // Codes of the table's length drift over every bit of the bytes, so
    // some group starts at the last bit of a byte. In the long sections the
    // lanes start off the codes' grid, and fall into step within a code:
    // the code ends in the only zero bit.
    for (size_t count : {size_t{40}, size_t{8000}}) {
        for (size_t more = 0; more < 12; more++) {
            const Bytes stream(count + more, tableLengthSymbol());
            cases.push_back({"codes of the table's length, " + std::to_string(count + more), skewedSection(stream),
                             stream, count < 4096 ? kOneLane : kLanesMeet});
        }
    }
    // Byte 0's code in skewedCounts' tree is all one bits (20 of them):
    // from any bit of a run of it a lane reads that code, so lanes that
    // start off its grid never fall into step.
    const Bytes ones(8000, 0);
    cases.push_back({"a code of one bits, lanes apart", skewedSection(ones), ones, kLanesApart});
    for (size_t count : {size_t{30}, size_t{17698}}) {
        for (size_t more = 0; more < 12; more++) {
            const Bytes stream = endingInALongCode(count + more);
            cases.push_back({"a long last code, " + std::to_string(count + more), skewedSection(stream), stream,
                             count < 4096 ? kOneLane : kLanesMeet});
        }
    }
    const Bytes large = randomBytes(size_t{7} << 20, 41);
    // Counts in proportion, so that each lane takes more than a stretch; and
    // counts so large that the lanes would start past the block, so that one
    // lane decodes every stretch.
    cases.push_back({"more than a stretch, lanes", identitySection(large, static_cast<int32_t>(large.size() / 256)),
                     large, kLanesMeet});
    cases.push_back({"more than a stretch, one lane", identitySection(large, 1 << 20), large, kOneLane});

    for (const Case &c : cases) {
        for (size_t cut : {size_t{0}, size_t{1}}) {
            const ExactBlock block(c.section.data(), c.section.size() - cut);
            int32_t position = 0;
            LaneWork work;
            const bool decoded = prefixDecodeReportingLanes(block.data, block.size, &position, &work);
            ASSERT_EQ(decoded, cut == 0) << c.what << ", cut " << cut;
            if (decoded) {
                ASSERT_EQ(position, block.size) << c.what;
                ASSERT_TRUE(Bytes(decodedStream, decodedStream + decodedStreamLength) == c.stream) << c.what;
                ASSERT_TRUE(lanesWorked(work, c.lanes)) << c.what;
            }
            releaseDecodedStream();
        }
    }
}
