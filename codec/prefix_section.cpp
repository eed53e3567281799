#include "prefix_section.h"

#include <cstdlib>
#include <cstring>

#include "bit_stream.h"
#include "format.h"
#include "prefix_tree.h"

uint8_t *decodedStream;
int32_t decodedStreamLength;

void releaseDecodedStream()
{
    std::free(decodedStream);
    decodedStream = nullptr;
    decodedStreamLength = 0;
}

int32_t countBits(int32_t count)
{
    int32_t k = 0;
    for (int32_t w = count / 4; w > 0; w /= 2)
        k++;
    return k;
}

bool writeCount(int32_t count, ByteBuffer *output)
{
    const int32_t k = countBits(count);
    for (int32_t i = 0; i < k; i++) {
        if (!writeBit(1, output))
            return false;
    }
    if (!writeBit(0, output))
        return false;
    for (int32_t j = 0; j < k + 2; j++) {
        if (!writeBit((count >> j) & 1, output))
            return false;
    }
    return true;
}

bool writeCountTable(const int32_t *nodeCounts, int32_t entries, ByteBuffer *output)
{
    for (int32_t i = 0; i < entries; i++) {
        if (!writeCount(nodeCounts[i], output))
            return false;
    }
    return true;
}

int32_t readCount(const uint8_t *block, int32_t blockLength, int32_t *readPosition)
{
    // Counts stay below 2^31, so k is at most 29.
    constexpr int32_t kMaxCountBits = 29;
    int32_t k = 0;
    while (readBit(block, blockLength, readPosition) == 1) {
        if (++k > kMaxCountBits)
            return -1;
    }
    uint32_t value = 0;
    for (int32_t j = 0; j < k + 2; j++)
        value |= static_cast<uint32_t>(readBit(block, blockLength, readPosition)) << j;
    return static_cast<int32_t>(value);
}

// The low count bits of value in the opposite order.
static inline uint32_t reverseBits(uint32_t value, int32_t count)
{
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    value = __builtin_bswap32(value);
    return value >> (32 - count);
}

bool readCountTable(int32_t *nodeCounts, int32_t entries, const uint8_t *block,
                    int32_t blockLength, int32_t *readPosition)
{
    if (nodeCounts == nullptr || block == nullptr || readPosition == nullptr)
        return false;
    // readCount's bits taken many at a time: the leading ones of the loaded
    // bits are k, and the k + 2 bits after the zero, read first to last,
    // are the count from its lowest bit up. Bits past the block read as
    // zeros, as readBit gives them, and fail the table.
    constexpr int32_t kMaxCountBits = 29;
    BitUnpacker u;
    startUnpacking(&u, block, blockLength, readPosition);
    for (int32_t i = 0; i < entries; i++) {
        refillBits(&u);
        const int32_t k = u.bits == ~uint64_t{0} ? 64 : __builtin_clzll(~u.bits);
        if (k > kMaxCountBits) {
            nodeCounts[i] = -1;
            return false;
        }
        skipBits(&u, k + 1);
        refillBits(&u);
        nodeCounts[i] = static_cast<int32_t>(reverseBits(peekBits(&u, k + 2), k + 2));
        skipBits(&u, k + 2);
        if (unpackedPastEnd(&u))
            break;
    }
    finishUnpacking(&u, readPosition);
    return !bitReadPastEnd;
}

int32_t readBigEndian32At(const uint8_t *block, int32_t *readPosition)
{
    if (block == nullptr || readPosition == nullptr)
        return 0;
    const uint8_t *b = block + *readPosition;
    *readPosition += 4;
    return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                                (uint32_t{b[2]} << 8) | b[3]);
}

void readBytesAt(uint8_t *destination, int32_t count, const uint8_t *block, int32_t *readPosition)
{
    if (destination == nullptr || block == nullptr || readPosition == nullptr || count <= 0)
        return;
    std::memcpy(destination, block + *readPosition, static_cast<size_t>(count));
    *readPosition += count;
}

