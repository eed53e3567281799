#include "prefix_tree.h"

#include <cstring>

#include "bit_stream.h"

int32_t firstChild[kTreeEntries];
int32_t secondChild[kTreeEntries];
int32_t parentLink[kTreeEntries];

void joinNodes(int32_t *nodeCounts, int32_t node, int32_t first, int32_t second)
{
    firstChild[node] = first;
    secondChild[node] = second;
    parentLink[first] = node;
    parentLink[second] = -node;
    nodeCounts[node] = static_cast<int32_t>(static_cast<uint32_t>(nodeCounts[first]) +
                                            static_cast<uint32_t>(nodeCounts[second]));
    nodeCounts[second] = kJoinedCount;
    nodeCounts[first] = kJoinedCount;
}

// The nodes still to be joined, smallest first, as a binary heap. A node's
// key orders by count (signed) and then by node number, so the two smallest
// keys are exactly the pair that findTwoSmallest's two scans pick: the
// lowest-numbered node of smallest count, then the same among the rest.
struct NodeHeap {
    uint64_t keys[kTreeEntries];
    int32_t size;
};

static uint64_t nodeKey(int32_t count, int32_t node)
{
    return (uint64_t{static_cast<uint32_t>(count) ^ 0x80000000u} << 32) | static_cast<uint32_t>(node);
}

static void pushNode(NodeHeap *heap, uint64_t key)
{
    int32_t i = heap->size++;
    while (i > 0 && heap->keys[(i - 1) / 2] > key) {
        heap->keys[i] = heap->keys[(i - 1) / 2];
        i = (i - 1) / 2;
    }
    heap->keys[i] = key;
}

static int32_t popNode(NodeHeap *heap)
{
    const uint64_t top = heap->keys[0];
    const uint64_t last = heap->keys[--heap->size];
    int32_t i = 0;
    for (;;) {
        int32_t child = 2 * i + 1;
        if (child >= heap->size)
            break;
        if (child + 1 < heap->size && heap->keys[child + 1] < heap->keys[child])
            child++;
        if (heap->keys[child] >= last)
            break;
        heap->keys[i] = heap->keys[child];
        i = child;
    }
    heap->keys[i] = last;
    return static_cast<int32_t>(top & 0xFFFFFFFF);
}

// The leaves in order of (count, node number), by a stable radix sort on
// the counts, which all lie in 0 .. kCountCeiling - 1.
static void sortLeaves(const int32_t *nodeCounts, int32_t leafCount, int32_t *order)
{
    int32_t spare[kSymbolCount];
    uint32_t largest = 0;
    for (int32_t i = 0; i < leafCount; i++) {
        order[i] = i;
        largest |= static_cast<uint32_t>(nodeCounts[i]);
    }
    int32_t *from = order;
    int32_t *to = spare;
    for (int32_t shift = 0; shift < 32 && (largest >> shift) != 0; shift += 8) {
        int32_t starts[256] = {};
        for (int32_t i = 0; i < leafCount; i++)
            starts[(static_cast<uint32_t>(nodeCounts[from[i]]) >> shift) & 0xFF]++;
        int32_t sum = 0;
        for (int32_t &start : starts) {
            const int32_t size = start;
            start = sum;
            sum += size;
        }
        for (int32_t i = 0; i < leafCount; i++)
            to[starts[(static_cast<uint32_t>(nodeCounts[from[i]]) >> shift) & 0xFF]++] = from[i];
        int32_t *const swap = from;
        from = to;
        to = swap;
    }
    if (from != order)
        std::memcpy(order, from, sizeof(int32_t) * static_cast<size_t>(leafCount));
}

