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
// bytes; a bucket lists its positions oldest first (from its head along
// matchNewer to its tail). The oldest position of the window is
// always the head of its bucket, so a position leaves its bucket in O(1)
// as the window moves past it; its bucket is computed again from the
// input, which the encoder keeps whole.
//
// Why the index gives the containers of the reference chain walk. The
// reference operations walk a chain of candidates keyed by hashTriple, oldest first,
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
//    byte at L equals p's, so near the input's end that byte is compared
//    first; elsewhere every candidate is measured whole, without branches
//    on its bytes, and kept only when strictly longer, which is the same
//    choice;
//  - the ring's slots equal the input bytes at the same positions, so the
//    comparison runs on the flat input.
// While limit < 3 the reference step is a literal whatever its chain holds
// (its hash may read stale ring slots there), and so it is here without a
// search; positions with fewer than three bytes left never enter a bucket,
// since no step with limit >= 3 could find them (they lie at or past p).
// The reference operations (sliding_window.h: the ring, hashTriple and
// findLongestMatch; the chain tables that walk them live in the
// benchmark's straightforward encoder) therefore have no part in this
// encoder; they remain the definition that the tests and digests pin down.
#include "dictionary_encoder.h"

#include <cassert>
#include <cstring>

#include "bit_stream.h"
#include "format.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;
#else
constexpr bool kLittleEndian = false;
#endif

// The match index. The slot of a position is the position modulo the
// window size; every position in the index lies among the kHistorySize
// positions before the one being coded, so its slot names it
// (positionOfSlot). matchEnds[b] holds the slots of the oldest (head) and
// the newest (tail) position of bucket b side by side, so that entering a
// position touches one small entry of a table that stays in the nearer
// caches; head is kNoSlot while the bucket is empty, and tail is then
// stale. matchNewer at a slot holds the slot of the next newer position of
// the same bucket, or kNoSlot, so a walk follows slots without converting
// them, and leaving copies the link into head as it is. Slot kHistorySize of
// matchNewer takes the one write that a bucket's first position makes to
// "the newest position's link", so entering a position needs no branch on
// the link.
constexpr int32_t kSpareSlot = kHistorySize;
struct BucketEnds {
    uint16_t head;
    uint16_t tail;
};
constexpr uint16_t kNoSlot = 0xFFFF;
static BucketEnds matchEnds[kMatchBucketCount];
static uint16_t matchNewer[kHistorySize + 1];

static_assert((kHistorySize & (kHistorySize - 1)) == 0, "slots are positions modulo the window");
static_assert(kHistorySize < kNoSlot, "a slot and kNoSlot fit 16 bits");

// The position in slot, one of the kHistorySize positions before coded.
static int32_t positionOfSlot(uint32_t slot, int32_t coded)
{
    return coded - 1 - ((coded - 1 - static_cast<int32_t>(slot)) & (kHistorySize - 1));
}

// The bucket of the three bytes at position, which lie in the input. The
// shift drops the fourth byte of a four-byte load; at the input's last
// three bytes the same value comes from single bytes.
static uint32_t bucketOfTriple(uint32_t triple)
{
    return ((triple << 8) * 2654435761u) >> (32 - kMatchBucketBits);
}

static uint32_t bucketAt(const uint8_t *input, int32_t position)
{
    return bucketOfTriple(uint32_t{input[position]} | (uint32_t{input[position + 1]} << 8) |
                          (uint32_t{input[position + 2]} << 16));
}

// The same where four bytes from position lie in the input.
static uint32_t bucketAtWord(const uint8_t *input, int32_t position)
{
    if (!kLittleEndian)
        return bucketAt(input, position);
    uint32_t word;
    std::memcpy(&word, input + position, sizeof word);
    return bucketOfTriple(word);
}

static int32_t slotOf(int32_t position) { return position & (kHistorySize - 1); }

// Appends position, whose three bytes lie in the input, to its bucket
// (bucketAt of the position).
static void enterIndex(uint32_t bucket, int32_t position)
{
    const int32_t slot = slotOf(position);
    const BucketEnds ends = matchEnds[bucket];
    const bool empty = ends.head == kNoSlot;
    matchNewer[slot] = kNoSlot;
    matchNewer[empty ? kSpareSlot : ends.tail] = static_cast<uint16_t>(slot);
    matchEnds[bucket].head = empty ? static_cast<uint16_t>(slot) : ends.head;
    matchEnds[bucket].tail = static_cast<uint16_t>(slot);
}

