#include "straightforward_encoder.h"

#include <cassert>
#include <cstring>

#include "bit_stream.h"
#include "byte_buffer.h"
#include "container.h"
#include "format.h"
#include "prefix_section.h"
#include "prefix_tree.h"
#include "reference_codec.h"
#include "sliding_window.h"

// One chain head per key that hashTriple can return, 0 .. 0x7FF7
// (sliding_window.h; hashTriple(0xFF, 0xFF, 0xFF) is the largest). hashAt
// asserts the bound.
constexpr int32_t kChainHeadCount = 0x7FF7 + 1;

// Every position of the history sits in the chain of the hash that its own
// three slots gave when it entered, oldest (head) to newest (tail).
static int32_t chainHeads[kChainHeadCount];
static ChainNode chainNodes[kSlotCount];

static uint16_t hashAt(const SlidingWindow *window, int32_t slot)
{
    const int32_t second = windowNext(slot, window->slotCount);
    const int32_t third = windowNext(second, window->slotCount);
    const uint16_t hash =
        hashTriple(window->slots[slot] & 0xFF, window->slots[second] & 0xFF, window->slots[third] & 0xFF);
    assert(hash < kChainHeadCount);
    return hash;
}

// Takes the node of slot out of its chain and resets it.
static void unlinkNode(int32_t slot)
{
    ChainNode *node = &chainNodes[slot];
    if (node->isHead && chainHeads[node->hash] == slot) {
        if (node->newer != -1) {
            ChainNode *heir = &chainNodes[node->newer];
            heir->older = -1;
            heir->hash = node->hash;
            heir->isHead = 1;
            chainHeads[node->hash] = node->newer;
        } else {
            chainHeads[node->hash] = -1;
        }
    } else if (node->older != -1 && node->newer == -1) {
        chainNodes[node->older].newer = -1;
    } else if (node->older != -1 && node->newer != -1) {
        chainNodes[node->older].newer = node->newer;
        chainNodes[node->newer].older = node->older;
    } else {
        return;  // in no chain
    }
    *node = kResetNode;
}

// Puts the position of slot at the tail of the chain of its hash.
static void insertNode(const SlidingWindow *window, int32_t slot)
{
    const uint16_t hash = hashAt(window, slot);
    if (chainHeads[hash] == -1) {
        chainHeads[hash] = slot;
        chainNodes[slot].hash = hash;
        chainNodes[slot].isHead = 1;
        return;
    }
    int32_t tail = chainHeads[hash];
    while (chainNodes[tail].newer != -1)
        tail = chainNodes[tail].newer;
    chainNodes[tail].newer = slot;
    chainNodes[slot].older = tail;
}

// The token stream of input into stream.
static bool writeTokens(SlidingWindow *window, const uint8_t *input, int32_t inputLength, ByteBuffer *stream)
{
    int32_t consumed = 0;
    while (consumed < inputLength && consumed < window->lookaheadSize)
        windowAppend(window, input[consumed++]);
    int32_t insertPosition = 0;
    while (window->current != window->end) {
        const uint16_t hash = hashAt(window, window->current);
        int32_t bestOffset = 0;
        int32_t bestLength = 0;
        if (chainHeads[hash] != -1)
            findLongestMatch(window, chainNodes, chainHeads[hash], &bestOffset, &bestLength);
        int32_t covered = 1;
        if (bestLength >= kMinMatch) {
            if (!writeMatchToken(bestOffset, bestLength, stream))
                return false;
            covered = bestLength;
        } else if (!writeLiteralToken(window->slots[window->current], stream)) {
            return false;
        }
        for (int32_t i = 0; i < covered; i++) {
            if (consumed < inputLength)
                windowAppend(window, input[consumed++]);
            windowAdvance(window);
        }
        // Every slot outside the history is visited (18 once the history is
        // full, up to 4113 while it fills): the positions that left the
        // window in this step leave their chains before any of their slots'
        // new positions can enter one; every other node there is reset.
        for (int32_t slot = window->current; slot != window->start; slot = windowNext(slot, window->slotCount))
            unlinkNode(slot);
        for (int32_t i = 0; i < covered; i++) {
            insertNode(window, insertPosition);
            insertPosition = windowNext(insertPosition, window->slotCount);
        }
    }
    return flushBits(stream);
}

// The prefix-coded section of block: its length, the count table, then
// each byte's code written bit by bit from the tree.
static bool writeSection(const uint8_t *block, int32_t blockLength, ByteBuffer *output)
{
    int32_t nodeCounts[kTreeEntries] = {};
    for (int32_t i = 0; i < blockLength; i++)
        nodeCounts[block[i]]++;
    if (!appendBigEndian32(blockLength, output))
        return false;
    resetBitState();
    if (!writeCountTable(nodeCounts, kSymbolCount, output))
        return false;
    const int32_t buildResult = buildTreeByFindTwoSmallest(nodeCounts);
    for (int32_t i = 0; i < blockLength; i++) {
        if (!writeCode(block[i], buildResult, output))
            return false;
    }
    return flushBits(output);
}

bool straightforwardEncode(const uint8_t *input, int32_t inputLength, std::vector<uint8_t> *container)
{
    for (ChainNode &node : chainNodes)
        node = kResetNode;
    std::memset(chainHeads, 0xFF, sizeof chainHeads);
    SlidingWindow window;
    std::memset(&window, 0, sizeof window);
    ByteBuffer stream{nullptr, 0, 0};
    ByteBuffer containerBlock{nullptr, 0, 0};  // the header, then the section
    const ContainerHeader header = {inputLength, kOffsetWidth, kLengthWidth};
    bool sound = windowInit(&window, powerOfTwo(kOffsetWidth), powerOfTwo(kLengthWidth) + 2) &&
                 allocateBuffer(&stream, inputLength) && allocateBuffer(&containerBlock, kHeaderSize + inputLength) &&
                 writeContainerHeader(&header, &containerBlock);
    if (sound) {
        resetBitState();
        sound = writeTokens(&window, input, inputLength, &stream) &&
                writeSection(stream.data, stream.length, &containerBlock);
    }
    if (sound)
        container->assign(containerBlock.data, containerBlock.data + containerBlock.length);
    windowRelease(&window);
    resetBuffer(&stream);
    resetBuffer(&containerBlock);
    return sound;
}
