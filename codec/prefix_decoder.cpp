// The prefix-coded section's decoder (the section's layout is in
// prefix_section.h).
//
// Which path runs when:
//  - the count table: readCountTable, many bits per load;
//  - the codes, through a table of kDecodeTableBits bits (prefix_tree.h),
//    kGroup codes per load of one machine word (five with 64-bit words, two
//    with 32-bit ones), each place held as a byte and a bit offset in a
//    word (BitPlace), the loops running in stretches of kStretchBits:
//     - decodeInLanes, for a section of kLaneMinimum symbols or more whose
//       last lane can start in the fast region: three lanes over one stream
//       of codes decoded in rounds (interleaveLanes), then each lane alone
//       up to the next one's start (decodeGroups) and on until they fall
//       into step (meetNextLane), their symbols joined where they did;
//     - decodeSymbols for the rest: groups while a whole load of the block
//       lies ahead (the fast region; decodeGroups), then one code per load
//       with zeros past the block;
//     - finishLongCode, within any of them, for a code longer than the
//       table: one bit per level.
#include "prefix_section.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "bit_stream.h"
#include "format.h"
#include "machine_word.h"
#include "prefix_lanes.h"
#include "prefix_tree.h"

uint8_t *decodedStream;
int32_t decodedStreamLength;

// The decode table of the section being decoded (prefix_tree.h), kept
// beside the tree of the last build rather than passed: the loops then
// address it without a register of their own, which counts on i686.
static uint32_t decodeTable[kDecodeTableSize];

void releaseDecodedStream()
{
    std::free(decodedStream);
    decodedStream = nullptr;
    decodedStreamLength = 0;
}

// Counts stay below 2^31, so a count's run of ones is at most 29 long.
constexpr int32_t kMaxCountBits = 29;

// The low count bits of value in the opposite order.
static inline uint32_t reverseBits(uint32_t value, int32_t count)
{
    value = ((value >> 1) & 0x55555555u) | ((value & 0x55555555u) << 1);
    value = ((value >> 2) & 0x33333333u) | ((value & 0x33333333u) << 2);
    value = ((value >> 4) & 0x0F0F0F0Fu) | ((value & 0x0F0F0F0Fu) << 4);
    value = __builtin_bswap32(value);
    return value >> (32 - count);
}

bool readCountTable(int32_t *nodeCounts, int32_t entries, const uint8_t *block,
                    int32_t blockLength, int32_t *readPosition)
{
    if (nodeCounts == nullptr || block == nullptr || readPosition == nullptr)
        return false;
    // readCount's bits taken many at a time: the leading ones of the loaded
    // bits are k, and the k + 2 bits after the zero, read first to last,
    // are the count from its lowest bit up. Bits past the block read as
    // zeros, as readBit gives them, and fail the table.
    BitUnpacker u;
    startUnpacking(&u, block, blockLength, readPosition);
    for (int32_t i = 0; i < entries; i++) {
        // The run of ones, kRefilledBits at a time (a refill of 32-bit
        // words may hold fewer bits than the longest run). After a refill
        // the bits below the unread ones are the stream's or zeros, so a
        // run shorter than kRefilledBits is whole.
        int32_t k = 0;
        for (;;) {
            refillBits(&u);
            const int32_t ones = u.bits == ~MachineWord{0} ? kWordBits : countLeadingZeros(~u.bits);
            if (ones < kRefilledBits) {
                k += ones;
                skipBits(&u, ones + 1);  // and the zero after them
                break;
            }
            k += kRefilledBits;
            skipBits(&u, kRefilledBits);
            if (k > kMaxCountBits)
                break;
        }
        if (k > kMaxCountBits) {
            nodeCounts[i] = -1;
            return false;
        }
        // The k + 2 value bits, first read highest, in as many refills as
        // the word needs.
        const int32_t width = k + 2;
        uint32_t value = 0;
        for (int32_t taken = 0; taken < width;) {
            refillBits(&u);
            const int32_t n = width - taken < kRefilledBits ? width - taken : kRefilledBits;
            value = (value << n) | peekBits(&u, n);
            skipBits(&u, n);
            taken += n;
        }
        nodeCounts[i] = static_cast<int32_t>(reverseBits(value, width));
        if (unpackedPastEnd(&u))
            break;
    }
    finishUnpacking(&u, readPosition);
    return !bitReadPastEnd;
}

