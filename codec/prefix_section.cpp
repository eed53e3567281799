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
    bool sound = readCountTable(nodeCounts, kSymbolCount, block, blockLength, readPosition) &&
                 buildPrefixTree(nodeCounts, kSymbolCount) == kCompleteTree;
    if (sound) {
        // The table replaces decodeSymbol's walk of one bit per level for
        // every code of up to kDecodeTableBits bits; it reads the same bits.
        uint32_t table[kDecodeTableSize];
        buildDecodeTable(kCompleteTree, table);
        BitUnpacker unpacker;
        startUnpacking(&unpacker, block, blockLength, readPosition);
        sound = decodeSymbols(table, decodedStream, streamLength, &unpacker);
        finishUnpacking(&unpacker, readPosition);
    }
    if (!sound) {
        releaseDecodedStream();
        return false;
    }
    decodedStreamLength = streamLength;
    return true;
}
