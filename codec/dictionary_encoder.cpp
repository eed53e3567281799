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
//    first; elsewhere every candidate is measured up to the lookahead's
//    length and kept only when strictly longer, which is the same choice;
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
#include <cstddef>
#include <cstring>

#include "bit_stream.h"
#include "format.h"
#include "machine_word.h"

// The match index. The slot of a position is the low kOffsetWidth bits of
// its byte's address (slotOf): the positions of a window are kHistorySize
// consecutive bytes, so their slots differ, and a slot names one of them
// (a walk turns it into an offset from the window's oldest byte with a
// subtraction; no position is needed). matchEnds[b] holds the slots of the
// oldest (head) and the newest (tail) position of bucket b side by side,
// so that entering a position touches one small entry of a table that
// stays in the nearer caches; head is kNoSlot while the bucket is empty,
// and tail is then stale. matchNewer at a slot holds the slot of the next
// newer position of the same bucket, or kNoSlot, so a walk follows slots
// without converting them, and leaving copies the link into head as it
// is. Slot kHistorySize of matchNewer takes the one write that a bucket's
// first position makes to "the newest position's link", so entering a
// position needs no branch on the link.
constexpr int32_t kSpareSlot = kHistorySize;
struct BucketEnds {
    uint16_t head;
    uint16_t tail;
};
constexpr uint16_t kNoSlot = 0xFFFF;
static BucketEnds matchEnds[kMatchBucketCount];
static uint16_t matchNewer[kHistorySize + 1];

static_assert((kHistorySize & (kHistorySize - 1)) == 0 && kHistorySize == 1 << kOffsetWidth,
              "slots are addresses modulo the window, and offsets modulo the window are slots apart");
static_assert(kHistorySize < kNoSlot, "a slot and kNoSlot fit 16 bits");

static uint32_t slotOf(const uint8_t *byte)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(byte)) & (kHistorySize - 1);
}

// The offset from windowStart of the window's byte in slot.
static uint32_t offsetOfSlot(uint32_t slot, const uint8_t *windowStart)
{
    return (slot - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(windowStart))) & (kHistorySize - 1);
}

// The bucket of the three bytes from bytes, which lie in the input. The
// shift drops the fourth byte of a four-byte load; at the input's last
// three bytes the same value comes from single bytes.
static uint32_t bucketOfTriple(uint32_t triple)
{
    return ((triple << 8) * 2654435761u) >> (32 - kMatchBucketBits);
}

static uint32_t bucketAt(const uint8_t *bytes)
{
    return bucketOfTriple(uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16));
}

// The same where four bytes lie in the input.
static uint32_t bucketAtWord(const uint8_t *bytes)
{
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return bucketOfTriple(word);
}

// Appends the position of byte, whose three bytes lie in the input, to its
// bucket (bucketAt of the byte).
static void enterIndex(uint32_t bucket, const uint8_t *byte)
{
    const uint32_t slot = slotOf(byte);
    const BucketEnds ends = matchEnds[bucket];
    const bool empty = ends.head == kNoSlot;
    matchNewer[slot] = kNoSlot;
    matchNewer[empty ? kSpareSlot : ends.tail] = static_cast<uint16_t>(slot);
    matchEnds[bucket] = {empty ? static_cast<uint16_t>(slot) : ends.head, static_cast<uint16_t>(slot)};
}

// enterIndex where the bucket is empty: the position becomes its head and
// its tail.
static void enterEmptyBucket(uint32_t bucket, const uint8_t *byte)
{
    const auto slot = static_cast<uint16_t>(slotOf(byte));
    assert(matchEnds[bucket].head == kNoSlot);
    matchNewer[slot] = kNoSlot;
    matchEnds[bucket] = {slot, slot};
}

// Takes the position of byte, the oldest of the window and so the head of
// its bucket, out of its bucket.
static void leaveIndex(const uint8_t *byte)
{
    // A position that leaves lies at least kHistorySize before one still
    // to code, so its four bytes lie in the input; its bucket is
    // recomputed rather than stored.
    const uint32_t bucket = bucketAtWord(byte);
    assert(matchEnds[bucket].head == slotOf(byte));
    matchEnds[bucket].head = matchNewer[slotOf(byte)];
}

// How many of the limit bytes from candidate equal those from current.
static int32_t matchLengthAt(const uint8_t *candidate, const uint8_t *current, int32_t limit)
{
    int32_t k = 0;
    for (; k + kWordBytes <= limit; k += kWordBytes) {
        const MachineWord difference = loadWord(candidate + k) ^ loadWord(current + k);
        if (difference != 0)
            return k + countTrailingZeros(difference) / 8;
    }
    while (k < limit && candidate[k] == current[k])
        k++;
    return k;
}