bool prefixEncode(ByteBuffer *output, const uint8_t *block, int32_t blockLength)
{
    // The tree can code blocks whose counts total less than the ceiling.
    if (output == nullptr || block == nullptr || blockLength < 0 || blockLength >= kCountCeiling)
        return false;
    // Four partial counts, so that equal bytes in a row do not wait on each
    // other's increment; their sums are the counts.
    int32_t partialCounts[4][kSymbolCount] = {};
    int32_t i = 0;
    for (; i + 4 <= blockLength; i += 4) {
        partialCounts[0][block[i]]++;
        partialCounts[1][block[i + 1]]++;
        partialCounts[2][block[i + 2]]++;
        partialCounts[3][block[i + 3]]++;
    }
    for (; i < blockLength; i++)
        partialCounts[0][block[i]]++;
    int32_t nodeCounts[kTreeEntries] = {};
    for (int32_t s = 0; s < kSymbolCount; s++)
        nodeCounts[s] = partialCounts[0][s] + partialCounts[1][s] + partialCounts[2][s] + partialCounts[3][s];
    int32_t symbolCounts[kSymbolCount];
    std::memcpy(symbolCounts, nodeCounts, sizeof symbolCounts);
    if (!appendBigEndian32(blockLength, output))
        return false;
    // Drops the zero bits that the dictionary stream's flush left waiting.
    resetBitState();
    // The table goes out first: the build overwrites the counts.
    if (!writeCountTable(nodeCounts, kSymbolCount, output))
        return false;
    const int32_t buildResult = buildPrefixTree(nodeCounts, kSymbolCount);

    // Each byte's code comes from a table read off the tree once, in place
    // of writeCode's walk from leaf to root; the bits are the same. The
    // section's length is known from the counts, so its block grows once.
    PrefixCode codes[kSymbolCount];
    buildCodeTable(buildResult, codes);
    int64_t codeBits = bitCount;
    for (int32_t s = 0; s < kSymbolCount; s++) {
        if (symbolCounts[s] > 0 && codes[s].length == 0)
            return false;  // as writeCode: a symbol without a code
        codeBits += int64_t{symbolCounts[s]} * codes[s].length;
    }
    const int64_t sectionLength = output->length + (codeBits + 7) / 8 + kSinkSlack;
    if (sectionLength > INT32_MAX || !reserveBuffer(output, static_cast<int32_t>(sectionLength)))
        return false;
    // The block now has room for every byte of the section, the flush's
    // last partial byte included, and for the sink's slack, so the bits go
    // straight into it.
    BitSink sink;
    startSink(&sink, output);
    // Where no code is longer than kPairedCodeLength bits, two codes go out
    // in one call: the first shifted above the second, the same bits in the
    // same order.
    constexpr int32_t kPairedCodeLength = 28;
    int32_t longestCode = 0;
    for (int32_t s = 0; s < kSymbolCount; s++)
        longestCode = codes[s].length > longestCode ? codes[s].length : longestCode;
    i = 0;
    if (longestCode <= kPairedCodeLength) {
        uint64_t pairBits[kSymbolCount];
        for (int32_t s = 0; s < kSymbolCount; s++)
            pairBits[s] = codes[s].bits & ((uint64_t{1} << codes[s].length) - 1);
        for (; i + 2 <= blockLength; i += 2) {
            const int32_t first = block[i];
            const int32_t second = block[i + 1];
            const int32_t secondLength = codes[second].length;
            // Every byte of the block has a code of 1 bit or more (checked
            // above), so the pair takes 2 to 56 bits.
            sinkWideBits(&sink, (pairBits[first] << secondLength) | pairBits[second],
                         codes[first].length + secondLength);
        }
    }
    for (; i < blockLength; i++) {
        const PrefixCode code = codes[block[i]];
        if (code.length > 32) {
            sinkBits(&sink, static_cast<uint32_t>(code.bits >> 32), code.length - 32);
            sinkBits(&sink, static_cast<uint32_t>(code.bits), 32);
        } else {
            sinkBits(&sink, static_cast<uint32_t>(code.bits), code.length);
        }
    }
    finishSink(&sink, output);
    return flushBits(output);
}

// The symbols are decoded from a bit position (bits from the block's
// start) rather than through a BitUnpacker: a way then needs two registers,
// its position and its loaded bits, so three ways fit the registers at
// once. Bits past the block read as zeros; a position past the block's last
// bit means codes ran past it.