int32_t readBigEndian32At(const uint8_t *block, int32_t *readPosition)
{
    if (block == nullptr || readPosition == nullptr)
        return 0;
    const uint8_t *b = block + *readPosition;
    *readPosition += 4;
    return static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                                (uint32_t{b[2]} << 8) | b[3]);
}

void readBytesAt(uint8_t *destination, int32_t count, const uint8_t *block, int32_t *readPosition)
{
    if (destination == nullptr || block == nullptr || readPosition == nullptr || count <= 0)
        return;
    std::memcpy(destination, block + *readPosition, static_cast<size_t>(count));
    *readPosition += count;
}

// The symbols are decoded from bit places rather than through a
// BitUnpacker: a lane then needs two registers, its bit offset and its
// loaded bits. Bits past the block read as zeros; a place past the block's
// last bit means codes ran past it.

// A load takes the machine word of bytes that holds a bit and those after
// it; shifted to put that bit highest, at least kLoadedBits of it are loaded.
constexpr int32_t kLoadBytes = kWordBytes;
constexpr int32_t kLoadBits = kWordBits;
constexpr int32_t kLoadedBits = kLoadBits - 7;

// The longest code: a tree of 256 leaves is at most 255 levels deep.
constexpr int32_t kLongestCode = kSymbolCount - 1;

// A bit of the block: bit bits past the first bit of the byte at index
// byte. A bit index in a block of up to 2^31 bytes needs 34 bits, more than
// a 32-bit word holds, so the loops run in stretches of at most
// kStretchBits: for a stretch they hold the byte's address fixed and only
// the offset, a machine word, in a register; between stretches the place
// is normalised (bit below 8), which moves the byte on. The byte index is
// unsigned, as a place may lie a little past the block's end (codes that
// ran past it).
struct BitPlace {
    uint32_t byte;
    MachineWord bit;
};

// A stretch: 2 MiB of codes, long enough that starting one costs nothing
// measurable, short enough that sections of a few megabytes test the move
// from one to the next. A loop starts groups at offsets below it, and a
// group takes at most kGroup longest codes, so with any word the offsets
// stay far below the word's top bit and the moved byte index below 2^32.
constexpr MachineWord kStretchBits = MachineWord{1} << 24;

// The same bit, its offset below 8.
static inline BitPlace normalised(BitPlace place)
{
    assert(place.bit < 2 * kStretchBits);
    return BitPlace{place.byte + static_cast<uint32_t>(place.bit >> 3), place.bit & 7};
}

// Whether a lies before b; both normalised.
static inline bool placeBefore(BitPlace a, BitPlace b)
{
    return a.byte < b.byte || (a.byte == b.byte && a.bit < b.bit);
}

// bytes whole bytes as bits, at most kStretchBits.
static inline MachineWord stretchBits(uint32_t bytes)
{
    return MachineWord{bytes} >= kStretchBits / 8 ? kStretchBits : MachineWord{bytes} * 8;
}

// The offsets from the first bit of byte at which a group may start with a
// load: below this, byte + offset / 8 + kLoadBytes <= blockLength (the fast
// region), and within one stretch.
static inline MachineWord fastBitsFrom(uint32_t byte, int32_t blockLength)
{
    const auto length = static_cast<uint32_t>(blockLength);
    return byte + kLoadBytes <= length ? stretchBits(length - (kLoadBytes - 1) - byte) : 0;
}

// The offset of stop (normalised) from the first bit of byte, at most
// kStretchBits; 0 when stop lies before that bit.
static inline MachineWord bitsUpTo(uint32_t byte, BitPlace stop)
{
    if (stop.byte < byte)
        return 0;
    const MachineWord bits = stretchBits(stop.byte - byte);
    return bits < kStretchBits ? bits + stop.bit : bits;
}

static inline MachineWord smaller(MachineWord a, MachineWord b) { return a < b ? a : b; }

