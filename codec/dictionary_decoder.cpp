// Replays a token stream into the caller's memory.
//
// Which path runs when (dictionaryDecode):
//  - the fast loop, while a chunk of at least kChunkMinimum bytes fits both
//    before the output's end less kChunkGuard and within the stream's bits
//    less kChunkBitMargin: decodeChunk decodes a chunk of up to
//    kChunkLongest bytes with no test on any token, storing whole words past
//    each token's end, inside the room that kChunkGuard keeps before
//    outputCount, where later tokens rewrite them;
//    within it, while most tokens are literals, a branch on each token's
//    kind (a run of literals at once where they come in a row); otherwise
//    tokens without a branch on their kind, through decodeSteadily once 4096
//    bytes are produced;
//  - the near-end loop, while a whole refill of the stream lies ahead and
//    a round of the longest matches fits before outputCount: a round of
//    kRoundTokens tokens per refill (three with 64-bit words, one with
//    32-bit ones), exact bytes, no test but the token's kind;
//  - the tail, token by token with every test: bits past the stream and
//    lengths cut at outputCount.
//
// The reference operations keep the last 4096 bytes produced in a ring of
// 4114 slots, the byte of position r in slot r mod 4114, and copy a match
// slot by slot from (start + offset) mod 4114. This decoder reads the same bytes from
// the output itself, which holds every byte produced so far:
//  - with i bytes produced, start is position max(0, i - 4096), so a match
//    of offset f begins at position s = max(0, i - 4096) + f;
//  - when s < i, the ring's slots s, s + 1, ... hold positions s, s + 1, ...
//    for the whole copy (a copy of at most 18 bytes never reaches a slot it
//    has overwritten), and each copied byte is then also at output[s + j];
//    the copy runs forward, so a source that reaches the bytes that the
//    same match produces copies them again (a run codes as one literal and
//    matches of distance 1);
//  - when s >= i (only in a stream that the encoder did not write: an offset
//    naming a byte not produced yet, i < 4096), the ring's slots s + j are
//    still 0 from its initialisation, so the copy produces zeros.
// So the ring and windowPush have no part here; the output never receives
// a byte at or past outputCount.
//
// Tokens come through a BitUnpacker bounded by the stream's length; a token
// that would need a bit past the stream ends the decode with failure before
// it produces anything.
#include "dictionary_decoder.h"

#include <cassert>
#include <cstring>
#include <type_traits>

#include "bit_stream.h"
#include "format.h"
#include "machine_word.h"

// Copies 8 bytes that do not overlap as one piece: one move on a 64-bit
// target, and two (or one through an SSE2 register) on a 32-bit one, with
// no 64-bit arithmetic either way.
static inline void copy8(uint8_t *to, const uint8_t *from) { std::memcpy(to, from, 8); }

