// The prefix-coded section's decoder (the section's layout is in
// prefix_section.h).
//
// Which path runs when:
//  - the count table: readCountTable, many bits per load;
//  - the codes, through a table of kDecodeTableBits bits (prefix_tree.h),
//    kGroup codes per load of bits:
//     - decodeInLanes, for a section of kLaneMinimum symbols or more whose
//       last lane can start in the fast region: three interleaved lanes
//       over one stream of codes, joined where they fall into step;
//     - decodeSymbols for the rest: groups while a whole load of the block
//       lies ahead (the fast region), then one code per load with zeros
//       past the block;
//     - finishLongCode, within either, for a code longer than the table:
//       one bit per level.
#include "prefix_section.h"

#include <cassert>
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

// Counts stay below 2^31, so a count's run of ones is at most 29 long.
constexpr int32_t kMaxCountBits = 29;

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
    BitUnpacker u;
    startUnpacking(&u, block, blockLength, readPosition);
    for (int32_t i = 0; i < entries; i++) {
        // The run of ones, kRefilledBits at a time (a refill of 32-bit
        // words may hold fewer bits than the longest run). After a refill
        // the bits below the unread ones are the stream's or zeros, so a
        // run shorter than kRefilledBits is whole.
        int32_t k = 0;
        for (;;) {
            refillBits(&u);
            const int32_t ones = u.bits == ~MachineWord{0} ? kWordBits : countLeadingZeros(~u.bits);
            if (ones < kRefilledBits) {
                k += ones;
                skipBits(&u, ones + 1);  // and the zero after them
                break;
            }
            k += kRefilledBits;
            skipBits(&u, kRefilledBits);
            if (k > kMaxCountBits)
                break;
        }
        if (k > kMaxCountBits) {
            nodeCounts[i] = -1;
            return false;
        }
        // The k + 2 value bits, first read highest, in as many refills as
        // the word needs.
        const int32_t width = k + 2;
        uint32_t value = 0;
        for (int32_t taken = 0; taken < width;) {
            refillBits(&u);
            const int32_t n = width - taken < kRefilledBits ? width - taken : kRefilledBits;
            value = (value << n) | peekBits(&u, n);
            skipBits(&u, n);
            taken += n;
        }
        nodeCounts[i] = static_cast<int32_t>(reverseBits(value, width));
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

// The symbols are decoded from a bit position (bits from the block's
// start) rather than through a BitUnpacker: a lane then needs two
// registers, its position and its loaded bits, so three lanes fit the
// registers at once. Bits past the block read as zeros; a position past the
// block's last bit means codes ran past it.

// A load takes the eight bytes that hold a bit position and those after
// it; shifted to put that bit at bit 63, at least 57 bits of it are loaded.
constexpr int32_t kLoadBytes = 8;
constexpr int32_t kLoadBits = 8 * kLoadBytes;
constexpr int32_t kLoadedBits = kLoadBits - 7;

// The 64 bits from bit position on, the one at position at bit 63; at least
// kLoadedBits of them are loaded. The load stays inside the block: the
// position lies below fastBitLimit (asserted where a group starts).
static inline uint64_t bitsAt(const uint8_t *block, int64_t position)
{
    uint64_t word;
    std::memcpy(&word, block + (position >> 3), sizeof word);
    return __builtin_bswap64(word) << (position & 7);
}

// bitsAt for any position, with zeros past the block.
static uint64_t bitsAtEdge(const uint8_t *block, int32_t blockLength, int64_t position)
{
    uint64_t word = 0;
    for (int64_t at = position >> 3; at < (position >> 3) + kLoadBytes; at++)
        word = (word << 8) | (at < blockLength ? block[at] : 0);
    return word << (position & 7);
}

// Below this bit a decode group may start at bitsAt: position / 8 +
// kLoadBytes <= blockLength.
static inline int64_t fastBitLimit(int32_t blockLength)
{
    return (int64_t{blockLength} - (kLoadBytes - 1)) * 8;
}

// Where a code longer than the table ends: its symbol, the position after
// it and the bits loaded from there.
struct LongCodeEnd {
    uint64_t bits;
    int64_t position;
    int32_t symbol;
};

// Finishes a code that the table left at the internal node node, one bit
// per level from position on, and loads the bits after it (at least
// kLoadedBits, enough for the rest of a decode group). Rare, so kept out of
// the loops.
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
constexpr int32_t kGroupBits = kGroup * kDecodeTableBits;  // the most that a group of table codes takes
static_assert(kGroupBits <= kLoadedBits, "a group of table codes fits one load");

// Codes are taken from loaded bits that carry a marker: a group of codes
// reads its loaded bits from the top down to bit 9 at the lowest (64 -
// kGroupBits), so a one bit is put at bit 8 of the load, with zeros below
// it; after the codes it stands as many bits higher as they took, and the
// decoder need not add up the codes' lengths to know where it is.
constexpr int32_t kMarkerBit = 8;
static_assert(kLoadBits - kGroupBits > kMarkerBit, "no code of a group reads the marker");
static_assert(kMarkerBit >= kLoadBits - kLoadedBits, "the bits that markedBits keeps are loaded ones");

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
    assert(*position < fastBitLimit(blockLength));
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
// A group of kGroup codes starts with a load of at least kLoadedBits bits,
// enough for codes that the table resolves; a longer code loads again after
// it. Groups start only where a whole load of the block lies ahead; the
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

constexpr int32_t kLanes = 3;                // lanes decoded at once in a long section
constexpr int32_t kLaneMinimum = 1 << 12;    // shorter sections are decoded in one lane
constexpr int32_t kSyncWindowBits = 1 << 15;  // where a lane records its code starts
constexpr int32_t kLaneRoomShare = 64;        // each lane's room exceeds its share by this part of the count

// One of the lanes of decodeInLanes.
struct DecodeLane {
    int64_t position;  // its next bit
    int32_t first;     // the index of the lane's first symbol
    int32_t index;     // where its next symbol goes
    int32_t end;       // it writes below this index only
    int64_t startBit;  // the bit it began at
    int64_t marked;    // its code starts before this bit (from startBit on) are all marked
};

// Marks the code start at bit of a lane that began at startBit, within the
// window.
static inline void markCodeStart(uint64_t *marks, int64_t bit, int64_t startBit)
{
    const int64_t mark = bit - startBit;
    if (mark < kSyncWindowBits)
        marks[mark >> 6] |= uint64_t{1} << (mark & 63);
}

// The lanes of decodeInLanes interleaved: a group of each per round, until
// a lane reaches the bit where the next began or cannot go on. A group of
// table codes takes at most kGroupBits bits, so rounds that start at least
// a load's width before the end of the window mark every code start of the
// lanes after the first (a long code may carry a group past the window; its
// marks there are dropped, and marked still tells how far they are whole);
// later rounds mark nothing. The lanes live in locals for the loop, so the
// compiler keeps their bits in registers.
static_assert(kLanes == 3, "the interleaved loop names three lanes");
static_assert(kGroupBits <= kLoadBits, "a marking round ends inside the window");
static void interleaveLanes(const uint32_t *table, uint8_t *out, const uint8_t *block, int32_t blockLength,
                            DecodeLane *lanes, uint64_t (*marks)[kSyncWindowBits / 64])
{
    const int64_t fastLimit = fastBitLimit(blockLength);
    const int64_t limitA = lanes[1].startBit < fastLimit ? lanes[1].startBit : fastLimit;
    const int64_t limitB = lanes[2].startBit < fastLimit ? lanes[2].startBit : fastLimit;
    const int64_t startB = lanes[1].startBit;
    const int64_t startC = lanes[2].startBit;
    int64_t a = lanes[0].position;
    int64_t b = lanes[1].position;
    int64_t c = lanes[2].position;
    uint8_t *outA = out + lanes[0].index;
    uint8_t *outB = out + lanes[1].index;
    uint8_t *outC = out + lanes[2].index;
    uint8_t *const lastA = out + lanes[0].end - kGroup;
    uint8_t *const lastB = out + lanes[1].end - kGroup;
    uint8_t *const lastC = out + lanes[2].end - kGroup;
    bool marking = true;
    while (outA <= lastA && outB <= lastB && outC <= lastC && a < limitA && b < limitB && c < fastLimit) {
        uint64_t bitsA = markedBits(bitsAt(block, a));
        uint64_t bitsB = markedBits(bitsAt(block, b));
        uint64_t bitsC = markedBits(bitsAt(block, c));
        if (marking) {
            marking = b - startB < kSyncWindowBits - kLoadBits && c - startC < kSyncWindowBits - kLoadBits;
#pragma GCC unroll 5
            for (int32_t g = 0; g < kGroup; g++) {
                outA[g] = takeCode(table, block, blockLength, &bitsA, &a);
                markCodeStart(marks[1], b + bitsTakenSince(bitsB), startB);
                outB[g] = takeCode(table, block, blockLength, &bitsB, &b);
                markCodeStart(marks[2], c + bitsTakenSince(bitsC), startC);
                outC[g] = takeCode(table, block, blockLength, &bitsC, &c);
            }
            lanes[1].marked = b + bitsTakenSince(bitsB) - startB;
            lanes[2].marked = c + bitsTakenSince(bitsC) - startC;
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
    lanes[0].position = a;
    lanes[1].position = b;
    lanes[2].position = c;
    lanes[0].index = static_cast<int32_t>(outA - out);
    lanes[1].index = static_cast<int32_t>(outB - out);
    lanes[2].index = static_cast<int32_t>(outC - out);
}

// Decoding of a long section in kLanes interleaved lanes. Each code's table
// lookup waits on the one before, so one lane is bound by that wait; lanes
// that do not depend on each other fill it. The section is one stream of
// codes, not several: the first lane decodes from its first code, and lane
// k from the bit k / kLanes of the way through the codes, which may lie
// inside a code, into the stream from an index a little past k / kLanes of
// it.
//
// Why a lane that starts at a wrong bit still helps: a prefix code
// resynchronises. From any bit, the decoder reads some sequence of codes
// (the tree is complete, so every bit string parses). Each time a code that
// it reads ends, it stands at a bit that is either a true code start or
// inside a true code; the first time it stands at a true code start, it is
// back in step, and from there on decodes exactly the true codes, since
// what is decoded from a bit depends on nothing but the bits. For the codes
// of real data this happens within a few codes. It is likely, not certain
// (codes that are all 8 bits long never fall back into step from a bit off
// their grid), so nothing relies on it for correctness: a lane that does
// not meet the next simply saves no work.
//
// Every lane after the first marks its code starts in its first
// kSyncWindowBits bits; when a lane starts a code at a bit that the next
// lane marked, the two are in step there, and the next lane's codes from
// that mark on are the ones that it would decode itself: they move to
// their place after its own, and decoding goes on from where the next lane
// stopped.
//
// Every lane starts its groups only in the fast region (a whole load of the
// block ahead), and each writes only between its first index and the next
// lane's first index (the last below count), so no lane overwrites
// another's symbols. Where two lanes do not meet, decoding goes on from
// where the earlier one stopped. So the symbols, and the success of the
// decode, are exactly those of the one-lane decode. Returns the number of
// symbols placed, and *position stands past them.
static int32_t decodeInLanes(const uint32_t *table, uint8_t *out, int32_t count, const uint8_t *block,
                             int32_t blockLength, int64_t *position, int64_t codeBits)
{
    uint64_t marks[kLanes][kSyncWindowBits / 64];
    std::memset(marks, 0, sizeof marks);
    DecodeLane w[kLanes];
    for (int32_t k = 0; k < kLanes; k++) {
        // Room a little past the lane's share, as the codes in its bits may
        // be more than count / kLanes.
        w[k].first = static_cast<int32_t>((int64_t{count} / kLanes + count / kLaneRoomShare) * k);
        w[k].index = w[k].first;
        w[k].startBit = *position + codeBits * k / kLanes;
        w[k].position = w[k].startBit;
        w[k].marked = 0;
    }
    for (int32_t k = 0; k < kLanes; k++)
        w[k].end = k + 1 < kLanes ? w[k + 1].first : count;

    interleaveLanes(table, out, block, blockLength, w, marks);

    // Each lane alone until it starts a code at a marked bit of the next.
    const int64_t fastLimit = fastBitLimit(blockLength);
    bool met[kLanes] = {};
    for (int32_t k = 0; k + 1 < kLanes; k++) {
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

    // The lanes' symbols joined while each met the next.
    int32_t placed = w[0].index;
    int32_t k = 0;
    for (; k + 1 < kLanes && met[k]; k++) {
        // The next lane's codes that start before the meeting bit.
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
        if (streamLength >= kLaneMinimum) {
            // Lanes pay only where the last can start in the fast region
            // with a second load's room ahead.
            const int64_t codeBits = codeBitsOf(symbolCounts);
            const int64_t lastStart = position + codeBits * (kLanes - 1) / kLanes;
            if (codeBits > 0 && lastStart / 8 + 2 * kLoadBytes <= blockLength)
                placed = decodeInLanes(table, decodedStream, streamLength, block, blockLength, &position, codeBits);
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

// Reference operation (see prefix_section.h): not on the decode path.

int32_t readCount(const uint8_t *block, int32_t blockLength, int32_t *readPosition)
{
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