// The word of bits from offset bit on, the one at bit highest; at least
// kLoadedBits of them are loaded. The load stays inside the block: the
// offset lies below fastBitsFrom (asserted where a group starts).
static inline MachineWord bitsAt(const uint8_t *base, MachineWord bit)
{
    return loadBigEndianWord(base + (bit >> 3)) << (bit & 7);
}

// bitsAt for any offset, with zeros past the block, which holds room bytes
// from base on.
static MachineWord bitsAtEdge(const uint8_t *base, uint32_t room, MachineWord bit)
{
    MachineWord word = 0;
    for (MachineWord at = bit >> 3; at < (bit >> 3) + kLoadBytes; at++)
        word = (word << 8) | (at < room ? base[at] : 0);
    return word << (bit & 7);
}

// Where a code longer than the table ends: its symbol, the offset after it
// and the bits loaded from there.
struct LongCodeEnd {
    MachineWord bits;
    MachineWord bit;
    int32_t symbol;
};

// Finishes a code that the table left at the internal node node, one bit
// per level from offset bit on, and loads the bits after it (at least
// kLoadedBits, enough for the rest of a decode group). Rare, so kept out of
// the loops.
__attribute__((noinline)) static LongCodeEnd finishLongCode(const uint8_t *base, uint32_t room, MachineWord bit,
                                                             int32_t node)
{
    while (node >= kSymbolCount) {
        const MachineWord at = bit >> 3;
        const int32_t next = at < room ? (base[at] >> (7 - (bit & 7))) & 1 : 0;
        bit++;
        node = next != 0 ? secondChild[node] : firstChild[node];
    }
    return LongCodeEnd{bitsAtEdge(base, room, bit), bit, node};
}

// A group is as many codes as the table resolves from one load: five of
// 11 bits in a 64-bit word, two in a 32-bit one. Each code's length, the
// table entry's low byte, is added to the offset as the code is taken (a
// marker bit in the loaded bits, whose place would tell the bits taken,
// measured slower with either word).
constexpr int32_t kGroup = kLoadedBits / kDecodeTableBits;  // codes decoded after one load
constexpr int32_t kGroupBits = kGroup * kDecodeTableBits;  // the most that a group of table codes takes
static_assert(kGroup >= 1 && kGroupBits <= kLoadedBits, "a group of table codes fits one load");
static_assert(kStretchBits + kGroup * kLongestCode + 8 <= 2 * kStretchBits &&
                  2 * kStretchBits <= (MachineWord{1} << (kWordBits - 1)),
              "an offset in a stretch, plus a group of the longest codes, fits the word");
static_assert(kDecodeTableBits < kWordBits && kDecodeTableBits < 32,
              "an entry, masked to a shift count of the word, is its length");

// Decodes the next code of bits loaded for offset *bit, shifts it out and
// moves *bit past it. A code longer than the table finishes bit by bit,
// then loads again after it. The block holds room bytes from base on.
static inline uint8_t takeCode(const uint8_t *base, uint32_t room, MachineWord *bits, MachineWord *bit)
{
    const uint32_t entry = decodeTable[*bits >> (kWordBits - kDecodeTableBits)];
    *bits <<= (entry & (kWordBits - 1));
    *bit += static_cast<MachineWord>(tableLength(entry));
    if (entry < (static_cast<uint32_t>(kSymbolCount) << 8))
        return static_cast<uint8_t>(tableNode(entry));
    const LongCodeEnd end = finishLongCode(base, room, *bit, tableNode(entry));
    *bits = end.bits;
    *bit = end.bit;
    return static_cast<uint8_t>(end.symbol);
}

// Decodes kGroup codes into out from offset bit on, which lies below
// fastBitsFrom, after one load; returns the offset after them.
static inline MachineWord decodeGroup(uint8_t *out, const uint8_t *base, uint32_t room, MachineWord bit)
{
    assert(bit < kStretchBits && (bit >> 3) + kLoadBytes <= room);
    MachineWord bits = bitsAt(base, bit);
#pragma GCC unroll 8
    for (int32_t k = 0; k < kGroup; k++)
        out[k] = takeCode(base, room, &bits, &bit);
    return bit;
}

// Where no stop is wanted: past every block.
constexpr BitPlace kNoStop = {~uint32_t{0}, 0};