static uint32_t load32(const uint8_t *bytes)
{
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

static void store32(uint8_t *bytes, uint32_t value) { std::memcpy(bytes, &value, sizeof value); }

// Produces length bytes (at most 18) at output[produced], copied from
// distance bytes back (1 or more); produced + length lies within the
// output. Exactly the length bytes are written, so a decode that fails
// later leaves the same bytes behind as a byte-by-byte copy.
//
// With distance >= w, pieces of w bytes written in increasing order are
// the byte-by-byte copy: each piece reads bytes that lie before it, either
// old ones or ones that an earlier piece wrote, and a later piece that
// overlaps an earlier one rewrites the same values.
static inline void copyMatch(uint8_t *output, int32_t produced, int32_t distance, int32_t length)
{
    assert(distance >= 1 && length <= kLookaheadSize);
    uint8_t *to = output + produced;
    const uint8_t *from = to - distance;
    if (distance >= 8) {
        if (length >= 8) {
            copy8(to, from);
            if (length > 16)
                copy8(to + 8, from + 8);
            copy8(to + length - 8, from + length - 8);
        } else if (length >= 4) {
            store32(to, load32(from));
            store32(to + length - 4, load32(from + length - 4));
        } else {
            // 1 to 3 bytes: a length cut short at outputCount can be below 3.
            for (int32_t k = 0; k < length; k++)
                to[k] = from[k];
        }
    } else if (distance == 1) {
        std::memset(to, *from, static_cast<size_t>(length));
    } else if (distance >= 4 && length >= 4 && length <= 8) {
        store32(to, load32(from));
        store32(to + length - 4, load32(from + length - 4));
    } else {
        for (int32_t k = 0; k < length; k++)
            to[k] = from[k];
    }
}

// The fast loop's margins. Tokens are decoded in rounds of kRoundTokens
// after one refill; a round starts only while fewer bytes than its limit
// are produced.
static_assert(kRoundTokens >= 1 && kRoundTokens * kMatchTokenBits <= kRefilledBits,
              "a round's tokens fit one refill");
static_assert(kTokenStoreBytes >= kLookaheadSize, "a token's store covers the longest match");
// From this distance on, the 24 bytes stored from a match's source are a
// byte-by-byte copy: they go in pieces of at most 16 bytes in increasing
// order (see copyMatch), the last of 16 after the first 8, and no piece's
// two ranges overlap; nearer matches take copyMatch.
constexpr int32_t kFarDistance = 16;
static_assert(kFarDistance >= kTokenStoreBytes - 8 && kFarDistance >= 8,
              "no piece of a far match's store overlaps its source");
// The last round produces at most this many bytes past the limit...
constexpr int32_t kChunkOvershoot = kRoundTokens * kLookaheadSize - 1;
// ...and writes at most this many: all but one of its tokens the longest
// matches, then one token's whole store, from a byte below the limit.
constexpr int32_t kChunkOverrun = (kRoundTokens - 1) * kLookaheadSize + kTokenStoreBytes - 1;
static_assert(kChunkOverrun >= kChunkOvershoot, "the room covers every byte produced");
// The room that a chunk keeps free before outputCount: no chunk writes a
// byte at or past limit + kChunkGuard, so none reaches outputCount.
constexpr int32_t kChunkGuard = kChunkOverrun;
// A chunk runs only where the stream holds kLiteralTokenBits bits for each
// byte up to its limit and kChunkBitMargin bits more. They serve three
// needs, each from a round's start, which lies below the limit and (as a
// token takes at most kLiteralTokenBits bits per byte it produces, see
// format.h) at most kLiteralTokenBits * (limit - 1 - produced) bits into
// the chunk:
//  - the chunk's own tokens: a last round of kRoundTokens matches
//    (kRoundMargin);
//  - a refill, which loads kRefillBytes bytes after up to kWordBits - 1
//    unread bits (kRefillMargin);
//  - the rewrite: the bytes that the chunk stored past its last token's
//    end hold no output yet, and the tokens after the chunk must rewrite
//    every one of them before the decode can end or fail. A decode fails
//    only at a token that needs more bits than are left, and every token
//    produces a byte for at most kLiteralTokenBits bits, so n bytes are
//    sure to follow where kLiteralTokenBits * (n - 1) + kMatchTokenBits
//    bits are left. The most that this asks for: a last round that starts
//    at limit - 1 with kRoundTokens - 1 matches (which take the most bits
//    while a literal at their end still stores kTokenStoreBytes bytes),
//    then that literal, then kTokenStoreBytes - 1 bytes to rewrite.
// Each need counts from limit - 1, whose kLiteralTokenBits bits the budget
// already holds. The rewrite asks the most on both widths, so
// kChunkBitMargin is exact: one bit less, and a stream of that shape
// (tested) fails leaving a byte past those produced written.
constexpr int32_t kRoundMargin = kMatchTokenBits * kRoundTokens - kLiteralTokenBits;
constexpr int32_t kRefillMargin = kWordBits - 1 + 8 * kRefillBytes - kLiteralTokenBits;
constexpr int32_t kRewriteMargin = kMatchTokenBits * (kRoundTokens - 1) +
                                   kLiteralTokenBits * (kTokenStoreBytes - 1) + kMatchTokenBits -
                                   kLiteralTokenBits;
static_assert(kRewriteMargin >= kRoundMargin && kRewriteMargin >= kRefillMargin, "the rewrite asks for the most bits");
constexpr int32_t kChunkBitMargin = kRewriteMargin;
// Tuning, not safety: shorter chunks are left to the loops below, as the
// room and bits that a chunk keeps cost more than the tests it saves; a
// chunk's length bounds how long one kind of loop runs before the data
// picks again.
constexpr int32_t kChunkMinimum = 256;
constexpr int32_t kChunkLongest = 4096;
// The bytes of stream ahead from which a chunk is never bounded by the
// bits, so that the bound is taken in 32 bits only where it is small.
constexpr int32_t kChunkBytesAhead = (kLiteralTokenBits * kChunkLongest + kChunkBitMargin + 7) / 8;
static_assert(kChunkBytesAhead * 8 < INT32_MAX / 2, "a chunk's bits fit 32 bits");

// The kind bits of as many literals in a row as a refill holds (six with
// 64-bit words, two with 32-bit ones) when all of them are literals, in the
// loaded bits with the next one highest.
constexpr int32_t kLiteralRun = kRefilledBits / kLiteralTokenBits;
static_assert(kLiteralRun >= 1 && kLiteralRun <= kWordBytes, "a run's bytes fit one word");
static_assert(kWordBytes - 1 <= kChunkOverrun, "the word that a run of literals stores lies within the guard");
static constexpr MachineWord literalRunFlags()
{
    MachineWord flags = 0;
    for (int32_t k = 0; k < kLiteralRun; k++)
        flags |= MachineWord{1} << (kWordBits - 1 - kLiteralTokenBits * k);
    return flags;
}
constexpr MachineWord kLiteralRunFlags = literalRunFlags();

// Writes the length bytes of a match whose source lies offset bytes after
// the oldest byte of the window. A source not produced yet gives zeros, as
// the reference ring's initial fill does.
static inline void replayMatch(uint8_t *output, int32_t produced, int32_t offset, int32_t length)
{
    assert(offset >= 0 && offset < kHistorySize);
    const int32_t source = (produced > kHistorySize ? produced - kHistorySize : 0) + offset;
    if (source < produced)
        copyMatch(output, produced, produced - source, length);
    else
        std::memset(output + produced, 0, static_cast<size_t>(length));
}

// Where a literal's words come from.
static const uint8_t kNoBytes[kTokenStoreBytes] = {};

// Decodes a round of kRoundTokens tokens after one refill, with a branch
// on each token's kind. The caller guarantees the bits (a whole refill lies
// ahead, and a round fits one) and the room (a round of the longest matches
// before the end of what it may write), so nothing here needs a test.
static inline int32_t decodeRound(BitUnpacker *u, uint8_t *output, int32_t produced)
{
    refillBits(u);
    assert(u->count >= kRoundTokens * kMatchTokenBits);
    for (int k = 0; k < kRoundTokens; k++) {
        const uint32_t token = peekBits(u, kMatchTokenBits);
        if (!isMatchToken(token)) {
            skipBits(u, kLiteralTokenBits);
            output[produced++] = static_cast<uint8_t>(tokenLiteral(token));
            continue;
        }
        skipBits(u, kMatchTokenBits);
        const int32_t length = tokenLength(token);
        replayMatch(output, produced, tokenOffset(token), length);
        produced += length;
    }
    return produced;
}

// Where a literal's bytes come from in decodeSteadily: entry b begins with
// the byte b, followed by bytes of no meaning, so a literal is copied like
// a match.
struct LiteralBytes {
    uint8_t bytes[256 + kTokenStoreBytes];
};
static constexpr LiteralBytes makeLiteralBytes()
{
    LiteralBytes table{};
    for (int32_t b = 0; b < 256; b++)
        table.bytes[b] = static_cast<uint8_t>(b);
    return table;
}
static constexpr LiteralBytes kLiteralBytes = makeLiteralBytes();

// The tokens' fields, read from the top 17 bits of the loaded bits: a match
// of distance below kFarDistance (offset above 4080 once 4096 bytes are
// produced) has a field of at least kFirstNearMatch; any other match or
// literal less.
constexpr uint32_t kFirstNearMatch =
    (1u << (kMatchTokenBits - 1)) | (static_cast<uint32_t>(kHistorySize - (kFarDistance - 1)) << kLengthWidth);

// Stores the kTokenStoreBytes bytes from from at to in pieces of at most
// 16 bytes in increasing order, the first word of them ORed with extra: a
// byte-by-byte copy where to lies kFarDistance or more past from.
static inline void storeToken(uint8_t *to, const uint8_t *from, MachineWord extra)
{
    storeWord(to, loadWord(from) | extra);
    if (kWordBytes < 8)
        std::memcpy(to + kWordBytes, from + kWordBytes, static_cast<size_t>(8 - kWordBytes));
    std::memcpy(to + 8, from + 8, kTokenStoreBytes - 8);
}

using SignedWord = std::make_signed_t<MachineWord>;

// A word's mask of all ones or zeros, as wide as an address (which a
// forced 32-bit word need not be).
static inline uintptr_t addressMask(MachineWord mask)
{
    return static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<SignedWord>(mask)));
}

