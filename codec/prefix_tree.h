// The prefix code over the 256 byte values, built from their counts.
//
// Nodes 0..255 are the leaves (the node number is the symbol); internal
// nodes are numbered from 256 in order of creation, so a complete tree has
// its root at 510 and the build returns 511. The build joins the two
// smallest counts again and again; ties go to the lower node number, which
// fixes every code bit for bit, so encoder and decoder agree.
#ifndef VANDREL_PREFIX_TREE_H
#define VANDREL_PREFIX_TREE_H

#include <cstdint>

#include "byte_buffer.h"
#include "format.h"

// The PrefixTree of the last build: three tables indexed by node number,
// 0 where unset.
extern int32_t firstChild[kTreeEntries];   // child behind bit 0
extern int32_t secondChild[kTreeEntries];  // child behind bit 1
extern int32_t parentLink[kTreeEntries];   // +p first child of p, -p second child of p

constexpr int32_t kNoNode = -100;
constexpr int32_t kJoinedCount = 0x7FFFFFFF;    // marks a node already joined
constexpr int32_t kCountCeiling = 0x7FFFFFFE;   // counts at or above never take part
constexpr int32_t kCompleteTree = 2 * kSymbolCount - 1;  // build result of a full tree

// Makes node the parent of first (bit 0) and second (bit 1): sets their
// links, gives node the sum of their counts (a 32-bit sum that wraps) and
// marks both as joined.
void joinNodes(int32_t *nodeCounts, int32_t node, int32_t first, int32_t second);

// Builds the tree from the counts in nodeCounts[0..255], overwriting the
// array, and returns the next free node number (the root is that minus 1).
// The pairs it joins are those that findTwoSmallest picks, join after join.
int32_t buildPrefixTree(int32_t *nodeCounts, int32_t leafCount);

// The codes of all 256 symbols, read off the tree once per section, so the
// encoder does not walk from leaf to root for every byte as writeCode does.
// A code holds the same bits that writeCode writes, the root's choice in
// its highest bit; length 0 marks a symbol that writeCode could not write
// (no path to the root, or a code over 57 bits, which no table of counts
// below the ceiling makes: those codes have at most 52 bits).
struct PrefixCode {
    uint64_t bits;
    int32_t length;
};
constexpr int32_t kMaxTableCodeLength = 57;
void buildCodeTable(int32_t buildResult, PrefixCode *codes);

// Table-driven decoding: entry v of the table is what decodeSymbol reaches
// from the root when the next kDecodeTableBits bits are v, the first of
// them the highest: a leaf after its code's length in bits, or, for a code
// longer than the table, the internal node after all kDecodeTableBits bits,
// from which decoding goes on one bit per level.
constexpr int32_t kDecodeTableBits = 11;
constexpr int32_t kDecodeTableSize = 1 << kDecodeTableBits;
// The length sits in the entry's low byte, so a decoder can shift its bits
// by the entry itself (a shift of a 64-bit word takes the count's low six
// bits, of a 32-bit word the low five) without first extracting the
// length: one step less between a lookup and the next.
inline int32_t tableNode(uint32_t entry) { return static_cast<int32_t>(entry >> 8); }
inline int32_t tableLength(uint32_t entry) { return static_cast<int32_t>(entry & 0xFF); }
static_assert(kDecodeTableBits < 32, "a table length is a valid shift count of a 32-bit word");
void buildDecodeTable(int32_t buildResult, uint32_t *table);

// Reference operations: the tree's choices and codes one step at a time.
// They are kept and tested as the definition that buildPrefixTree,
// buildCodeTable and buildDecodeTable reproduce, and the benchmark's
// straightforward encoder uses them; they are not on the encode or decode
// path.

// The lowest-numbered node of smallest count, then the same among the rest;
// kNoNode where there is none.
void findTwoSmallest(const int32_t *nodeCounts, int32_t nodeCount, int32_t *first, int32_t *second);

// Writes symbol's code, root first, a bit at a time. False when the bit
// writer could not append, or the symbol has no path to the root.
bool writeCode(int32_t symbol, int32_t buildResult, ByteBuffer *buffer);

// Walks from the root, one bit per level, to a leaf; returns its symbol.
int32_t decodeSymbol(int32_t buildResult, const uint8_t *block, int32_t blockLength,
                     int32_t *readPosition);

#endif