// The 64 bits from bit position on, the one at position at bit 63; at least
// 57 of them are loaded. The caller makes sure that position / 8 + 8 <=
// blockLength.
static inline uint64_t bitsAt(const uint8_t *block, int64_t position)
{
    return loadBigEndian64(block + (position >> 3)) << (position & 7);
}

// bitsAt for any position, with zeros past the block.
static uint64_t bitsAtEdge(const uint8_t *block, int32_t blockLength, int64_t position)
{
    uint64_t word = 0;
    for (int64_t at = position >> 3; at < (position >> 3) + 8; at++)
        word = (word << 8) | (at < blockLength ? block[at] : 0);
    return word << (position & 7);
}

// Below this bit a decode group may start at bitsAt.
static inline int64_t fastBitLimit(int32_t blockLength) { return (int64_t{blockLength} - 7) * 8; }

// Where a code longer than the table ends: its symbol, the position after
// it and the bits loaded from there.
struct LongCodeEnd {
    uint64_t bits;
    int64_t position;
    int32_t symbol;
};

// Finishes a code that the table left at the internal node node, one bit
// per level from position on, and loads the bits after it (at least 57,
// enough for the rest of a decode group). Rare, so kept out of the loops.
__attribute__((noinline)) static LongCodeEnd finishLongCode(const uint8_t *block, int32_t blockLength,
                                                             int64_t position, int32_t node)
{
    while (node >= kSymbolCount) {
        const int64_t at = position >> 3;
        const int32_t bit = at < blockLength ? (block[at] >> (7 - (position & 7))) & 1 : 0;
        position++;
        node = bit != 0 ? secondChild[node] : firstChild[node];
    }
    return LongCodeEnd{bitsAtEdge(block, blockLength, position), position, node};
}

constexpr int32_t kGroup = 5;  // codes decoded after one load of bits
static_assert(kGroup * kDecodeTableBits <= 57, "a group of table codes fits one load");

// Codes are taken from loaded bits that carry a marker: a group of codes
// reads its loaded bits from the top down to bit 9 at the lowest (57 bits,
// 55 of them codes and 2 left over), so a one bit is put at bit 8 of the
// load, with zeros below it; after the codes it stands as many bits higher
// as they took, and the decoder need not add up the codes' lengths to know
// where it is.
constexpr int32_t kMarkerBit = 8;
static_assert(64 - kGroup * kDecodeTableBits > kMarkerBit, "no code of a group reads the marker");

static inline uint64_t markedBits(uint64_t bits)
{
    return (bits & ~((uint64_t{2} << kMarkerBit) - 1)) | (uint64_t{1} << kMarkerBit);
}

// The bits that marked bits, loaded at start, have taken since.
static inline int64_t bitsTakenSince(uint64_t bits) { return __builtin_ctzll(bits) - kMarkerBit; }

// Decodes the next code of marked bits loaded at *start (its position is
// *start + bitsTakenSince) and shifts it out. A code longer than the table
// finishes bit by bit, then loads again after it and moves *start there.
static inline uint8_t takeCode(const uint32_t *table, const uint8_t *block, int32_t blockLength,
                              uint64_t *bits, int64_t *start)
{
    const uint32_t entry = table[*bits >> (64 - kDecodeTableBits)];
    *bits <<= (entry & 63);
    if (entry < (static_cast<uint32_t>(kSymbolCount) << 8))
        return static_cast<uint8_t>(tableNode(entry));
    const LongCodeEnd end = finishLongCode(block, blockLength, *start + bitsTakenSince(*bits), tableNode(entry));
    *bits = markedBits(end.bits);
    *start = end.position;
    return static_cast<uint8_t>(end.symbol);
}

// Decodes kGroup codes into out from *position on, which lies below
// fastBitLimit, after one load of bits.
static inline void decodeGroup(const uint32_t *table, uint8_t *out, const uint8_t *block, int32_t blockLength,
                               int64_t *position)
{
    uint64_t bits = markedBits(bitsAt(block, *position));
#pragma GCC unroll 5
    for (int32_t k = 0; k < kGroup; k++)
        out[k] = takeCode(table, block, blockLength, &bits, position);
    *position += bitsTakenSince(bits);
}