// Decodes groups of codes into out from *index on, from *place on, while a
// group fits below end and starts in the fast region and before stop; one
// loop per stretch. *index and *place (normalised) stand past the groups.
// Not inlined: prefixDecode's frame, which its vector code has the compiler
// align, keeps a frame pointer, and on i686 the loop would lose that
// register.
__attribute__((noinline)) static void decodeGroups(uint8_t *out, int32_t *index, int32_t end, const uint8_t *block,
                         int32_t blockLength, BitPlace *place, BitPlace stop)
{
    for (;;) {
        const MachineWord limit = smaller(fastBitsFrom(place->byte, blockLength), bitsUpTo(place->byte, stop));
        if (place->bit >= limit || *index > end - kGroup)
            return;
        const uint8_t *const base = block + place->byte;
        const uint32_t room = static_cast<uint32_t>(blockLength) - place->byte;
        uint8_t *next = out + *index;
        uint8_t *const last = out + end - kGroup;
        MachineWord bit = place->bit;
        do {
            bit = decodeGroup(next, base, room, bit);
            next += kGroup;
        } while (next <= last && bit < limit);
        *index = static_cast<int32_t>(next - out);
        *place = normalised(BitPlace{place->byte, bit});
    }
}

// Decodes count symbols into out from *place on, through the table and, for
// codes longer than the table, one bit per level from the node that the
// table reached. False when a code runs past the block.
//
// A group of kGroup codes starts with a load of at least kLoadedBits bits,
// enough for codes that the table resolves; a longer code loads again after
// it. Groups start only where a whole load of the block lies ahead; the
// codes left at the end take one load each, with zeros past the block.
static bool decodeSymbols(uint8_t *out, int32_t count, const uint8_t *block,
                          int32_t blockLength, BitPlace *place)
{
    int32_t i = 0;
    decodeGroups(out, &i, count, block, blockLength, place, kNoStop);
    const BitPlace blockEnd = {static_cast<uint32_t>(blockLength), 0};
    for (; i < count && !placeBefore(blockEnd, *place); i++) {
        const uint8_t *const base = block + place->byte;
        const uint32_t room = static_cast<uint32_t>(blockLength) - place->byte;
        MachineWord bit = place->bit;
        MachineWord bits = bitsAtEdge(base, room, bit);
        out[i] = takeCode(base, room, &bits, &bit);
        *place = normalised(BitPlace{place->byte, bit});
    }
    return !placeBefore(blockEnd, *place);
}

// Lanes decoded at once in a long section: kLanes (prefix_lanes.h), three
// with either word. Each lane's offset must stay in a register, as each
// group's load waits on it, and so must the loaded bits of the lane being
// decoded. With 64-bit words (sixteen registers) every lane's bits stay in
// registers too, and the lanes take turns code by code, which lets the
// processor see all their lookups early. With 32-bit words (i686's seven
// registers) a round takes each lane's group whole, lane after lane
// (kLaneMajor), so that only one lane's bits are live: three offsets, those
// bits, the shift count, a scratch register and one output pointer fit,
// and the lanes' chains still overlap in the processor. Taking turns
// there, or a fourth lane, puts offsets or bits on the stack, in the very
// chain of lookups; a fourth lane measured slower with 64-bit words too.
constexpr bool kLaneMajor = kWordBits == 32;
constexpr int32_t kLaneMinimum = 1 << 12;     // shorter sections are decoded in one lane
constexpr int32_t kSyncWindowBits = 1 << 15;  // where a lane records its code starts
constexpr int32_t kMarkWords = kSyncWindowBits / kWordBits;
constexpr int32_t kLaneRoomShare = 64;        // each lane's room exceeds its share by this part of the count
static_assert(kLanes >= 2 && (kLanes - 1) * kLanes < kLaneRoomShare,
              "the lanes' first indices, shares with room, lie below the count");

// One of the lanes of decodeInLanes.
struct DecodeLane {
    BitPlace place;      // its next bit, normalised between loops
    int32_t first;       // the index of the lane's first symbol
    int32_t index;       // where its next symbol goes
    int32_t end;         // it writes below this index only
    BitPlace start;      // the bit it began at (normalised)
    MachineWord marked;  // its code starts before this many bits past start are all marked
};

