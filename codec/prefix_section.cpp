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

bool readCountTable(int32_t *nodeCounts, int32_t entries, const uint8_t *block,
                    int32_t blockLength, int32_t *readPosition)
{
    for (int32_t i = 0; i < entries; i++) {
        nodeCounts[i] = readCount(block, blockLength, readPosition);
        if (nodeCounts[i] < 0 || bitReadPastEnd)
            return false;
    }
    return true;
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

// Decodes count symbols into out, through the table and, for codes longer
// than the table, one bit per level from the node that the table reached.
// False when a code runs past the block.
//
// While eight whole bytes of the block lie ahead, one refill gives at least
// 56 bits, enough for five codes that the table resolves (at most
// kDecodeTableBits each), so the fast loop tests nothing between them. A
// longer code refills as it walks and once more after its leaf, which
// again leaves at least 56 bits for the codes left in the group, so the
// table never looks at bits that were not loaded. Bits past the block can
// only be taken once fewer than eight bytes lie ahead, and then the refill
// of the next group is not taken, so every symbol decoded from such bits is
// caught by the careful loop below before the call returns.
static bool decodeSymbols(const uint32_t *table, uint8_t *out, int32_t count, BitUnpacker *unpacker)
{
    constexpr int32_t kGroup = 5;
    static_assert(kGroup * kDecodeTableBits <= 56, "a group of table codes fits one refill");
    // A copy that never leaves this function, so its bits stay in registers.
    BitUnpacker u = *unpacker;
    int32_t i = 0;
    while (i <= count - kGroup && u.next <= u.blockLength - 8 && u.count >= 0) {
        refillBits(&u);
        for (int32_t k = 0; k < kGroup; k++) {
            const uint32_t entry = table[peekBits(&u, kDecodeTableBits)];
            // The shift takes the low six bits of the entry: its length.
            u.bits <<= (entry & 63);
            u.count -= tableLength(entry);
            int32_t node = tableNode(entry);
            if (node >= kSymbolCount) {
                do {
                    if (u.count < 1)
                        refillBits(&u);
                    const bool one = peekBits(&u, 1) != 0;
                    skipBits(&u, 1);
                    node = one ? secondChild[node] : firstChild[node];
                } while (node >= kSymbolCount);
                // Full again for the codes left in the group.
                refillBits(&u);
            }
            out[i++] = static_cast<uint8_t>(node);
        }
    }
    if (unpackedPastEnd(&u)) {
        *unpacker = u;
        return false;
    }
    for (; i < count; i++) {
        if (u.count < kDecodeTableBits)
            refillBits(&u);
        const uint32_t entry = table[peekBits(&u, kDecodeTableBits)];
        skipBits(&u, tableLength(entry));
        int32_t node = tableNode(entry);
        while (node >= kSymbolCount) {
            if (u.count < 1)
                refillBits(&u);
            const bool one = peekBits(&u, 1) != 0;
            skipBits(&u, 1);
            node = one ? secondChild[node] : firstChild[node];
        }
        if (unpackedPastEnd(&u)) {
            *unpacker = u;
            return false;
        }
        out[i] = static_cast<uint8_t>(node);
    }
    *unpacker = u;
    return true;
}

// Decodes one code through the table and, for a code longer than the
// table, one bit per level; the caller has made sure that at least
// kDecodeTableBits bits are loaded.
static inline uint8_t decodeOneCode(const uint32_t *table, BitUnpacker *u)
{
    const uint32_t entry = table[peekBits(u, kDecodeTableBits)];
    // The shift takes the low six bits of the entry: its length.
    u->bits <<= (entry & 63);
    u->count -= tableLength(entry);
    int32_t node = tableNode(entry);
    if (node >= kSymbolCount) {
        do {
            if (u->count < 1)
                refillBits(u);
            const bool one = peekBits(u, 1) != 0;
            skipBits(u, 1);
            node = one ? secondChild[node] : firstChild[node];
        } while (node >= kSymbolCount);
        // Full again for the codes left in the group.
        refillBits(u);
    }
    return static_cast<uint8_t>(node);
}

// The bit index, from the block's start, of the next unread bit.
static inline int64_t unpackerBit(const BitUnpacker *u) { return int64_t{u->next} * 8 - u->count; }

constexpr int32_t kWays = 3;                   // ways decoded at once in a long section
constexpr int32_t kManyWayMinimum = 1 << 12;  // shorter sections are decoded one way
constexpr int32_t kSyncWindowBits = 1 << 15;  // where a way records its code starts

// One of the ways of decodeManyWays.
struct DecodeWay {
    BitUnpacker u;
    int32_t first;     // the index of the way's first symbol
    int32_t index;     // where its next symbol goes
    int32_t end;       // it writes below this index only
    int64_t startBit;  // the bit it began at
    int64_t marked;    // its code starts before this bit (from startBit on) are all marked
};

static inline bool wayCanGo(const DecodeWay *w, int32_t group)
{
    return w->index + group <= w->end && w->u.next <= w->u.blockLength - 8 && w->u.count >= 0;
}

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
// at most 56 bits, so rounds that start at least that far before the end of
// the window mark every code start of the ways after the first; later
// rounds mark nothing. The ways are copied into locals for the loop, so the
// compiler keeps their bits in registers.
static_assert(kWays == 3, "the interleaved loop names three ways");
static void interleaveWays(const uint32_t *table, uint8_t *out, DecodeWay *ways,
                           uint64_t (*marks)[kSyncWindowBits / 64])
{
    constexpr int32_t kGroup = 5;
    DecodeWay a = ways[0];
    DecodeWay b = ways[1];
    DecodeWay c = ways[2];
    bool marking = true;
    while (wayCanGo(&a, kGroup) && wayCanGo(&b, kGroup) && wayCanGo(&c, kGroup) &&
           unpackerBit(&a.u) < b.startBit && unpackerBit(&b.u) < c.startBit) {
        refillBits(&a.u);
        refillBits(&b.u);
        refillBits(&c.u);
        if (marking) {
            marking = unpackerBit(&b.u) - b.startBit < kSyncWindowBits - 64 &&
                      unpackerBit(&c.u) - c.startBit < kSyncWindowBits - 64;
            for (int32_t g = 0; g < kGroup; g++) {
                out[a.index++] = decodeOneCode(table, &a.u);
                markCodeStart(marks[1], unpackerBit(&b.u), b.startBit);
                out[b.index++] = decodeOneCode(table, &b.u);
                markCodeStart(marks[2], unpackerBit(&c.u), c.startBit);
                out[c.index++] = decodeOneCode(table, &c.u);
            }
            b.marked = unpackerBit(&b.u) - b.startBit;
            c.marked = unpackerBit(&c.u) - c.startBit;
        } else {
            for (int32_t g = 0; g < kGroup; g++) {
                out[a.index++] = decodeOneCode(table, &a.u);
                out[b.index++] = decodeOneCode(table, &b.u);
                out[c.index++] = decodeOneCode(table, &c.u);
            }
        }
    }
    ways[0] = a;
    ways[1] = b;
    ways[2] = c;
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
// Every way decodes only in the fast loop's region (eight whole bytes of
// the block ahead), so none takes a bit past the block, and each writes
// only between its first index and the next way's first index (the last
// below count), so no way overwrites another's symbols. Where two ways do
// not meet, decoding goes on from where the earlier one stopped. So the
// symbols, and the success of the decode, are exactly those of the one way
// decode. Returns the number of symbols placed, and *unpacker stands past
// them.
static int32_t decodeManyWays(const uint32_t *table, uint8_t *out, int32_t count, BitUnpacker *unpacker,
                              int64_t codeBits)
{
    constexpr int32_t kGroup = 5;
    uint64_t marks[kWays][kSyncWindowBits / 64];
    std::memset(marks, 0, sizeof marks);
    DecodeWay w[kWays];
    const int64_t firstBit = unpackerBit(unpacker);
    for (int32_t k = 0; k < kWays; k++) {
        w[k].u = *unpacker;
        w[k].first = static_cast<int32_t>((int64_t{count} / kWays + count / 64) * k);
        w[k].index = w[k].first;
        w[k].startBit = firstBit + codeBits * k / kWays;
        w[k].marked = 0;
        if (k > 0) {
            w[k].u.next = static_cast<int32_t>(w[k].startBit >> 3);
            w[k].u.bits = 0;
            w[k].u.count = 0;
            refillBits(&w[k].u);
            skipBits(&w[k].u, static_cast<int32_t>(w[k].startBit & 7));
        }
    }
    for (int32_t k = 0; k < kWays; k++)
        w[k].end = k + 1 < kWays ? w[k + 1].first : count;

    interleaveWays(table, out, w, marks);

    // Each way alone until it starts a code at a marked bit of the next.
    bool met[kWays] = {};
    for (int32_t k = 0; k + 1 < kWays; k++) {
        const int64_t window = w[k + 1].marked < kSyncWindowBits ? w[k + 1].marked : kSyncWindowBits;
        for (;;) {
            const int64_t at = unpackerBit(&w[k].u) - w[k + 1].startBit;
            if (at >= 0) {
                if (at >= window)
                    break;
                if ((marks[k + 1][at >> 6] >> (at & 63)) & 1) {
                    met[k] = true;
                    break;
                }
            }
            if (!wayCanGo(&w[k], kGroup))
                break;
            refillBits(&w[k].u);
            for (int32_t g = 0; g < kGroup; g++)
                out[w[k].index++] = decodeOneCode(table, &w[k].u);
        }
    }

    // The ways' symbols joined while each met the next.
    int32_t placed = w[0].index;
    int32_t k = 0;
    for (; k + 1 < kWays && met[k]; k++) {
        // The next way's codes that start before the meeting bit.
        const int64_t at = unpackerBit(&w[k].u) - w[k + 1].startBit;
        int32_t before = 0;
        for (int64_t word = 0; word < (at >> 6); word++)
            before += __builtin_popcountll(marks[k + 1][word]);
        before += __builtin_popcountll(marks[k + 1][at >> 6] & ((uint64_t{1} << (at & 63)) - 1));
        const int32_t kept = w[k + 1].index - w[k + 1].first - before;
        std::memmove(out + placed, out + w[k + 1].first + before, static_cast<size_t>(kept));
        placed += kept;
    }
    *unpacker = w[k].u;
    return placed;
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
        int32_t placed = 0;
        if (streamLength >= kManyWayMinimum) {
            // The length of the codes from the counts.
            PrefixCode codes[kSymbolCount];
            buildCodeTable(kCompleteTree, codes);
            int64_t codeBits = 0;
            for (int32_t s = 0; s < kSymbolCount; s++)
                codeBits += int64_t{symbolCounts[s]} * codes[s].length;
            const int64_t lastStart = unpackerBit(&unpacker) + codeBits * (kWays - 1) / kWays;
            if (codeBits > 0 && lastStart / 8 + 16 <= blockLength)
                placed = decodeManyWays(table, decodedStream, streamLength, &unpacker, codeBits);
        }
        sound = decodeSymbols(table, decodedStream + placed, streamLength - placed, &unpacker);
        finishUnpacking(&unpacker, readPosition);
    }
    if (!sound) {
        releaseDecodedStream();
        return false;
    }
    decodedStreamLength = streamLength;
    return true;
}