// Decodes count symbols into out from *position on, through the table and,
// for codes longer than the table, one bit per level from the node that the
// table reached. False when a code runs past the block.
//
// A group of kGroup codes starts with a load of at least 57 bits, enough
// for codes that the table resolves; a longer code loads again after it.
// Groups start only where eight whole bytes of the block lie ahead; the
// codes left at the end take one load each, with zeros past the block.
static bool decodeSymbols(const uint32_t *table, uint8_t *out, int32_t count, const uint8_t *block,
                          int32_t blockLength, int64_t *position)
{
    const int64_t lastBit = int64_t{blockLength} * 8;
    const int64_t fastLimit = fastBitLimit(blockLength);
    int64_t at = *position;
    int32_t i = 0;
    for (; i <= count - kGroup && at < fastLimit; i += kGroup)
        decodeGroup(table, out + i, block, blockLength, &at);
    for (; i < count && at <= lastBit; i++) {
        uint64_t bits = markedBits(bitsAtEdge(block, blockLength, at));
        out[i] = takeCode(table, block, blockLength, &bits, &at);
        at += bitsTakenSince(bits);
    }
    *position = at;
    return at <= lastBit;
}

constexpr int32_t kWays = 3;                   // ways decoded at once in a long section
constexpr int32_t kManyWayMinimum = 1 << 12;  // shorter sections are decoded one way
constexpr int32_t kSyncWindowBits = 1 << 15;  // where a way records its code starts

// One of the ways of decodeManyWays.
struct DecodeWay {
    int64_t position;  // its next bit
    int32_t first;     // the index of the way's first symbol
    int32_t index;     // where its next symbol goes
    int32_t end;       // it writes below this index only
    int64_t startBit;  // the bit it began at
    int64_t marked;    // its code starts before this bit (from startBit on) are all marked
};

// Marks the code start at bit of a way that began at startBit, within the
// window.
static inline void markCodeStart(uint64_t *marks, int64_t bit, int64_t startBit)
{
    const int64_t mark = bit - startBit;
    if (mark < kSyncWindowBits)
        marks[mark >> 6] |= uint64_t{1} << (mark & 63);
}

// The ways of decodeManyWays interleaved: a group of each per round, until
// a way reaches the bit where the next began or cannot go on. A group takes
// at most 57 bits, so rounds that start at least that far before the end of
// the window mark every code start of the ways after the first; later
// rounds mark nothing. The ways live in locals for the loop, so the
// compiler keeps their bits in registers.
static_assert(kWays == 3, "the interleaved loop names three ways");
static void interleaveWays(const uint32_t *table, uint8_t *out, const uint8_t *block, int32_t blockLength,
                           DecodeWay *ways, uint64_t (*marks)[kSyncWindowBits / 64])
{
    const int64_t fastLimit = fastBitLimit(blockLength);
    const int64_t limitA = ways[1].startBit < fastLimit ? ways[1].startBit : fastLimit;
    const int64_t limitB = ways[2].startBit < fastLimit ? ways[2].startBit : fastLimit;
    const int64_t startB = ways[1].startBit;
    const int64_t startC = ways[2].startBit;
    int64_t a = ways[0].position;
    int64_t b = ways[1].position;
    int64_t c = ways[2].position;
    uint8_t *outA = out + ways[0].index;
    uint8_t *outB = out + ways[1].index;
    uint8_t *outC = out + ways[2].index;
    uint8_t *const lastA = out + ways[0].end - kGroup;
    uint8_t *const lastB = out + ways[1].end - kGroup;
    uint8_t *const lastC = out + ways[2].end - kGroup;
    bool marking = true;
    while (outA <= lastA && outB <= lastB && outC <= lastC && a < limitA && b < limitB && c < fastLimit) {
        uint64_t bitsA = markedBits(bitsAt(block, a));
        uint64_t bitsB = markedBits(bitsAt(block, b));
        uint64_t bitsC = markedBits(bitsAt(block, c));
        if (marking) {
            marking = b - startB < kSyncWindowBits - 64 && c - startC < kSyncWindowBits - 64;
#pragma GCC unroll 5
            for (int32_t g = 0; g < kGroup; g++) {
                outA[g] = takeCode(table, block, blockLength, &bitsA, &a);
                markCodeStart(marks[1], b + bitsTakenSince(bitsB), startB);
                outB[g] = takeCode(table, block, blockLength, &bitsB, &b);
                markCodeStart(marks[2], c + bitsTakenSince(bitsC), startC);
                outC[g] = takeCode(table, block, blockLength, &bitsC, &c);
            }
            ways[1].marked = b + bitsTakenSince(bitsB) - startB;
            ways[2].marked = c + bitsTakenSince(bitsC) - startC;
        } else {
#pragma GCC unroll 5
            for (int32_t g = 0; g < kGroup; g++) {
                outA[g] = takeCode(table, block, blockLength, &bitsA, &a);
                outB[g] = takeCode(table, block, blockLength, &bitsB, &b);
                outC[g] = takeCode(table, block, blockLength, &bitsC, &c);
            }
        }
        a += bitsTakenSince(bitsA);
        b += bitsTakenSince(bitsB);
        c += bitsTakenSince(bitsC);
        outA += kGroup;
        outB += kGroup;
        outC += kGroup;
    }
    ways[0].position = a;
    ways[1].position = b;
    ways[2].position = c;
    ways[0].index = static_cast<int32_t>(outA - out);
    ways[1].index = static_cast<int32_t>(outB - out);
    ways[2].index = static_cast<int32_t>(outC - out);
}