// Marks the code start at mark bits past a lane's start, within the window.
static inline void markCodeStart(MachineWord *marks, MachineWord mark)
{
    if (mark < kSyncWindowBits)
        marks[mark / kWordBits] |= MachineWord{1} << (mark % kWordBits);
}

// The lanes of decodeInLanes interleaved: a group of each per round, until
// a lane reaches the bit where the next began or cannot go on. A group of
// table codes takes at most kGroupBits bits, so rounds that start at least
// a load's width before the end of the window mark every code start of the
// lanes after the first (a long code may carry a group past the window; its
// marks there are dropped, and marked still tells how far they are whole);
// later rounds mark nothing. Marking rounds come first; in them every lane
// after the first takes at least a bit per code and the first at most a
// longest code, so they end within the first stretch, where each lane's
// offset counts from its start's byte. The lanes live in locals for the
// loop, so the compiler keeps their offsets and bits in registers; the
// function is not inlined, for the reason decodeGroups gives.
static_assert(kGroupBits <= kLoadBits, "a marking round ends inside the window");
static_assert(MachineWord{kSyncWindowBits} * kLongestCode <= kStretchBits,
              "the marking rounds end within the first stretch");
__attribute__((noinline)) static void interleaveLanes(uint8_t *out, const uint8_t *block, int32_t blockLength,
                            DecodeLane *lanes, MachineWord (*marks)[kMarkWords])
{
    for (bool firstStretch = true;; firstStretch = false) {
        MachineWord bit[kLanes];
        MachineWord limit[kLanes];
        bool ready = true;
        for (int32_t k = 0; k < kLanes; k++) {
            bit[k] = lanes[k].place.bit;
            limit[k] = fastBitsFrom(lanes[k].place.byte, blockLength);
            if (k + 1 < kLanes)
                limit[k] = smaller(limit[k], bitsUpTo(lanes[k].place.byte, lanes[k + 1].start));
            ready = ready && bit[k] < limit[k] && lanes[k].index <= lanes[k].end - kGroup;
        }
        if (!ready)
            return;
        const uint8_t *base[kLanes];
        uint32_t room[kLanes];
        uint8_t *next[kLanes];
        // The lanes' outputs advance together, so checking the first
        // lane's against the least room that any lane has checks them all.
        int32_t leastRoom = lanes[0].end - lanes[0].index;
        for (int32_t k = 0; k < kLanes; k++) {
            base[k] = block + lanes[k].place.byte;
            room[k] = static_cast<uint32_t>(blockLength) - lanes[k].place.byte;
            next[k] = out + lanes[k].index;
            leastRoom = lanes[k].end - lanes[k].index < leastRoom ? lanes[k].end - lanes[k].index : leastRoom;
        }
        uint8_t *const lastRound = next[0] + (leastRoom - kGroup);
        const auto roundFits = [&] {
            bool fits = next[0] <= lastRound;
#pragma GCC unroll 4
            for (int32_t k = 0; k < kLanes; k++)
                fits = fits && bit[k] < limit[k];
            return fits;
        };
        // One round: a load and a group of codes for every lane, marking
        // the code starts of the lanes after the first if asked.
        const auto round = [&](bool marking) __attribute__((always_inline)) {
            MachineWord bits[kLanes];
            const auto take = [&](int32_t k, int32_t g) __attribute__((always_inline)) {
                if (marking && k > 0)
                    markCodeStart(marks[k], bit[k] - lanes[k].start.bit);
                next[k][g] = takeCode(base[k], room[k], &bits[k], &bit[k]);
            };
            if (kLaneMajor) {
#pragma GCC unroll 4
                for (int32_t k = 0; k < kLanes; k++) {
                    bits[k] = bitsAt(base[k], bit[k]);
#pragma GCC unroll 8
                    for (int32_t g = 0; g < kGroup; g++)
                        take(k, g);
                }
            } else {
#pragma GCC unroll 4
                for (int32_t k = 0; k < kLanes; k++)
                    bits[k] = bitsAt(base[k], bit[k]);
#pragma GCC unroll 8
                for (int32_t g = 0; g < kGroup; g++) {
#pragma GCC unroll 4
                    for (int32_t k = 0; k < kLanes; k++)
                        take(k, g);
                }
            }
#pragma GCC unroll 4
            for (int32_t k = 0; k < kLanes; k++)
                next[k] += kGroup;
        };
        if (firstStretch) {
            // Marking rounds while every lane after the first has a load's
            // width of its window ahead.
            for (int32_t k = 0; k < kLanes; k++)
                assert(lanes[k].place.byte == lanes[k].start.byte && bit[k] == lanes[k].start.bit);
            for (;;) {
                bool windowAhead = true;
                for (int32_t k = 1; k < kLanes; k++)
                    windowAhead = windowAhead && bit[k] - lanes[k].start.bit < kSyncWindowBits - kLoadBits;
                if (!windowAhead)
                    break;
                round(true);
                for (int32_t k = 1; k < kLanes; k++)
                    lanes[k].marked = bit[k] - lanes[k].start.bit;
                if (!roundFits())
                    break;
            }
        }
        while (roundFits())
            round(false);
        for (int32_t k = 0; k < kLanes; k++) {
            lanes[k].place = normalised(BitPlace{lanes[k].place.byte, bit[k]});
            lanes[k].index = static_cast<int32_t>(next[k] - out);
        }
    }
}

