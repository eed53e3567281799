// Greedy longest-match encoder over a 4096-byte window with an 18-byte
// lookahead.
//
// At each step the encoder codes position p (0-based in the input of n
// bytes). The window holds the positions max(0, p - 4096) .. p - 1; the
// lookahead holds p .. min(p + 18, n) - 1, so a match is at most
// limit = min(18, n - p) bytes long. The step writes a match token for the
// longest match of at least 3 bytes that starts in the window, the oldest
// of equally long ones, and a literal token otherwise; it then moves on by
// the bytes it covers.
//
// The match index. Every position q of the window whose three bytes
// q .. q + 2 lie in the input sits in the bucket of the hash of those three
// bytes; a bucket lists its positions oldest first (matchHeads to
// matchTails along matchNewer). The oldest position of the window is
// always the head of its bucket, so a position leaves its bucket in O(1)
// as the window moves past it.
//
// Why the index gives the containers of the design's chain walk. The
// design walks a chain of candidates keyed by hashTriple, oldest first,
// measuring each with matchLength on the ring and keeping a candidate only
// when it is strictly longer than the best so far; a match token needs 3
// bytes or more. While limit >= 3 the three bytes of p and of every
// candidate are real input bytes (the ring holds position r in slot
// r mod 4114, and every slot that a search compares holds a position of
// the window or the lookahead), so:
//  - a candidate of 3 bytes or more has p's three bytes, hence p's
//    hashTriple chain and p's bucket here; a candidate whose three bytes
//    differ matches at most 2 bytes and can never be the result of a match
//    token, so visiting only p's bucket (a superset of the former, in the
//    same oldest-first order) yields the same oldest longest candidate;
//  - once a candidate reaches limit, later ones can only tie and lose;
//  - a candidate can only be strictly longer than the best length L if its
//    byte at L equals p's, so that byte is compared first;
//  - the ring's slots equal the input bytes at the same positions, so the
//    comparison runs on the flat input.
// While limit < 3 the design's step is a literal whatever its chain holds
// (its hash may read stale ring slots there), and so it is here without a
// search; positions with fewer than three bytes left never enter a bucket,
// since no step with limit >= 3 could find them (they lie at or past p).
// The design's ring, chainHeads and chainNodes, hashTriple and
// findLongestMatch therefore have no part in this encoder; they stay in
// sliding_window.cpp as the reference that the digest tests pin down.
#include "dictionary_encoder.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "bit_stream.h"
#include "prefix_section.h"

ByteBuffer containerBuffer;
ByteBuffer dictionaryStream;
ByteBuffer codedSection;
int32_t matchHeads[kMatchBucketCount];
int32_t matchTails[kMatchBucketCount];
int32_t matchNewer[kHistorySize];

static_assert((kHistorySize & (kHistorySize - 1)) == 0, "matchNewer is indexed modulo the window");

static uint32_t bucketAt(const uint8_t *input, int32_t position)
{
    const uint32_t triple = uint32_t{input[position]} | (uint32_t{input[position + 1]} << 8) |
                            (uint32_t{input[position + 2]} << 16);
    return (triple * 2654435761u) >> (32 - kMatchBucketBits);
}

static int32_t *newerOf(int32_t position) { return &matchNewer[position & (kHistorySize - 1)]; }

// Appends position, whose three bytes lie in the input, to its bucket.
static void enterIndex(const uint8_t *input, int32_t position)
{
    const uint32_t bucket = bucketAt(input, position);
    *newerOf(position) = -1;
    if (matchHeads[bucket] == -1)
        matchHeads[bucket] = position;
    else
        *newerOf(matchTails[bucket]) = position;
    matchTails[bucket] = position;
}

// Takes position, the oldest of the window, out of its bucket.
static void leaveIndex(const uint8_t *input, int32_t position)
{
    const uint32_t bucket = bucketAt(input, position);
    assert(matchHeads[bucket] == position);
    matchHeads[bucket] = *newerOf(position);
    if (matchHeads[bucket] == -1)
        matchTails[bucket] = -1;
}

static uint64_t load64(const uint8_t *bytes)
{
    uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// How many of the limit bytes from candidate equal those from current.
static int32_t matchLengthAt(const uint8_t *candidate, const uint8_t *current, int32_t limit)
{
    int32_t k = 0;
    for (; k + 8 <= limit; k += 8) {
        const uint64_t difference = load64(candidate + k) ^ load64(current + k);
        if (difference != 0) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return k + __builtin_ctzll(difference) / 8;
#else
            break;
#endif
        }
    }
    while (k < limit && candidate[k] == current[k])
        k++;
    return k;
}