// Decoding of a long section along kWays ways at once. Each code's table
// lookup waits on the one before, so one way is bound by that wait; ways
// that do not depend on each other fill it. The first way decodes from the
// section's first code; way k from the bit k / kWays of the way through
// the codes, which may lie inside a code, into the stream from an index a
// little past k / kWays of it. A prefix code decoded from a wrong place
// falls back into step with the true code starts after a few codes: once
// two ways start a code at the same bit, they decode the same codes from
// there on, as decoding from a bit depends on nothing else. Every way after
// the first marks its code starts in its first kSyncWindowBits bits; when
// a way starts a code at a bit that the next way marked, the next way's
// codes from that mark on are the ones that it would decode there: they
// move to their place after its own, and decoding goes on from where the
// next way stopped.
//
// Every way starts its groups only in the fast region (eight whole bytes of
// the block ahead), and each writes only between its first index and the
// next way's first index (the last below count), so no way overwrites
// another's symbols. Where two ways do not meet, decoding goes on from
// where the earlier one stopped. So the symbols, and the success of the
// decode, are exactly those of the one way decode. Returns the number of
// symbols placed, and *position stands past them.
static int32_t decodeManyWays(const uint32_t *table, uint8_t *out, int32_t count, const uint8_t *block,
                              int32_t blockLength, int64_t *position, int64_t codeBits)
{
    uint64_t marks[kWays][kSyncWindowBits / 64];
    std::memset(marks, 0, sizeof marks);
    DecodeWay w[kWays];
    for (int32_t k = 0; k < kWays; k++) {
        w[k].first = static_cast<int32_t>((int64_t{count} / kWays + count / 64) * k);
        w[k].index = w[k].first;
        w[k].startBit = *position + codeBits * k / kWays;
        w[k].position = w[k].startBit;
        w[k].marked = 0;
    }
    for (int32_t k = 0; k < kWays; k++)
        w[k].end = k + 1 < kWays ? w[k + 1].first : count;

    interleaveWays(table, out, block, blockLength, w, marks);

    // Each way alone until it starts a code at a marked bit of the next.
    const int64_t fastLimit = fastBitLimit(blockLength);
    bool met[kWays] = {};
    for (int32_t k = 0; k + 1 < kWays; k++) {
        const int64_t window = w[k + 1].marked < kSyncWindowBits ? w[k + 1].marked : kSyncWindowBits;
        for (;;) {
            const int64_t at = w[k].position - w[k + 1].startBit;
            if (at >= 0) {
                if (at >= window)
                    break;
                if ((marks[k + 1][at >> 6] >> (at & 63)) & 1) {
                    met[k] = true;
                    break;
                }
            }
            if (w[k].index + kGroup > w[k].end || w[k].position >= fastLimit)
                break;
            decodeGroup(table, out + w[k].index, block, blockLength, &w[k].position);
            w[k].index += kGroup;
        }
    }

    // The ways' symbols joined while each met the next.
    int32_t placed = w[0].index;
    int32_t k = 0;
    for (; k + 1 < kWays && met[k]; k++) {
        // The next way's codes that start before the meeting bit.
        const int64_t at = w[k].position - w[k + 1].startBit;
        int32_t before = 0;
        for (int64_t word = 0; word < (at >> 6); word++)
            before += __builtin_popcountll(marks[k + 1][word]);
        before += __builtin_popcountll(marks[k + 1][at >> 6] & ((uint64_t{1} << (at & 63)) - 1));
        const int32_t kept = w[k + 1].index - w[k + 1].first - before;
        std::memmove(out + placed, out + w[k + 1].first + before, static_cast<size_t>(kept));
        placed += kept;
    }
    *position = w[k].position;
    return placed;
}