// Goes on with lane, which stands at or past the start of the lane after
// it, next, a group at a time until it starts a code at a bit that next
// marked: true then. False when it stands before next's start (it stopped
// there as it could not go on), past next's whole marks, or cannot go on.
static bool meetNextLane(uint8_t *out, const uint8_t *block, int32_t blockLength,
                         DecodeLane *lane, const DecodeLane *next, const MachineWord *marks)
{
    const MachineWord window = smaller(next->marked, kSyncWindowBits);
    for (;;) {
        const BitPlace at = lane->place;
        if (placeBefore(at, next->start) || at.byte - next->start.byte > window / 8)
            return false;
        const MachineWord mark = MachineWord{at.byte - next->start.byte} * 8 + at.bit - next->start.bit;
        if (mark >= window)
            return false;
        if ((marks[mark / kWordBits] >> (mark % kWordBits)) & 1)
            return true;
        if (lane->index > lane->end - kGroup || at.bit >= fastBitsFrom(at.byte, blockLength))
            return false;
        const MachineWord after = decodeGroup(out + lane->index, block + at.byte,
                                              static_cast<uint32_t>(blockLength) - at.byte, at.bit);
        lane->place = normalised(BitPlace{at.byte, after});
        lane->index += kGroup;
    }
}

// How many one bits word holds.
static inline int32_t countOneBits(MachineWord word)
{
    constexpr MachineWord kAll = ~MachineWord{0};
    word -= (word >> 1) & (kAll / 3);
    word = (word & (kAll / 5)) + ((word >> 2) & (kAll / 5));
    word = (word + (word >> 4)) & (kAll / 17);
    return static_cast<int32_t>((word * (kAll / 255)) >> (kWordBits - 8));
}