// fullMatchLengthAt compares the first kMinMatch bytes, then the rest of
// the lookahead in kTailWords words: 4 of 4 bytes or 2 of 8 bytes.
constexpr int32_t kTailWords = (kLookaheadSize - kMinMatch + kWordBytes - 1) / kWordBytes;
constexpr int32_t kComparedBytes = kMinMatch + kTailWords * kWordBytes;
static_assert(kWordBytes >= kMinMatch, "the first word holds the first kMinMatch bytes");
static_assert(kComparedBytes >= kLookaheadSize && kComparedBytes - kWordBytes < kLookaheadSize,
              "the last word holds the lookahead's last byte");

// The words of the lookahead that fullMatchLengthAt compares: the first
// kMinMatch bytes (the higher bytes of head are zero), then kTailWords
// words from byte kMinMatch on. They are loaded once per search, so the
// walk needs no pointer to the lookahead.
constexpr MachineWord kHeadMask = (MachineWord{1} << (8 * kMinMatch)) - 1;
struct LookaheadWords {
    MachineWord head;
    MachineWord tail[kTailWords];
};

static LookaheadWords lookaheadWords(const uint8_t *current)
{
    LookaheadWords words;
    words.head = loadWord(current) & kHeadMask;
    for (int32_t i = 0; i < kTailWords; i++)
        words.tail[i] = loadWord(current + kMinMatch + i * kWordBytes);
    return words;
}

// matchLengthAt for limit kLookaheadSize, where
// kComparedBytes bytes from the lookahead lie in the input (and so from
// every earlier candidate). A candidate's first kMinMatch bytes are those
// of the lookahead but for a collision of the bucket's hash, so they are
// tested apart, a branch that seldom goes the other way; the words from
// byte kMinMatch on then stop at the first that differs, which for most
// candidates is the first of them (lengths 3 to kMinMatch + kWordBytes - 1).
static int32_t fullMatchLengthAt(const uint8_t *candidate, const LookaheadWords *lookahead)
{
    const MachineWord head = (loadWord(candidate) & kHeadMask) ^ lookahead->head;
    if (head != 0)
        return countTrailingZeros(head) / 8;
    for (int32_t i = 0; i < kTailWords; i++) {
        const MachineWord difference = loadWord(candidate + kMinMatch + i * kWordBytes) ^ lookahead->tail[i];
        if (difference != 0) {
            const int32_t k = kMinMatch + i * kWordBytes + countTrailingZeros(difference) / 8;
            return k < kLookaheadSize ? k : kLookaheadSize;
        }
    }
    return kLookaheadSize;
}

// A candidate's length above its offset's complement: of two scores the
// larger is the longer candidate or, of equal length, the older, so the
// walk keeps its best candidate in one value and takes it without a
// branch.
static uint32_t scoreOf(int32_t length, uint32_t offset)
{
    return (static_cast<uint32_t>(length) << kOffsetWidth) | (offset ^ (kHistorySize - 1));
}
static int32_t scoreLength(uint32_t score) { return static_cast<int32_t>(score >> kOffsetWidth); }
static uint32_t scoreOffset(uint32_t score) { return ~score & (kHistorySize - 1); }

// The score of the oldest of the longest matches of 3 bytes or more for
// the byte at current; a length below 3 when there is none. windowStart is
// the window's oldest byte (the input's first while the window fills), and
// end the input's end. bucket is bucketAt of current wherever its three
// bytes lie in the input.
static uint32_t findMatch(const uint8_t *current, const uint8_t *end, const uint8_t *windowStart, uint32_t bucket)
{
    const ptrdiff_t rest = end - current;
    uint32_t best = scoreOf(kMinMatch - 1, kHistorySize - 1);
    if (rest < kMinMatch)
        return best;
    // The walk follows slots; each names one byte of the window.
    uint32_t slot = matchEnds[bucket].head;
    if (rest >= kComparedBytes) {
        // The walk stops at the first candidate of the longest possible
        // length.
        const LookaheadWords lookahead = lookaheadWords(current);
        for (; slot != kNoSlot; slot = matchNewer[slot]) {
            const uint32_t offset = offsetOfSlot(slot, windowStart);
            const uint32_t score = scoreOf(fullMatchLengthAt(windowStart + offset, &lookahead), offset);
            best = score > best ? score : best;
            if (best >= scoreOf(kLookaheadSize, kHistorySize - 1))
                break;
        }
        return best;
    }
    const int32_t limit = rest < kLookaheadSize ? static_cast<int32_t>(rest) : kLookaheadSize;
    int32_t bestLength = kMinMatch - 1;
    for (; slot != kNoSlot; slot = matchNewer[slot]) {
        const uint32_t offset = offsetOfSlot(slot, windowStart);
        const uint8_t *const candidate = windowStart + offset;
        if (candidate[bestLength] != current[bestLength])
            continue;
        const int32_t k = matchLengthAt(candidate, current, limit);
        if (k > bestLength) {
            bestLength = k;
            best = scoreOf(k, offset);
            if (k == limit)
                break;
        }
    }
    return best;
}

