// Reference operations of the dictionary stage: the ring, the match search
// along hash chains, and the writing and reading of single tokens, one step
// at a time. They are kept and tested as the definition that the fast
// stages reproduce byte for byte, and the benchmark's straightforward
// encoder is built from them; they are not on the encode or decode path:
// neither the library's encoder (dictionary_encoder.cpp) nor its decoder
// (dictionary_decoder.cpp) calls them.
//
// Stream position p always lives in slot p mod slotCount. After p bytes have
// been coded (encoder) or produced (decoder):
//   current = p mod slotCount
//   start   = max(0, p - historySize) mod slotCount   (window: min(p, 4096) bytes)
//   end     = min(p + 18, n) mod slotCount             (encoder only; n = input length)
// A match offset counts from start: offset 0 is the oldest byte in the window.
//
// The tokens are those of format.h.
#ifndef VANDREL_SLIDING_WINDOW_H
#define VANDREL_SLIDING_WINDOW_H

#include <cstdint>

#include "byte_buffer.h"

struct SlidingWindow {
    int32_t *slots;         // slotCount byte values, zero-extended
    int32_t historySize;    // 4096
    int32_t lookaheadSize;  // 18; recorded, not read
    int32_t slotCount;      // historySize + lookaheadSize
    int32_t start;          // slot of the oldest byte in the window
    int32_t current;        // slot of the next byte to code or produce
    int32_t end;            // encoder: slot just past the lookahead
};

// One node per ring slot; a chain runs from its head (oldest) along newer.
struct ChainNode {
    int32_t older;   // -1 if none
    int32_t newer;   // -1 if none
    uint16_t hash;   // the chain's hash while the node is its head, else 0
    uint8_t isHead;
};

constexpr ChainNode kResetNode = {-1, -1, 0, 0};

int32_t powerOfTwo(int32_t exponent);

// Allocates zeroed slots (releasing any the record held) and sets every
// field; the record must be all zeros before its first call. False when the
// slots cannot be allocated.
bool windowInit(SlidingWindow *window, int32_t historySize, int32_t lookaheadSize);
void windowRelease(SlidingWindow *window);

inline int32_t windowNext(int32_t index, int32_t slotCount)
{
    return index + 1 == slotCount ? 0 : index + 1;
}

// Steps forward from b to a.
inline int32_t windowDistance(int32_t a, int32_t b, int32_t slotCount)
{
    const int32_t d = a - b;
    return d < 0 ? d + slotCount : d;
}

void windowAppend(SlidingWindow *window, int32_t value);  // encoder: fill the lookahead
void windowAdvance(SlidingWindow *window);                // encoder: code one byte
void windowPush(SlidingWindow *window, int32_t value);    // decoder: produce one byte

// The chain key of three consecutive bytes, 0..0x7FF7.
uint16_t hashTriple(int32_t a, int32_t b, int32_t c);

// How many bytes from candidate equal those from current, up to the filled
// lookahead.
int32_t matchLength(const SlidingWindow *window, int32_t candidate);

// Longest match along the chain starting at firstCandidate (its oldest
// node); among equally long candidates the oldest wins. With no candidate
// at all: bestLength -1 and bestOffset slotCount - 1.
void findLongestMatch(const SlidingWindow *window, const ChainNode *chainNodes,
                      int32_t firstCandidate, int32_t *bestOffset, int32_t *bestLength);

bool writeLiteralToken(int32_t byte, ByteBuffer *stream);
bool writeMatchToken(int32_t offset, int32_t length, ByteBuffer *stream);

struct Token {
    bool isMatch;
    int32_t literal;  // literal tokens
    int32_t offset;   // match tokens
    int32_t length;   // match tokens, 3..18
};

// Reads one token through the bit reader; a read past the block sets
// bitReadPastEnd.
Token readToken(const uint8_t *block, int32_t blockLength, int32_t *readPosition);

#endif
