// The prefix-coded section's encoder: counts the token stream's bytes,
// writes the count table, builds the tree and writes each byte's code
// (the section's layout is in prefix_section.h).
#include "prefix_section.h"

#include <cstring>

#include "bit_stream.h"
#include "format.h"
#include "prefix_tree.h"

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

// A code of at most kSinkBits bits in one word: its bits, and its length
// from bit kSinkBits up. Two of them joined as (first << secondLength) |
// second hold the pair's bits in their low bits, the bits that sinkBits
// keeps when the pair takes kSinkBits bits or fewer.
static_assert(kSinkBits + 6 <= kWordBits, "a length of up to kSinkBits fits above the code's bits");
static MachineWord packedCode(const PrefixCode &code)
{
    return (static_cast<MachineWord>(code.length) << kSinkBits) | static_cast<MachineWord>(code.bits);
}
static int32_t packedLength(MachineWord packed) { return static_cast<int32_t>(packed >> kSinkBits); }

// The packed codes of the section being written, where none is longer
// than kSinkBits bits. A table at a fixed address, as an i686 loop indexes
// it without a register for its base.
static MachineWord packedCodes[kSymbolCount];

// Writes the codes of the pairs of bytes from at to pairsEnd, two per call
// of sinkBits where they fit; where alwaysFits (no code is longer than
// kSinkBits / 2 bits) without testing it. Inlined into each call with a
// constant alwaysFits, so that neither loop tests it.
__attribute__((always_inline)) static inline void writePairs(BitSink *sink, const uint8_t *at,
                                                             const uint8_t *pairsEnd, bool alwaysFits)
{
    for (; at != pairsEnd; at += 2) {
        const MachineWord first = packedCodes[at[0]];
        const MachineWord second = packedCodes[at[1]];
        const int32_t firstLength = packedLength(first);
        const int32_t secondLength = packedLength(second);
        // Every byte of the block has a code of 1 bit or more, so a pair
        // that fits takes 2 to kSinkBits bits.
        if (alwaysFits || firstLength + secondLength <= kSinkBits) {
            sinkBits(sink, (first << secondLength) | second, firstLength + secondLength);
        } else {
            sinkBits(sink, first, firstLength);
            sinkBits(sink, second, secondLength);
        }
    }
}

// Writes the code of every byte of the block from packedCodes, two per
// call of sinkBits where they fit: every pair where no code is longer than
// kSinkBits / 2 bits (paired; the corpus's sections have codes of at most
// 11 bits), else each pair that fits, with a branch that long runs of
// repeated bytes, whose codes reach 16 bits, seldom take the other way.
// Out of line, on pointers and with the sink in a local, so that the loop
// has every register: prefixEncode's frame, whose tables make GCC realign
// the stack on i686, keeps a frame pointer.
__attribute__((noinline)) static void writePackedCodes(BitSink *sink, bool paired, const uint8_t *block,
                                                       int32_t blockLength)
{
    BitSink local = *sink;
    const uint8_t *const pairsEnd = block + (blockLength & ~1);
    if (paired)
        writePairs(&local, block, pairsEnd, true);
    else
        writePairs(&local, block, pairsEnd, false);
    if (pairsEnd != block + blockLength) {
        const MachineWord last = packedCodes[*pairsEnd];
        sinkBits(&local, last, packedLength(last));
    }
    *sink = local;
}

// A code of up to kMaxTableCodeLength bits in pieces of at most kSinkBits
// bits, the first of firstLength bits, each of the others of kSinkBits.
constexpr int32_t kCodePieces = (kMaxTableCodeLength + kSinkBits - 1) / kSinkBits;
struct CodePieces {
    MachineWord pieces[kCodePieces];
    int32_t firstLength;
    int32_t count;
};

// Writes the code of every byte of the block where some code is longer
// than one call of sinkBits takes (codes of 25 to 52 bits on a 32-bit
// word, from counts of very different sizes): each in as many calls as it
// needs, from pieces cut once per symbol, so the loop does no arithmetic
// wider than the word.
static void writeLongCodes(BitSink *sink, const PrefixCode *codes, const uint8_t *block, int32_t blockLength)
{
    CodePieces pieces[kSymbolCount];
    for (int32_t s = 0; s < kSymbolCount; s++) {
        const PrefixCode code = codes[s];
        CodePieces *cut = &pieces[s];
        cut->count = code.length > 0 ? (code.length + kSinkBits - 1) / kSinkBits : 1;
        cut->firstLength = code.length - (cut->count - 1) * kSinkBits;
        for (int32_t p = 0; p < cut->count; p++)
            cut->pieces[p] = static_cast<MachineWord>(code.bits >> ((cut->count - 1 - p) * kSinkBits));
    }
    for (int32_t i = 0; i < blockLength; i++) {
        const CodePieces *cut = &pieces[block[i]];
        sinkBits(sink, cut->pieces[0], cut->firstLength);
        for (int32_t p = 1; p < cut->count; p++)
            sinkBits(sink, cut->pieces[p], kSinkBits);
    }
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
    int32_t longestCode = 0;
    for (int32_t s = 0; s < kSymbolCount; s++)
        longestCode = codes[s].length > longestCode ? codes[s].length : longestCode;
    if (longestCode <= kSinkBits) {
        for (int32_t s = 0; s < kSymbolCount; s++)
            packedCodes[s] = packedCode(codes[s]);
        writePackedCodes(&sink, longestCode <= kSinkBits / 2, block, blockLength);
    } else {
        writeLongCodes(&sink, codes, block, blockLength);
    }
    finishSink(&sink, output);
    return flushBits(output);
}