// One token of decodeSteadily from the top bits of *bits: its bytes stored
// from *to, which moves past them, and its bits shifted out of *bits.
// Returns all ones for a match and zero for a literal.
static inline MachineWord decodeSteadyToken(MachineWord *bits, uint8_t **to)
{
    const MachineWord current = *bits;
    const MachineWord field = current >> (kWordBits - kMatchTokenBits);
    uint8_t *at = *to;
    // The choices below are masks, so the compiler makes no branch of the
    // kind, which is nearly as likely to change from one token to the next
    // as not.
    const auto matchMask = static_cast<MachineWord>(static_cast<SignedWord>(current) >> (kWordBits - 1));
    if (field >= kFirstNearMatch) {
        const auto token = static_cast<uint32_t>(field);
        copyMatch(at, 0, kHistorySize - tokenOffset(token), tokenLength(token));
    } else {
        // Integer addresses, as each source is used only when it is the
        // token's: a literal's field holds its byte above 8 bits of the next
        // token, and a match's holds 4096 + offset above its length.
        const uintptr_t literalSource = reinterpret_cast<uintptr_t>(kLiteralBytes.bytes) + (field >> 8);
        const uintptr_t matchSource = reinterpret_cast<uintptr_t>(at) - 2 * kHistorySize + (field >> kLengthWidth);
        const auto *from = reinterpret_cast<const uint8_t *>(
            literalSource ^ ((literalSource ^ matchSource) & addressMask(matchMask)));
        storeToken(at, from, 0);
    }
    // A match's length less one is its field's low bits plus kMinMatch - 1
    // (tokenLength less one, kept in a word for the mask).
    *to = at + 1 + (((field & ((1u << kLengthWidth) - 1)) + kMinMatch - 1) & matchMask);
    *bits = (current << kLiteralTokenBits) << (matchMask & (kMatchTokenBits - kLiteralTokenBits));
    return matchMask;
}