int32_t buildPrefixTree(int32_t *nodeCounts, int32_t leafCount)
{
    std::memset(firstChild, 0, sizeof firstChild);
    std::memset(secondChild, 0, sizeof secondChild);
    std::memset(parentLink, 0, sizeof parentLink);
    int64_t total = 0;
    bool ordinary = true;
    for (int32_t i = 0; i < leafCount; i++) {
        total += nodeCounts[i];
        ordinary = ordinary && nodeCounts[i] >= 0;
    }
    if (ordinary && total < kCountCeiling && leafCount <= kSymbolCount) {
        // Every node takes part and no sum wraps or reaches the ceiling, so
        // each join makes a count no smaller than the one before: the
        // joined nodes queue up in order of (count, node number) as they
        // are made, and so do the leaves once sorted. The smallest node
        // still to join is always at the front of one queue, a leaf on
        // equal counts (its number is the lower), which is the pair that
        // findTwoSmallest's scans pick, join after join.
        int32_t leaves[kSymbolCount];
        sortLeaves(nodeCounts, leafCount, leaves);
        int32_t nextLeaf = 0;
        int32_t nextJoined = leafCount;
        int32_t node = leafCount;
        const auto takeSmallest = [&]() {
            const bool leaf = nextLeaf < leafCount &&
                              (nextJoined == node || nodeCounts[leaves[nextLeaf]] <= nodeCounts[nextJoined]);
            return leaf ? leaves[nextLeaf++] : nextJoined++;
        };
        for (; node < 2 * leafCount - 1; node++) {
            const int32_t first = takeSmallest();
            const int32_t second = takeSmallest();
            joinNodes(nodeCounts, node, first, second);
        }
        return node;
    }
    // Otherwise a heap of the nodes that take part (count below the
    // ceiling) replaces the two full scans of findTwoSmallest per join; it
    // yields the same pairs in the same order (see NodeHeap).
    NodeHeap heap;
    heap.size = 0;
    for (int32_t i = 0; i < leafCount; i++) {
        if (nodeCounts[i] < kCountCeiling)
            pushNode(&heap, nodeKey(nodeCounts[i], i));
    }
    int32_t node = leafCount;
    while (heap.size >= 2) {
        const int32_t first = popNode(&heap);
        const int32_t second = popNode(&heap);
        joinNodes(nodeCounts, node, first, second);
        if (nodeCounts[node] < kCountCeiling)
            pushNode(&heap, nodeKey(nodeCounts[node], node));
        node++;
    }
    return node;
}

void buildCodeTable(int32_t buildResult, PrefixCode *codes)
{
    const int32_t root = buildResult - 1;
    for (int32_t symbol = 0; symbol < kSymbolCount; symbol++) {
        // Leaf to root, as writeCode collects them: each step's bit goes
        // above the bits collected so far.
        uint64_t bits = 0;
        int32_t length = 0;
        for (int32_t c = symbol; length <= kMaxTableCodeLength;) {
            const int32_t link = parentLink[c];
            if (link == 0) {
                length = kMaxTableCodeLength + 1;
                break;
            }
            if (length < 64)
                bits |= uint64_t{link < 0 ? 1u : 0u} << length;
            length++;
            c = link < 0 ? -link : link;
            if (c == root)
                break;
        }
        codes[symbol] = length <= kMaxTableCodeLength ? PrefixCode{bits, length} : PrefixCode{0, 0};
    }
}

// Fills the entries whose first depth bits are code, below node.
static void fillDecodeTable(uint32_t *table, int32_t node, int32_t depth, uint32_t code)
{
    if (node < kSymbolCount || depth == kDecodeTableBits) {
        const int32_t spare = kDecodeTableBits - depth;
        const uint32_t entry = (static_cast<uint32_t>(node) << 8) | static_cast<uint32_t>(depth);
        for (uint32_t v = code << spare; v < (code + 1) << spare; v++)
            table[v] = entry;
        return;
    }
    fillDecodeTable(table, firstChild[node], depth + 1, code << 1);
    fillDecodeTable(table, secondChild[node], depth + 1, (code << 1) | 1);
}

void buildDecodeTable(int32_t buildResult, uint32_t *table)
{
    fillDecodeTable(table, buildResult - 1, 0, 0);
}

// Reference operations (see prefix_tree.h): not on the encode or decode path.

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
