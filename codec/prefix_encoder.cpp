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
    constexpr int32_t kPairedCodeLength = kSinkBits / 2;
    int32_t longestCode = 0;
    for (int32_t s = 0; s < kSymbolCount; s++)
        longestCode = codes[s].length > longestCode ? codes[s].length : longestCode;
    i = 0;
    if (longestCode <= kPairedCodeLength) {
        MachineWord pairBits[kSymbolCount];
        for (int32_t s = 0; s < kSymbolCount; s++)
            pairBits[s] = static_cast<MachineWord>(codes[s].bits);
        for (; i + 2 <= blockLength; i += 2) {
            const int32_t first = block[i];
            const int32_t second = block[i + 1];
            const int32_t secondLength = codes[second].length;
            // Every byte of the block has a code of 1 bit or more (checked
            // above), so the pair takes 2 to kSinkBits bits.
            sinkBits(&sink, (pairBits[first] << secondLength) | pairBits[second], codes[first].length + secondLength);
        }
    }
    for (; i < blockLength; i++) {
        const PrefixCode code = codes[block[i]];
        if (code.length > kSinkBits)
            sinkLongBits(&sink, code.bits, code.length);
        else
            sinkBits(&sink, static_cast<MachineWord>(code.bits), code.length);
    }
    finishSink(&sink, output);
    return flushBits(output);
}