// Decodes tokens as decodeChunk does, once 4096 bytes are produced: a
// match of offset f then starts 4096 - f bytes back, a distance of 1 to
// 4096 that no longer depends on the count produced, and even a literal's
// offset field names a produced byte. Each token copies 24 bytes, from its
// source or for a literal from kLiteralBytes, of which only its length
// counts; a match of distance below kFarDistance takes copyMatch.
static int32_t decodeSteadily(BitUnpacker *unpacker, uint8_t *output, int32_t produced, int32_t limit,
                              int32_t *tokens)
{
    uint8_t *to = output + produced;
    uint8_t *const end = output + limit;
    int32_t tokenCount = 0;
    // The reader in three locals, the next byte as a pointer, so that
    // the loop keeps them in registers beside its own.
    const uint8_t *in = unpacker->block + unpacker->next;
    MachineWord bits = unpacker->bits;
    int32_t count = unpacker->count;
    while (to < end) {
        // refillBitsAhead on the locals.
        bits |= loadBigEndianWord(in) >> count;
        in += (kWordBits - 1 - count) >> 3;
        count |= kRefilledBits;
        // 9 bits a literal, 17 a match: the masks add up to minus the
        // number of matches.
        MachineWord masks = 0;
        for (int32_t k = 0; k < kRoundTokens; k++)
            masks += decodeSteadyToken(&bits, &to);
        count -= kRoundTokens * kLiteralTokenBits -
                 (kMatchTokenBits - kLiteralTokenBits) * static_cast<int32_t>(static_cast<SignedWord>(masks));
        tokenCount += kRoundTokens;
    }
    unpacker->next = static_cast<int32_t>(in - unpacker->block);
    unpacker->bits = bits;
    unpacker->count = count;
    *tokens += tokenCount;
    return static_cast<int32_t>(to - output);
}

