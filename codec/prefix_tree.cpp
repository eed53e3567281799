#include "prefix_tree.h"

#include <cstring>

#include "bit_stream.h"

int32_t firstChild[kTreeEntries];
int32_t secondChild[kTreeEntries];
int32_t parentLink[kTreeEntries];

void findTwoSmallest(const int32_t *nodeCounts, int32_t nodeCount, int32_t *first, int32_t *second)
{
    *first = kNoNode;
    *second = kNoNode;
    int32_t minimum = kCountCeiling;
    for (int32_t i = 0; i < nodeCount; i++) {
        if (nodeCounts[i] < minimum) {
            *first = i;
            minimum = nodeCounts[i];
        }
    }
    minimum = kCountCeiling;
    for (int32_t i = 0; i < nodeCount; i++) {
        if (i != *first && nodeCounts[i] < minimum) {
            *second = i;
            minimum = nodeCounts[i];
        }
    }
}

int32_t buildPrefixTree(int32_t *nodeCounts, int32_t leafCount)
{
    std::memset(firstChild, 0, sizeof firstChild);
    std::memset(secondChild, 0, sizeof secondChild);
    std::memset(parentLink, 0, sizeof parentLink);
    int32_t node = leafCount;
    for (;;) {
        int32_t first, second;
        findTwoSmallest(nodeCounts, node, &first, &second);
        if (first < 0 || second < 0)
            break;
        firstChild[node] = first;
        secondChild[node] = second;
        parentLink[first] = node;
        parentLink[second] = -node;
        nodeCounts[node] = static_cast<int32_t>(static_cast<uint32_t>(nodeCounts[first]) +
                                                static_cast<uint32_t>(nodeCounts[second]));
        nodeCounts[second] = kJoinedCount;
        nodeCounts[first] = kJoinedCount;
        node++;
    }
    return node;
}

bool writeCode(int32_t symbol, int32_t buildResult, ByteBuffer *buffer)
{
    // Collected leaf to root, written root first. A complete tree built from
    // counts below the ceiling has codes of at most 52 bits.
    constexpr int kMaxCodeBits = 100;
    uint8_t bits[kMaxCodeBits];
    int count = 0;
    const int32_t root = buildResult - 1;
    for (int32_t c = symbol;;) {
        const int32_t link = parentLink[c];
        if (link == 0 || count == kMaxCodeBits)
            return false;
        bits[count++] = link < 0 ? 1 : 0;
        const int32_t parent = link < 0 ? -link : link;
        if (parent == root)
            break;
        c = parent;
    }
    while (count > 0) {
        if (!writeBit(bits[--count], buffer))
            return false;
    }
    return true;
}

int32_t decodeSymbol(int32_t buildResult, const uint8_t *block, int32_t blockLength,
                     int32_t *readPosition)
{
    int32_t node = buildResult - 1;
    while (node >= kSymbolCount)
        node = readBit(block, blockLength, readPosition) ? secondChild[node] : firstChild[node];
    return node;
}