// Decoding of a long section in kLanes interleaved lanes. Each code's table
// lookup waits on the one before, so one lane is bound by that wait; lanes
// that do not depend on each other fill it. The section is one stream of
// codes, not several: the first lane decodes from its first code, and lane
// k from laneBytes * k bytes further on (about k / kLanes of the way through
// the codes), which may lie inside a code, into the stream from an index a
// little past k / kLanes of it.
//
// Why a lane that starts at a wrong bit still helps: a prefix code
// resynchronises. From any bit, the decoder reads some sequence of codes
// (the tree is complete, so every bit string parses). Each time a code that
// it reads ends, it stands at a bit that is either a true code start or
// inside a true code; the first time it stands at a true code start, it is
// back in step, and from there on decodes exactly the true codes, since
// what is decoded from a bit depends on nothing but the bits. For the codes
// of real data this happens within a few codes. It is likely, not certain
// (codes that are all 8 bits long never fall back into step from a bit off
// their grid), so nothing relies on it for correctness: a lane that does
// not meet the next simply saves no work.
//
// Every lane after the first marks its code starts in its first
// kSyncWindowBits bits; when a lane starts a code at a bit that the next
// lane marked, the two are in step there, and the next lane's codes from
// that mark on are the ones that it would decode itself: they move to
// their place after its own, and decoding goes on from where the next lane
// stopped.
//
// Every lane starts its groups only in the fast region (a whole load of the
// block ahead), and each writes only between its first index and the next
// lane's first index (the last below count), so no lane overwrites
// another's symbols. Where two lanes do not meet, decoding goes on from
// where the earlier one stopped. So the symbols, and the success of the
// decode, are exactly those of the one-lane decode. Returns the number of
// symbols placed, and *place stands past them; *work tells what each lane
// did.
static int32_t decodeInLanes(uint8_t *out, int32_t count, const uint8_t *block,
                             int32_t blockLength, BitPlace *place, uint32_t laneBytes, LaneWork *work)
{
    MachineWord marks[kLanes][kMarkWords];
    std::memset(marks, 0, sizeof marks);
    DecodeLane w[kLanes];
    for (int32_t k = 0; k < kLanes; k++) {
        // Room a little past the lane's share, as the codes in its bits may
        // be more than count / kLanes.
        w[k].first = (count / kLanes + count / kLaneRoomShare) * k;
        w[k].index = w[k].first;
        w[k].start = BitPlace{place->byte + laneBytes * static_cast<uint32_t>(k), place->bit};
        w[k].place = w[k].start;
        w[k].marked = 0;
    }
    for (int32_t k = 0; k < kLanes; k++)
        w[k].end = k + 1 < kLanes ? w[k + 1].first : count;

    interleaveLanes(out, block, blockLength, w, marks);

    // Each lane alone up to the next one's start, then on until it starts a
    // code at a marked bit of the next.
    bool met[kLanes] = {};
    for (int32_t k = 0; k + 1 < kLanes; k++) {
        decodeGroups(out, &w[k].index, w[k].end, block, blockLength, &w[k].place, w[k + 1].start);
        met[k] = meetNextLane(out, block, blockLength, &w[k], &w[k + 1], marks[k + 1]);
    }

    // The lanes' symbols joined while each met the next.
    int32_t placed = w[0].index;
    int32_t k = 0;
    for (; k + 1 < kLanes && met[k]; k++) {
        // The next lane's codes that start before the meeting bit.
        const MachineWord at = MachineWord{w[k].place.byte - w[k + 1].start.byte} * 8 + w[k].place.bit -
                               w[k + 1].start.bit;
        int32_t before = 0;
        for (MachineWord word = 0; word < at / kWordBits; word++)
            before += countOneBits(marks[k + 1][word]);
        before += countOneBits(marks[k + 1][at / kWordBits] & ((MachineWord{1} << (at % kWordBits)) - 1));
        const int32_t kept = w[k + 1].index - w[k + 1].first - before;
        std::memmove(out + placed, out + w[k + 1].first + before, static_cast<size_t>(kept));
        placed += kept;
    }
    const BitPlace codesStart = *place;
    *place = w[k].place;
    work->lanes = kLanes;
    work->placed = placed;
    for (int32_t j = 0; j < kLanes; j++) {
        const BitPlace end = w[j].place;
        work->lane[j] = LaneEnd{uint64_t{laneBytes} * 8 * static_cast<uint32_t>(j),
                                uint64_t{end.byte - codesStart.byte} * 8 + end.bit - codesStart.bit,
                                w[j].index - w[j].first, met[j]};
    }
    return placed;
}

// The bytes that the codes of a section take, whole bytes of their bits
// (at most 2^32 - 1): each symbol's count times the depth of its leaf in
// the complete tree. A node's children were made before it, so one pass
// from the root down gives every depth.
static uint32_t codeBytesOf(const int32_t *symbolCounts)
{
    int32_t depth[kTreeEntries];
    depth[kCompleteTree - 1] = 0;
    for (int32_t node = kCompleteTree - 1; node >= kSymbolCount; node--) {
        depth[firstChild[node]] = depth[node] + 1;
        depth[secondChild[node]] = depth[node] + 1;
    }
    uint64_t bits = 0;
    for (int32_t s = 0; s < kSymbolCount; s++)
        bits += uint64_t{static_cast<uint32_t>(symbolCounts[s])} * static_cast<uint32_t>(depth[s]);
    const uint64_t bytes = bits / 8;
    return bytes < UINT32_MAX ? static_cast<uint32_t>(bytes) : UINT32_MAX;
}