// Decodes a chunk: tokens from produced on until at least limit bytes are
// produced; returns the new count. The caller makes sure that
//  - limit + kChunkGuard <= outputCount, and
//  - (asserted) the stream holds at least 9 * (limit - produced) +
//    kChunkBitMargin bits from the unpacker's position on.
// A token produces at least one byte for at most 9 bits (a literal; a match
// takes 17 bits for 3 to 18 bytes), and a round starts only below limit,
// so the bits cover every token of the chunk and every refill finds a
// whole refill's bytes ahead (see kChunkBitMargin): no token can run past
// the stream, and none needs its length cut, so no token is tested for
// either.
//
// Each token stores 24 bytes at its place without a branch on its kind:
// a literal its byte and 23 zeros of no meaning, a match of distance 16 or
// more the 24 bytes from its source in a piece of 8 and then one of 16 (the
// byte-by-byte copy, as for copyMatch), of which only its length counts.
// The bytes past the last token's end are rewritten by the next token or,
// after the chunk, by the tokens that follow it (see kRewriteMargin); all
// of them lie below limit + kChunkGuard, so the caller's bytes from
// outputCount on are never touched, and the buffer is left exactly as the
// token by token decode leaves it, whether the decode ends or fails.
// Matches of a shorter distance, and sources not yet produced, take
// copyMatch and the zero fill. Once 4096 bytes are produced, decodeSteadily
// does the same with fewer steps. A run of literals in a row stores one
// word, within the same room.
//
// Where nearly every token is a literal, a branch on the kind is foreseen
// and cheaper than the masks, so with mostlyLiterals set the tokens take the
// branch and store exactly their own bytes. *literals and *tokens count what
// the chunk decoded, from which the caller picks the next chunk's kind of
// loop.
static int32_t decodeChunk(BitUnpacker *unpacker, uint8_t *output, int32_t produced, int32_t limit,
                           bool mostlyLiterals, int32_t *literals, int32_t *tokens)
{
    assert(int64_t{unpacker->blockLength} * 8 - unpackerBit(unpacker) >=
           int64_t{kLiteralTokenBits} * (limit - produced) + kChunkBitMargin);
    BitUnpacker u = *unpacker;
    // Tokens are counted by rounds; a literal takes 9 bits and a match 17,
    // so the bits taken tell how many were literals without a count per
    // token.
    const int32_t firstNext = u.next;
    const int32_t firstCount = u.count;
    int32_t tokenCount = 0;
    while (mostlyLiterals && produced < limit) {
        refillBits(&u);
        if ((u.bits & kLiteralRunFlags) == 0) {
            // A run of literals: their bytes are independent fields of the
            // loaded bits, stored as one word whose bytes past the run are
            // rewritten by the tokens that follow.
            const MachineWord bits = u.bits;
            MachineWord word = 0;
            for (int k = 0; k < kLiteralRun; k++)
                word |= ((bits >> (kWordBits - kLiteralTokenBits * (k + 1))) & 0xFF) << (8 * k);
            storeWord(output + produced, word);
            skipBits(&u, kLiteralRun * kLiteralTokenBits);
            produced += kLiteralRun;
            tokenCount += kLiteralRun;
            continue;
        }
        produced = decodeRound(&u, output, produced);
        tokenCount += kRoundTokens;
    }
    if (produced >= kHistorySize)
        produced = decodeSteadily(&u, output, produced, limit, &tokenCount);
    while (produced < limit) {
        refillBits(&u);
        tokenCount += kRoundTokens;
        for (int k = 0; k < kRoundTokens; k++) {
            const uint32_t token = peekBits(&u, kMatchTokenBits);
            const uint32_t isMatch = isMatchToken(token);
            skipBits(&u, kLiteralTokenBits + (kMatchTokenBits - kLiteralTokenBits) * static_cast<int32_t>(isMatch));
            const int32_t offset = tokenOffset(token);
            const int32_t length = tokenLength(token);
            const int32_t source = (produced > kHistorySize ? produced - kHistorySize : 0) + offset;
            const int32_t distance = produced - source;
            uint8_t *to = output + produced;
            if ((isMatch != 0) & (distance < kFarDistance)) {
                replayMatch(output, produced, offset, length);
                produced += length;
                continue;
            }
            // Masks rather than choices, so the compiler makes no branch of
            // them: all ones for a match, zero for a literal, whose words
            // come from kNoBytes.
            const MachineWord matchMask = 0 - MachineWord{isMatch};
            const auto noBytes = reinterpret_cast<uintptr_t>(kNoBytes);
            // Integer addresses: a literal's offset may name no byte at all.
            const uintptr_t sourceAddress = reinterpret_cast<uintptr_t>(output) + static_cast<uintptr_t>(source);
            const auto *from = reinterpret_cast<const uint8_t *>(
                noBytes + ((sourceAddress - noBytes) & addressMask(matchMask)));
            // A literal's words come from kNoBytes, which are zeros.
            storeToken(to, from, tokenLiteral(token) & ~matchMask);
            produced += 1 + static_cast<int32_t>(static_cast<uint32_t>(length - 1) & static_cast<uint32_t>(matchMask));
        }
    }
    assert(produced - limit <= kChunkOvershoot);
    *unpacker = u;
    // A chunk's bits fit 32 bits (see kChunkLongest).
    const int32_t bitsTaken = (u.next - firstNext) * 8 - (u.count - firstCount);
    *literals = tokenCount - static_cast<int32_t>((bitsTaken - kLiteralTokenBits * tokenCount) /
                                                  (kMatchTokenBits - kLiteralTokenBits));
    *tokens = tokenCount;
    return produced;
}