// Runs the dictionary stage over input into stream, whose block
// has room for the whole stream (at most 9 bits for each input byte).
static void writeTokens(const uint8_t *input, int32_t inputLength, ByteBuffer *stream)
{
    std::memset(matchEnds, 0xFF, sizeof matchEnds);  // every bucket empty
    BitSink sink;
    startSink(&sink, stream);
    // The steps walk the input by pointer. Bytes from windowFull on have
    // the whole window behind them (none while the input is shorter than
    // the window); bytes before indexEnd have their three bytes in the
    // input, and before wordEnd their four.
    const uint8_t *const end = input + inputLength;
    const uint8_t *const windowFull = input + (inputLength < kHistorySize ? inputLength : kHistorySize);
    const uint8_t *const indexEnd = inputLength >= kMinMatch ? end - (kMinMatch - 1) : input;
    const uint8_t *const wordEnd = inputLength >= 4 ? end - 3 : input;
    for (const uint8_t *p = input; p < end;) {
        // A position whose bucket is empty has no candidate, so its token
        // is a literal: once the window is full, such positions in a row
        // are coded and indexed here with the few steps that they need.
        if (p >= windowFull) {
            for (; p < wordEnd; p++) {
                const uint32_t bucket = bucketAtWord(p);
                if (matchEnds[bucket].head != kNoSlot)
                    break;
                // The index first, so that the bucket is no longer live
                // while the sink's three values take registers. The
                // position that leaves is the head of its bucket, so that
                // bucket is another, and the bucket of p stays empty.
                leaveIndex(p - kHistorySize);
                enterEmptyBucket(bucket, p);
                sinkBits(&sink, *p, kLiteralTokenBits);
            }
            // Never true, as the loop stops before the input's last three
            // bytes; GCC lays the loop out faster (about 6% on the whole
            // encode) with this exit than without it.
            if (p >= end)
                break;
        }
        const uint32_t bucket = p < wordEnd ? bucketAtWord(p) : p < indexEnd ? bucketAt(p) : 0;
        const uint8_t *const windowStart = p >= windowFull ? p - kHistorySize : input;
        const uint32_t score = findMatch(p, end, windowStart, bucket);
        // The token is chosen without a branch, which the data would make
        // unpredictable: a match token where the length reaches 3, else a
        // literal token of the byte at p. Offsets count from the oldest
        // byte of the window.
        const int32_t matchLength = scoreLength(score);
        const bool isMatch = matchLength >= kMinMatch;
        const uint32_t matchToken = (1u << (kMatchTokenBits - 1)) | (scoreOffset(score) << kLengthWidth) |
                                    (static_cast<uint32_t>(matchLength - kMinMatch) & ((1u << kLengthWidth) - 1));
        sinkBits(&sink, isMatch ? matchToken : *p, isMatch ? kMatchTokenBits : kLiteralTokenBits);
        // Each covered position q enters the index right after q - 4096,
        // whose slot of matchNewer it takes, has left it; so before the
        // next search the index holds exactly the next step's window.
        // Appends and removals of the oldest commute within a bucket, so
        // this order gives the same buckets as all removals first.
        const uint8_t *const next = p + (isMatch ? matchLength : 1);
        if (p >= windowFull)
            leaveIndex(p - kHistorySize);
        if (p < indexEnd)
            enterIndex(bucket, p);
        p++;
        if (p >= windowFull && next <= wordEnd) {
            // Every covered position has the whole window behind it and
            // four bytes ahead: the same steps without their tests.
            for (; p < next; p++) {
                leaveIndex(p - kHistorySize);
                enterIndex(bucketAtWord(p), p);
            }
        }
        for (; p < next; p++) {
            if (p >= windowFull)
                leaveIndex(p - kHistorySize);
            if (p < wordEnd)
                enterIndex(bucketAtWord(p), p);
            else if (p < indexEnd)
                enterIndex(bucketAt(p), p);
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