// The bits that the codes of a section take: each symbol's count times the
// depth of its leaf in the complete tree. A node's children were made
// before it, so one pass from the root down gives every depth.
static int64_t codeBitsOf(const int32_t *symbolCounts)
{
    int32_t depth[kTreeEntries];
    depth[kCompleteTree - 1] = 0;
    for (int32_t node = kCompleteTree - 1; node >= kSymbolCount; node--) {
        depth[firstChild[node]] = depth[node] + 1;
        depth[secondChild[node]] = depth[node] + 1;
    }
    int64_t bits = 0;
    for (int32_t s = 0; s < kSymbolCount; s++)
        bits += int64_t{symbolCounts[s]} * depth[s];
    return bits;
}

bool prefixDecode(const uint8_t *block, int32_t blockLength, int32_t *readPosition)
{
    if (block == nullptr || readPosition == nullptr || *readPosition < 0 ||
        blockLength - *readPosition < 4)
        return false;
    const int32_t streamLength = readBigEndian32At(block, readPosition);
    releaseDecodedStream();
    // Every code takes at least one bit, so a length beyond the bits that
    // follow is damage; checking it first bounds the allocation.
    const int64_t bitsLeft = int64_t{blockLength - *readPosition} * 8;
    if (streamLength < 0 || streamLength > bitsLeft)
        return false;
    decodedStream = static_cast<uint8_t *>(std::malloc(streamLength > 0 ? static_cast<size_t>(streamLength) : 1));
    if (decodedStream == nullptr)
        return false;
    resetBitState();
    int32_t nodeCounts[kTreeEntries] = {};
    int32_t symbolCounts[kSymbolCount] = {};
    bool sound = readCountTable(nodeCounts, kSymbolCount, block, blockLength, readPosition);
    if (sound) {
        std::memcpy(symbolCounts, nodeCounts, sizeof symbolCounts);
        sound = buildPrefixTree(nodeCounts, kSymbolCount) == kCompleteTree;
    }
    if (sound) {
        // The table replaces decodeSymbol's walk of one bit per level for
        // every code of up to kDecodeTableBits bits; it reads the same bits.
        uint32_t table[kDecodeTableSize];
        buildDecodeTable(kCompleteTree, table);
        BitUnpacker unpacker;
        startUnpacking(&unpacker, block, blockLength, readPosition);
        int64_t position = unpackerBit(&unpacker);
        int32_t placed = 0;
        if (streamLength >= kManyWayMinimum) {
            const int64_t codeBits = codeBitsOf(symbolCounts);
            const int64_t lastStart = position + codeBits * (kWays - 1) / kWays;
            if (codeBits > 0 && lastStart / 8 + 16 <= blockLength)
                placed = decodeManyWays(table, decodedStream, streamLength, block, blockLength, &position, codeBits);
        }
        sound = decodeSymbols(table, decodedStream + placed, streamLength - placed, block, blockLength, &position);
        // Handed back as the one-bit reader would leave it.
        unpacker.next = static_cast<int32_t>((position + 7) / 8);
        unpacker.count = sound ? static_cast<int32_t>(int64_t{unpacker.next} * 8 - position) : -1;
        finishUnpacking(&unpacker, readPosition);
    }
    if (!sound) {
        releaseDecodedStream();
        return false;
    }
    decodedStreamLength = streamLength;
    return true;
}