bool dictionaryDecode(const uint8_t *stream, int32_t streamLength, int32_t *readPosition,
                      int32_t outputCount, uint8_t *output, int32_t, int32_t)
{
    if (stream == nullptr || readPosition == nullptr || output == nullptr)
        return false;
    resetBitState();
    BitUnpacker unpacker;
    startUnpacking(&unpacker, stream, streamLength, readPosition);
    // The loop works on a copy that never leaves this function, so the
    // compiler keeps the bits in registers.
    BitUnpacker u = unpacker;
    bool sound = true;
    int32_t produced = 0;
    // The fast loop: chunks of output decoded in bulk; see decodeChunk.
    bool mostlyLiterals = false;
    for (;;) {
        if (u.count < 0)
            break;
        // In 32-bit arithmetic, which a 32-bit target does in one register:
        // where kChunkBytesAhead bytes lie ahead, the bits allow the
        // longest chunk.
        const int32_t bytesAhead = u.blockLength - u.next;
        const int32_t byBits = bytesAhead >= kChunkBytesAhead
                                   ? kChunkLongest
                                   : (bytesAhead * 8 + u.count - kChunkBitMargin) / kLiteralTokenBits;
        // produced lies in 0 .. outputCount, or is 0, so room cannot wrap.
        const int32_t room = outputCount - produced;
        const int32_t byRoom = room > kChunkGuard ? room - kChunkGuard : 0;
        int32_t chunk = byBits < byRoom ? byBits : byRoom;
        if (chunk > kChunkLongest)
            chunk = kChunkLongest;
        if (chunk < kChunkMinimum)
            break;
        int32_t literals = 0;
        int32_t tokens = 0;
        produced = decodeChunk(&u, output, produced, produced + chunk, mostlyLiterals,
                               &literals, &tokens);
        mostlyLiterals = literals > tokens - tokens / 8;
    }
    // The near-end loop takes a round of kRoundTokens tokens per refill and
    // tests nothing but the token's kind: it runs only while a whole refill of the
    // stream lies ahead, so the refill leaves at least kRefilledBits real
    // bits, enough for a round, and while a round of the longest matches
    // fits before outputCount, so no length needs cutting. The tail below
    // finishes the stream with every test in place.
    while (u.count >= 0 && u.next <= u.blockLength - kRefillBytes &&
           outputCount - produced >= kRoundTokens * kLookaheadSize) {
        produced = decodeRound(&u, output, produced);
    }
    while (produced < outputCount) {
        if (u.count < kMatchTokenBits)
            refillBits(&u);
        const uint32_t token = peekBits(&u, kMatchTokenBits);
        if (!isMatchToken(token)) {
            skipBits(&u, kLiteralTokenBits);
            if (unpackedPastEnd(&u)) {
                sound = false;
                break;
            }
            output[produced++] = static_cast<uint8_t>(tokenLiteral(token));
            continue;
        }
        skipBits(&u, kMatchTokenBits);
        if (unpackedPastEnd(&u)) {
            sound = false;
            break;
        }
        int32_t length = tokenLength(token);
        if (length > outputCount - produced)
            length = outputCount - produced;
        replayMatch(output, produced, tokenOffset(token), length);
        produced += length;
    }
    unpacker = u;
    finishUnpacking(&unpacker, readPosition);
    return sound;
}