// Takes position, the oldest of the window and so the head of its bucket,
// out of its bucket.
static void leaveIndex(const uint8_t *input, int32_t position)
{
    const int32_t slot = slotOf(position);
    // A position that leaves lies at least kHistorySize before one still
    // to code, so its four bytes lie in the input; its bucket is
    // recomputed rather than stored.
    const uint32_t bucket = bucketAtWord(input, position);
    assert(matchEnds[bucket].head == slot);
    matchEnds[bucket].head = matchNewer[slot];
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
    if (kLittleEndian) {
        for (; k + 8 <= limit; k += 8) {
            const uint64_t difference = load64(candidate + k) ^ load64(current + k);
            if (difference != 0)
                return k + __builtin_ctzll(difference) / 8;
        }
    }
    while (k < limit && candidate[k] == current[k])
        k++;
    return k;
}

// Equal bytes at the start of two words in memory order: 0 to 8.
static int32_t equalBytes(uint64_t difference)
{
    return difference != 0 ? __builtin_ctzll(difference) / 8 : 8;
}

// The same for limit 18 where 24 bytes from current lie in the input (and
// so from every earlier candidate): three words compared at once, so that
// no branch depends on where the bytes first differ.
static int32_t fullMatchLengthAt(const uint8_t *candidate, const uint8_t *current)
{
    static_assert(kLookaheadSize > 16 && kLookaheadSize <= 24, "three words cover the lookahead");
    const int32_t first = equalBytes(load64(candidate) ^ load64(current));
    const int32_t second = equalBytes(load64(candidate + 8) ^ load64(current + 8));
    const int32_t third = equalBytes(load64(candidate + 16) ^ load64(current + 16));
    const int32_t throughSecond = second == 8 ? 8 + third : second;
    const int32_t k = first == 8 ? 8 + throughSecond : first;
    return k < kLookaheadSize ? k : kLookaheadSize;
}

// The oldest of the longest matches of 3 bytes or more for position; a
// length below 3 when there is none. bucket is bucketAt of the position
// wherever its three bytes lie in the input.
static void findMatch(const uint8_t *input, int32_t inputLength, int32_t position, uint32_t bucket,
                      int32_t *matchPosition, int32_t *matchLength)
{
    const int32_t limit = inputLength - position < kLookaheadSize ? inputLength - position : kLookaheadSize;
    int32_t bestLength = kMinMatch - 1;
    int32_t bestPosition = -1;
    if (limit < kMinMatch) {
        *matchPosition = bestPosition;
        *matchLength = bestLength;
        return;
    }
    const uint8_t *current = input + position;
    // The walk follows slots; each names one position of the window.
    uint32_t slot = matchEnds[bucket].head;
    if (kLittleEndian && inputLength - position >= 24) {
        // The best changes without a branch; the walk stops at the first
        // candidate of the longest possible length.
        // positionOfSlot with its terms that depend on position alone taken
        // out of the loop: slot s names windowBase + ((s + toOffset) modulo
        // the window size), windowBase being the oldest position that the
        // window can hold; pointer-wide, so it indexes the input as it is.
        const intptr_t windowBase = position - kHistorySize;
        const uintptr_t toOffset = static_cast<uintptr_t>(kHistorySize - slotOf(position));
        for (; slot != kNoSlot; slot = matchNewer[slot]) {
            const intptr_t candidate = windowBase + static_cast<intptr_t>((slot + toOffset) & (kHistorySize - 1));
            const int32_t k = fullMatchLengthAt(input + candidate, current);
            const bool longer = k > bestLength;
            bestLength = longer ? k : bestLength;
            bestPosition = longer ? static_cast<int32_t>(candidate) : bestPosition;
            if (bestLength == kLookaheadSize)
                break;
        }
    } else {
        for (; slot != kNoSlot; slot = matchNewer[slot]) {
            const int32_t candidate = positionOfSlot(slot, position);
            if (input[candidate + bestLength] != current[bestLength])
                continue;
            const int32_t k = matchLengthAt(input + candidate, current, limit);
            if (k > bestLength) {
                bestLength = k;
                bestPosition = candidate;
                if (k == limit)
                    break;
            }
        }
    }
    *matchPosition = bestPosition;
    *matchLength = bestLength;
}

