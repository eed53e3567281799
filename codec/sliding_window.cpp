/*
 * Keeps a ring of int32 slots, with start..current as the history and current..end as the
 * lookahead. It searches the history for the longest run that matches the lookahead, and writes
 * and reads the dictionary stage's flagged literal and match tokens. windowInit comes first;
 * windowAppend fills the lookahead, and windowAdvance or windowPush move current on, dropping the
 * oldest history slot once the history is full.
 */
#include "sliding_window.h"

#include <cstdlib>

#include "bit_stream.h"
#include "format.h"

int32_t powerOfTwo(int32_t exponent)
{
    int32_t value = 1;
    for (int32_t i = 0; i < exponent; i++)
        value *= 2;
    return value;
}

bool windowInit(SlidingWindow *window, int32_t historySize, int32_t lookaheadSize)
{
    // Frees any earlier slots, so slots must be null or an earlier allocation; when calloc fails,
    // slots stays null and the other fields are unchanged.
    windowRelease(window);
    const int32_t slotCount = historySize + lookaheadSize;
    window->slots = static_cast<int32_t *>(std::calloc(static_cast<size_t>(slotCount), sizeof(int32_t)));
    if (window->slots == nullptr)
        return false;
    window->historySize = historySize;
    window->lookaheadSize = lookaheadSize;
    window->slotCount = slotCount;
    window->start = 0;
    window->current = 0;
    window->end = 0;
    return true;
}

void windowRelease(SlidingWindow *window)
{
    std::free(window->slots);
    window->slots = nullptr;
}

void windowAppend(SlidingWindow *window, int32_t value)
{
    window->slots[window->end] = value;
    window->end = windowNext(window->end, window->slotCount);
}

void windowAdvance(SlidingWindow *window)
{
    // Measured before current moves: with historySize 4, start 0 and current 4, filled is 4, so
    // current becomes 5 and start becomes 1, keeping four history slots.
    const int32_t filled = windowDistance(window->current, window->start, window->slotCount);
    window->current = windowNext(window->current, window->slotCount);
    if (filled >= window->historySize)
        window->start = windowNext(window->start, window->slotCount);
}

void windowPush(SlidingWindow *window, int32_t value)
{
    window->slots[window->current] = value;
    window->current = windowNext(window->current, window->slotCount);
    // Unlike windowAdvance, the distance is taken after the step, so the test is strictly greater;
    // both keep the history at no more than historySize slots.
    if (windowDistance(window->current, window->start, window->slotCount) > window->historySize)
        window->start = windowNext(window->start, window->slotCount);
}

uint16_t hashTriple(int32_t a, int32_t b, int32_t c)
{
    return static_cast<uint16_t>(((a & 0xFF) << 7) | (((b >> 4) & 0x0F) << 4) | ((c >> 5) & 0x07));
}

int32_t matchLength(const SlidingWindow *window, int32_t candidate)
{
    // A match may run past current into the lookahead but never past end.
    const int32_t limit = windowDistance(window->end, window->current, window->slotCount);
    int32_t from = candidate;
    int32_t to = window->current;
    int32_t k = 0;
    while (k < limit && window->slots[from] == window->slots[to]) {
        k++;
        from = windowNext(from, window->slotCount);
        to = windowNext(to, window->slotCount);
    }
    return k;
}

void findLongestMatch(const SlidingWindow *window, const ChainNode *chainNodes,
                      int32_t firstCandidate, int32_t *bestOffset, int32_t *bestLength)
{
    *bestOffset = -1;
    *bestLength = -1;
    for (int32_t candidate = firstCandidate; candidate != -1; candidate = chainNodes[candidate].newer) {
        const int32_t k = matchLength(window, candidate);
        // Strictly greater, so among equal lengths the first candidate on the chain wins.
        if (k > *bestLength) {
            *bestLength = k;
            *bestOffset = candidate - window->start;
        }
    }
    // The offset counts from start around the ring; with no candidate it becomes slotCount - 1
    // while bestLength stays -1.
    if (*bestOffset < 0)
        *bestOffset += window->slotCount;
}

bool writeLiteralToken(int32_t byte, ByteBuffer *stream)
{
    return writeBits(0, 1, stream) && writeBits(byte, 8, stream);
}

bool writeMatchToken(int32_t offset, int32_t length, ByteBuffer *stream)
{
    // The length is stored less kMinMatch; readToken adds it back.
    return writeBits(1, 1, stream) && writeBits(offset, kOffsetWidth, stream) &&
           writeBits(length - kMinMatch, kLengthWidth, stream);
}

Token readToken(const uint8_t *block, int32_t blockLength, int32_t *readPosition)
{
    Token token = {false, 0, 0, 0};
    token.isMatch = readBit(block, blockLength, readPosition) == 1;
    if (token.isMatch) {
        token.offset = readBits(block, blockLength, readPosition, kOffsetWidth);
        token.length = readBits(block, blockLength, readPosition, kLengthWidth) + kMinMatch;
    } else {
        token.literal = readBits(block, blockLength, readPosition, 8);
    }
    return token;
}