bool prefixDecodeReportingLanes(const uint8_t *block, int32_t blockLength, int32_t *readPosition,
                                LaneWork *work)
{
    work->lanes = 0;
    if (block == nullptr || readPosition == nullptr || *readPosition < 0 ||
        blockLength - *readPosition < 4)
        return false;
    const int32_t streamLength = readBigEndian32At(block, readPosition);
    releaseDecodedStream();
    // Every code takes at least one bit, so a length beyond the bits that
    // follow is damage; checking it first bounds the allocation. (The
    // bytes that the codes need, rounded up, fit 32 bits.)
    const auto bytesLeft = static_cast<uint32_t>(blockLength - *readPosition);
    if (streamLength < 0 || (static_cast<uint32_t>(streamLength) + 7) / 8 > bytesLeft)
        return false;
    decodedStream = static_cast<uint8_t *>(std::malloc(streamLength > 0 ? static_cast<size_t>(streamLength) : 1));
    if (decodedStream == nullptr)
        return false;
    resetBitState();
    int32_t nodeCounts[kTreeEntries] = {};
    int32_t symbolCounts[kSymbolCount] = {};
    bool sound = readCountTable(nodeCounts, kSymbolCount, block, blockLength, readPosition);
    if (sound) {
        std::memcpy(symbolCounts, nodeCounts, sizeof symbolCounts);
        sound = buildPrefixTree(nodeCounts, kSymbolCount) == kCompleteTree;
    }
    if (sound) {
        // The table replaces decodeSymbol's walk of one bit per level for
        // every code of up to kDecodeTableBits bits; it reads the same bits.
        buildDecodeTable(kCompleteTree, decodeTable);
        BitUnpacker unpacker;
        startUnpacking(&unpacker, block, blockLength, readPosition);
        // The first code's bit: the unpacker holds the 0..7 unread bits of
        // the byte before its next.
        BitPlace place = {static_cast<uint32_t>(unpacker.next - (unpacker.count + 7) / 8),
                          static_cast<MachineWord>((8 - unpacker.count) & 7)};
        int32_t placed = 0;
        if (streamLength >= kLaneMinimum) {
            // Lanes pay only where the last can start in the fast region
            // with a second load's room ahead.
            const uint32_t laneBytes = codeBytesOf(symbolCounts) / kLanes;
            const uint32_t rest = static_cast<uint32_t>(blockLength) - place.byte;
            if (laneBytes > 0 && rest >= 2 * kLoadBytes && laneBytes * (kLanes - 1) <= rest - 2 * kLoadBytes)
                placed = decodeInLanes(decodedStream, streamLength, block, blockLength, &place, laneBytes, work);
        }
        sound = decodeSymbols(decodedStream + placed, streamLength - placed, block, blockLength, &place);
        // Handed back as the one-bit reader would leave it.
        if (sound) {
            unpacker.next = static_cast<int32_t>(place.byte + (place.bit != 0 ? 1 : 0));
            unpacker.count = place.bit != 0 ? 8 - static_cast<int32_t>(place.bit) : 0;
        } else {
            unpacker.count = -1;
        }
        finishUnpacking(&unpacker, readPosition);
    }
    if (!sound) {
        releaseDecodedStream();
        return false;
    }
    decodedStreamLength = streamLength;
    return true;
}

bool prefixDecode(const uint8_t *block, int32_t blockLength, int32_t *readPosition)
{
    LaneWork work;
    return prefixDecodeReportingLanes(block, blockLength, readPosition, &work);
}

// Reference operation (see prefix_section.h): not on the decode path.

int32_t readCount(const uint8_t *block, int32_t blockLength, int32_t *readPosition)
{
    int32_t k = 0;
    while (readBit(block, blockLength, readPosition) == 1) {
        if (++k > kMaxCountBits)
            return -1;
    }
    uint32_t value = 0;
    for (int32_t j = 0; j < k + 2; j++)
        value |= static_cast<uint32_t>(readBit(block, blockLength, readPosition)) << j;
    return static_cast<int32_t>(value);
}
