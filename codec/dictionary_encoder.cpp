// Greedy longest-match encoder over a 4096-byte window with an 18-byte
// lookahead.
//
// Chains: every position of the history (slots start .. current - 1) sits in
// the chain of the hash that its own three slots gave when it entered, the
// chain ordered oldest (head) to newest (tail). The position at current and
// the rest of the lookahead are in no chain, so a position is never its own
// candidate. Each step writes one token, advances the window over the bytes
// it covers, drops the positions that left the window from their chains,
// and only then enters the covered positions, in coding order.
#include "dictionary_encoder.h"

#include <cstdlib>
#include <cstring>

#include "bit_stream.h"
#include "prefix_section.h"

ByteBuffer containerBuffer;
ByteBuffer dictionaryStream;
ByteBuffer codedSection;
int32_t chainHeads[kChainHeadCount];
ChainNode chainNodes[kSlotCount];

static uint16_t hashAt(const SlidingWindow *window, int32_t slot)
{
    const int32_t second = windowNext(slot, window->slotCount);
    const int32_t third = windowNext(second, window->slotCount);
    return hashTriple(window->slots[slot] & 0xFF, window->slots[second] & 0xFF,
                      window->slots[third] & 0xFF);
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

static void releaseAll(SlidingWindow *window)
{
    if (window != nullptr)
        windowRelease(window);
    resetBuffer(&containerBuffer);
    resetBuffer(&dictionaryStream);
    resetBuffer(&codedSection);
}

// Runs the dictionary stage over input into dictionaryStream.
static bool writeTokens(SlidingWindow *window, const uint8_t *input, int32_t inputLength)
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
            if (!writeMatchToken(bestOffset, bestLength, &dictionaryStream))
                return false;
            covered = bestLength;
        } else if (!writeLiteralToken(window->slots[window->current], &dictionaryStream)) {
            return false;
        }

        const int32_t oldStart = window->start;
        for (int32_t i = 0; i < covered; i++) {
            if (consumed < inputLength)
                windowAppend(window, input[consumed++]);
            windowAdvance(window);
        }
        // The positions that left the window in this step leave their chains
        // before any of their slots' new positions can enter one.
        for (int32_t slot = oldStart; slot != window->start; slot = windowNext(slot, window->slotCount))
            unlinkNode(slot);
        for (int32_t i = 0; i < covered; i++) {
            insertNode(window, insertPosition);
            insertPosition = windowNext(insertPosition, window->slotCount);
        }
    }
    return true;
}

bool compressBuffer(const uint8_t *input, int32_t inputLength)
{
    if (input == nullptr || inputLength < 0)
        return false;
    if (!allocateBuffer(&containerBuffer, kHeaderSize))
        return false;
    resetBuffer(&dictionaryStream);
    if (!allocateBuffer(&dictionaryStream, inputLength)) {
        releaseAll(nullptr);
        return false;
    }
    resetBuffer(&codedSection);
    if (!allocateBuffer(&codedSection, inputLength)) {
        releaseAll(nullptr);
        return false;
    }
    for (ChainNode &node : chainNodes)
        node = kResetNode;
    std::memset(chainHeads, 0xFF, sizeof chainHeads);  // every entry -1

    SlidingWindow window;
    std::memset(&window, 0, sizeof window);
    if (!windowInit(&window, powerOfTwo(kOffsetWidth), powerOfTwo(kLengthWidth) + 2)) {
        releaseAll(&window);
        return false;
    }
    // The header's appends cannot fail: the block holds exactly 12 bytes.
    appendBigEndian32(inputLength, &containerBuffer);
    appendBigEndian32(kOffsetWidth, &containerBuffer);
    appendBigEndian32(kLengthWidth, &containerBuffer);
    resetBitState();

    const bool tokensWritten = writeTokens(&window, input, inputLength);
    windowRelease(&window);
    if (!tokensWritten || !flushBits(&dictionaryStream) ||
        !prefixEncode(&codedSection, dictionaryStream.data, dictionaryStream.length) ||
        codedSection.length > INT32_MAX - kHeaderSize) {
        releaseAll(&window);
        return false;
    }

    const int32_t containerLength = kHeaderSize + codedSection.length;
    auto *grown = static_cast<uint8_t *>(std::realloc(containerBuffer.data, static_cast<size_t>(containerLength)));
    if (grown == nullptr) {
        releaseAll(&window);
        return false;
    }
    std::memcpy(grown + kHeaderSize, codedSection.data, static_cast<size_t>(codedSection.length));
    containerBuffer.data = grown;
    containerBuffer.capacity = containerLength;
    containerBuffer.length = containerLength;
    resetBuffer(&dictionaryStream);
    resetBuffer(&codedSection);
    return true;
}