// Runs the dictionary stage over input into stream, whose block
// has room for the whole stream (at most 9 bits for each input byte).
static void writeTokens(const uint8_t *input, int32_t inputLength, ByteBuffer *stream)
{
    std::memset(matchEnds, 0xFF, sizeof matchEnds);  // every bucket empty
    BitSink sink;
    startSink(&sink, stream);
    // Positions up to lastIndexed have their three bytes in the input, and
    // up to lastWord their four.
    const int32_t lastIndexed = inputLength - kMinMatch;
    const int32_t lastWord = inputLength - 4;
    for (int32_t position = 0; position < inputLength;) {
        // A position whose bucket is empty has no candidate, so its token
        // is a literal: once the window is full, such positions in a row
        // are coded and indexed here with the few steps that they need.
        if (position >= kHistorySize) {
            for (; position <= lastWord; position++) {
                const uint32_t bucket = bucketAtWord(input, position);
                if (matchEnds[bucket].head != kNoSlot)
                    break;
                sinkBits(&sink, input[position], kLiteralTokenBits);
                leaveIndex(input, position - kHistorySize);
                enterIndex(bucket, position);
            }
            // Never true, as the loop stops before the input's last three
            // bytes; GCC lays the loop out faster (about 6% on the whole
            // encode) with this exit than without it.
            if (position >= inputLength)
                break;
        }
        const uint32_t bucket = position <= lastWord      ? bucketAtWord(input, position)
                                : position <= lastIndexed ? bucketAt(input, position)
                                                          : 0;
        int32_t matchPosition, matchLength;
        findMatch(input, inputLength, position, bucket, &matchPosition, &matchLength);
        // The token is chosen without a branch, which the data would make
        // unpredictable: a match token where the length reaches 3, else a
        // literal token of the byte at position.
        const bool isMatch = matchLength >= kMinMatch;
        // Offsets count from the oldest byte of the window.
        const int32_t windowStart = position > kHistorySize ? position - kHistorySize : 0;
        const uint32_t matchToken = (1u << (kMatchTokenBits - 1)) |
                                    (static_cast<uint32_t>(matchPosition - windowStart) << kLengthWidth) |
                                    (static_cast<uint32_t>(matchLength - kMinMatch) & ((1u << kLengthWidth) - 1));
        sinkBits(&sink, isMatch ? matchToken : input[position], isMatch ? kMatchTokenBits : kLiteralTokenBits);
        const int32_t covered = isMatch ? matchLength : 1;
        // Each covered position q enters the index right after q - 4096,
        // whose slot of matchNewer it takes, has left it; so before the
        // next search the index holds exactly the next step's window.
        // Appends and removals of the oldest commute within a bucket, so
        // this order gives the same buckets as all removals first.
        const int32_t next = position + covered;
        if (position >= kHistorySize)
            leaveIndex(input, position - kHistorySize);
        if (position <= lastIndexed)
            enterIndex(bucket, position);
        position++;
        if (position >= kHistorySize && next <= lastWord + 1) {
            // Every covered position has the whole window behind it and
            // four bytes ahead: the same steps without their tests.
            for (; position < next; position++) {
                leaveIndex(input, position - kHistorySize);
                enterIndex(bucketAtWord(input, position), position);
            }
        }
        for (; position < next; position++) {
            if (position >= kHistorySize)
                leaveIndex(input, position - kHistorySize);
            if (position <= lastWord)
                enterIndex(bucketAtWord(input, position), position);
            else if (position <= lastIndexed)
                enterIndex(bucketAt(input, position), position);
        }
    }
    finishSink(&sink, stream);
}

int64_t tokenStreamBound(int32_t inputLength)
{
    // A token takes at most kLiteralTokenBits bits per byte that it covers
    // (a match covers 3 bytes or more in 17 bits).
    return (int64_t{inputLength} * kLiteralTokenBits + 7) / 8 + kSinkSlack;
}

bool encodeTokens(const uint8_t *input, int32_t inputLength, ByteBuffer *stream)
{
    assert(stream->capacity - stream->length >= tokenStreamBound(inputLength));
    resetBitState();
    writeTokens(input, inputLength, stream);
    return flushBits(stream);
}