// The oldest of the longest matches of 3 bytes or more for position; a
// length below 3 when there is none.
static void findMatch(const uint8_t *input, int32_t inputLength, int32_t position,
                      int32_t *matchPosition, int32_t *matchLength)
{
    const int32_t limit = inputLength - position < kLookaheadSize ? inputLength - position : kLookaheadSize;
    int32_t bestLength = kMinMatch - 1;
    *matchPosition = -1;
    if (limit < kMinMatch) {
        *matchLength = bestLength;
        return;
    }
    const uint8_t *current = input + position;
    for (int32_t candidate = matchHeads[bucketAt(input, position)]; candidate != -1;
         candidate = *newerOf(candidate)) {
        if (input[candidate + bestLength] != current[bestLength])
            continue;
        const int32_t k = matchLengthAt(input + candidate, current, limit);
        if (k > bestLength) {
            bestLength = k;
            *matchPosition = candidate;
            if (k == limit)
                break;
        }
    }
    *matchLength = bestLength;
}

static void releaseAll()
{
    resetBuffer(&containerBuffer);
    resetBuffer(&dictionaryStream);
    resetBuffer(&codedSection);
}

// Runs the dictionary stage over input into dictionaryStream.
static bool writeTokens(const uint8_t *input, int32_t inputLength)
{
    std::memset(matchHeads, 0xFF, sizeof matchHeads);  // every bucket empty
    std::memset(matchTails, 0xFF, sizeof matchTails);
    BitPacker packer;
    startPacking(&packer, &dictionaryStream);
    int32_t windowStart = 0;
    for (int32_t position = 0; position < inputLength;) {
        int32_t matchPosition, matchLength;
        findMatch(input, inputLength, position, &matchPosition, &matchLength);
        int32_t covered = 1;
        if (matchLength >= kMinMatch) {
            // Offsets count from the oldest byte of the window.
            packBits(&packer, (1u << (kOffsetWidth + kLengthWidth)) |
                                  (static_cast<uint32_t>(matchPosition - windowStart) << kLengthWidth) |
                                  static_cast<uint32_t>(matchLength - kMinMatch),
                     1 + kOffsetWidth + kLengthWidth);
            covered = matchLength;
        } else {
            packBits(&packer, input[position], 9);
        }
        const int32_t next = position + covered;
        // The positions that left the window leave the index before the
        // covered ones enter it (they share slots of matchNewer).
        const int32_t nextWindowStart = next > kHistorySize ? next - kHistorySize : 0;
        for (; windowStart < nextWindowStart; windowStart++)
            leaveIndex(input, windowStart);
        for (; position < next; position++) {
            if (position <= inputLength - kMinMatch)
                enterIndex(input, position);
        }
    }
    return finishPacking(&packer);
}

bool compressBuffer(const uint8_t *input, int32_t inputLength)
{
    if (input == nullptr || inputLength < 0)
        return false;
    if (!allocateBuffer(&containerBuffer, kHeaderSize))
        return false;
    // The token stream takes at most 9 bits per input byte (a match covers
    // 3 bytes or more in 17 bits), so it is sized once and never grows.
    const int64_t streamBound = (int64_t{inputLength} * 9 + 7) / 8;
    resetBuffer(&dictionaryStream);
    if (streamBound > INT32_MAX || !allocateBuffer(&dictionaryStream, static_cast<int32_t>(streamBound))) {
        releaseAll();
        return false;
    }
    // The section is sized by prefixEncode once its length is known.
    resetBuffer(&codedSection);
    if (!allocateBuffer(&codedSection, 0)) {
        releaseAll();
        return false;
    }
    // The header's appends cannot fail: the block holds exactly 12 bytes.
    appendBigEndian32(inputLength, &containerBuffer);
    appendBigEndian32(kOffsetWidth, &containerBuffer);
    appendBigEndian32(kLengthWidth, &containerBuffer);
    resetBitState();

    if (!writeTokens(input, inputLength) || !flushBits(&dictionaryStream)) {
        releaseAll();
        return false;
    }
    const bool coded = prefixEncode(&codedSection, dictionaryStream.data, dictionaryStream.length);
    // The stream is not needed once it is coded; releasing it here keeps
    // the peak at the input, the stream and the section.
    resetBuffer(&dictionaryStream);
    if (!coded || codedSection.length > INT32_MAX - kHeaderSize) {
        releaseAll();
        return false;
    }

    const int32_t containerLength = kHeaderSize + codedSection.length;
    auto *grown = static_cast<uint8_t *>(std::realloc(containerBuffer.data, static_cast<size_t>(containerLength)));
    if (grown == nullptr) {
        releaseAll();
        return false;
    }
    std::memcpy(grown + kHeaderSize, codedSection.data, static_cast<size_t>(codedSection.length));
    containerBuffer.data = grown;
    containerBuffer.capacity = containerLength;
    containerBuffer.length = containerLength;
    resetBuffer(&codedSection);
    return true;
}
