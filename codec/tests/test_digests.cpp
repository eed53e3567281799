// Digests of the containers that compressBuffer makes of a generated corpus.
//
// The encoded bytes are the library's contract: any change to the match
// search, the chain upkeep, the bit writer or the prefix code that alters a
// single bit of any container shows here. The corpus covers every input
// class that stresses the match search (runs, short periods, random bytes,
// small alphabets whose triples collide in the chain hash, data repeating
// just beyond the window, text, equally long candidates) at lengths around
// the lookahead (18), the window (4096), the ring (4114) and their
// multiples, where the ring wraps and the input ends in every phase.
//
// The expected digests were recorded from the encoder that walks every
// chain in full; each class's digest covers all of its lengths in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "container.h"
#include "dictionary_decoder.h"
#include "prefix_section.h"
#include "test_support.h"

namespace {

// FNV-1a, 64 bits.
struct Digest {
    uint64_t value = 0xCBF29CE484222325ull;
    void add(uint8_t byte)
    {
        value ^= byte;
        value *= 0x100000001B3ull;
    }
    void add(const Bytes &bytes)
    {
        for (uint8_t b : bytes)
            add(b);
    }
    void addLength(size_t length)
    {
        for (int shift = 0; shift < 64; shift += 8)
            add(static_cast<uint8_t>(uint64_t{length} >> shift));
    }
};

// A generator of its own, so that the corpus never changes with the
// helpers of other tests.
struct Random {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

using Generator = std::function<Bytes(size_t length, Random &random)>;

Bytes cycle(const Bytes &pattern, size_t length)
{
    Bytes out(length);
    for (size_t i = 0; i < length; i++)
        out[i] = pattern[i % pattern.size()];
    return out;
}

Bytes randomOver(const Bytes &alphabet, size_t length, Random &random)
{
    Bytes out(length);
    for (auto &b : out)
        b = alphabet[random.below(static_cast<uint32_t>(alphabet.size()))];
    return out;
}

Bytes alphabetOf(int count, int first, int step)
{
    Bytes out;
    for (int i = 0; i < count; i++)
        out.push_back(static_cast<uint8_t>(first + i * step));
    return out;
}

Bytes periodic(size_t period, size_t length, Random &random)
{
    return cycle(randomOver(alphabetOf(256, 0, 1), period, random), length);
}

Bytes textLike(size_t length, Random &random)
{
    static const char *const words[] = {
        "the", "of", "and", "a", "to", "in", "is", "was", "that", "it", "for", "on", "with",
        "Alice", "rabbit", "queen", "said", "thought", "little", "very", "down", "there",
        "would", "could", "herself", "about", "again", "<p>", "</p>", "href=\"", "http://",
        "www.", ".html", "\n", "0123", "1970", "    ", "encoding", "container", "window"};
    const uint32_t wordCount = sizeof words / sizeof words[0];
    std::string text;
    while (text.size() < length) {
        text += words[random.below(wordCount)];
        const uint32_t r = random.below(16);
        text += r == 0 ? ", " : r == 1 ? ". " : r == 2 ? "\n" : " ";
    }
    return Bytes(text.begin(), text.begin() + static_cast<long>(length));
}

// Many equally long candidates: a fixed three-byte stem followed by a
// separator from a small set, so each stem has hundreds of candidates in
// the window whose matches end after 3, 4 or 5 bytes.
Bytes stems(size_t length, Random &random)
{
    Bytes out;
    while (out.size() < length) {
        out.insert(out.end(), {'a', 'b', 'c'});
        out.push_back(static_cast<uint8_t>('w' + random.below(3)));
        if (random.below(4) == 0)
            out.push_back(static_cast<uint8_t>('x' + random.below(2)));
    }
    out.resize(length);
    return out;
}

// A random block of 64 bytes repeated with one byte changed every few
// bytes: long candidates of equal length at many offsets.
Bytes mutatedRepeats(size_t length, Random &random)
{
    const Bytes block = randomOver(alphabetOf(256, 0, 1), 64, random);
    Bytes out = cycle(block, length);
    for (size_t i = random.below(12); i < length; i += 1 + random.below(24))
        out[i] = static_cast<uint8_t>(random.next());
    return out;
}

// Mostly zeros with sparse records, like a table of fixed-width rows.
Bytes sparseRecords(size_t length, Random &random)
{
    Bytes out(length, 0);
    for (size_t row = 0; row < length; row += 32) {
        out[row] = static_cast<uint8_t>(row >> 5);
        for (size_t i = 1; i < 5 && row + i < length; i++)
            out[row + i] = static_cast<uint8_t>(random.below(4) == 0 ? random.next() : i);
    }
    return out;
}

// Segments of the other classes one after another, so runs, periods and
// random data begin and end at every phase of the ring.
Bytes mixed(size_t length, Random &random)
{
    Bytes out;
    while (out.size() < length) {
        const size_t n = 1 + random.below(3000);
        Bytes part;
        switch (random.below(5)) {
        case 0: part = Bytes(n, static_cast<uint8_t>(random.next())); break;
        case 1: part = textLike(n, random); break;
        case 2: part = randomOver(alphabetOf(256, 0, 1), n, random); break;
        case 3: part = cycle(Bytes{'x', 'y', 'z', 'x', 'y'}, n); break;
        default: part = Bytes(out.end() - static_cast<long>(std::min(out.size(), n)), out.end()); break;
        }
        out.insert(out.end(), part.begin(), part.end());
    }
    out.resize(length);
    return out;
}

struct CorpusClass {
    const char *name;
    Generator generate;
    std::vector<size_t> lengths;
    uint64_t digest;
};

// Lengths at which the lookahead, the window and the ring fill or wrap.
std::vector<size_t> edgeLengths()
{
    std::vector<size_t> lengths = {0, 1, 2, 3, 4, 5, 17, 18, 19, 20, 21, 35, 36, 37, 54};
    for (size_t base : {size_t{4096}, size_t{4114}, size_t{2 * 4096}, size_t{2 * 4114},
                        size_t{3 * 4114}, size_t{4 * 4096}})
        for (size_t delta : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{17}, size_t{18}, size_t{19}})
            lengths.push_back(base - 3 + delta);
    return lengths;
}

std::vector<size_t> withLarge(std::vector<size_t> lengths)
{
    lengths.push_back(65536 + 7);
    lengths.push_back(150000);
    return lengths;
}

// Decodes a container in memory, as the container modes do.
Bytes decodeContainer(const Bytes &container, size_t length)
{
    Bytes out(length + 1, 0xEE);
    int32_t position = 12;
    EXPECT_TRUE(prefixDecode(container.data(), static_cast<int32_t>(container.size()), &position));
    int32_t streamPosition = 0;
    EXPECT_TRUE(dictionaryDecode(decodedStream, decodedStreamLength, &streamPosition,
                                 static_cast<int32_t>(length), out.data(), 12, 4));
    releaseDecodedStream();
    EXPECT_EQ(out[length], 0xEE);
    out.pop_back();
    return out;
}

}  // namespace

TEST(ContainerDigests, GeneratedCorpus)
{
    const std::vector<size_t> edges = edgeLengths();
    const std::vector<size_t> large = withLarge(edges);
    const auto run = [](uint8_t value) {
        return [value](size_t n, Random &) { return Bytes(n, value); };
    };
    const auto pattern = [](Bytes p) { return [p](size_t n, Random &) { return cycle(p, n); }; };
    const auto over = [](Bytes alphabet) {
        return [alphabet](size_t n, Random &r) { return randomOver(alphabet, n, r); };
    };
    const auto period = [](size_t p) { return [p](size_t n, Random &r) { return periodic(p, n, r); }; };
    const CorpusClass classes[] = {
        {"run of 0x00", run(0x00), edges, 0xECCA16E49A9BD1F4ull},
        {"run of 0x61", run(0x61), edges, 0x97527CFCC59500BFull},
        {"two-byte pattern", pattern({'a', 'b'}), edges, 0xA6FC7CD066B33BA6ull},
        {"two-byte pattern 00 FF", pattern({0x00, 0xFF}), edges, 0x0093A4545F1D6446ull},
        {"random bytes", over(alphabetOf(256, 0, 1)), large, 0x9B6EABEC7AB8C752ull},
        // Values 0..15: every triple with the same first byte shares one
        // chain hash, though most of them differ.
        {"16 values, low nibble", over(alphabetOf(16, 0, 1)), large, 0xA8AB6B1491744DD2ull},
        {"16 values, spread", over(alphabetOf(16, 7, 16)), edges, 0xC6E4683F9A13DC0Bull},
        {"4 values", over(alphabetOf(4, 0x41, 1)), edges, 0xEE9CF1ACB581C169ull},
        {"period 4097", period(4097), large, 0x99D88D54DD329D66ull},
        {"period 4100", period(4100), edges, 0x8EDC9CDF91F5CEB7ull},
        {"period 4114", period(4114), edges, 0xC87D56B9C5BE86FEull},
        {"period 4115", period(4115), edges, 0xBEF0F62C51D4E916ull},
        {"period 4096", period(4096), edges, 0xE5C605FE54271F1Aull},
        {"text", textLike, large, 0x60A26E45EDA25CABull},
        {"equally long candidates", stems, large, 0x069C6924AE35A59Bull},
        {"mutated repeats", mutatedRepeats, edges, 0x1FAA96BC7123915Cull},
        {"sparse records", sparseRecords, edges, 0x4BF069B6E4DFA8CAull},
        {"mixed segments", mixed, large, 0xB1568FA038C9ED4Eull},
    };

    for (const CorpusClass &c : classes) {
        Digest digest;
        Digest seed;
        seed.add(bytesOf(c.name));
        Random random{seed.value};
        for (size_t length : c.lengths) {
            const Bytes input = c.generate(length, random);
            ASSERT_EQ(input.size(), length);
            const Bytes container = containerOf(input);
            digest.addLength(container.size());
            digest.add(container);
            ASSERT_EQ(decodeContainer(container, length), input) << c.name << ", " << length << " bytes";
        }
        char hex[20];
        std::snprintf(hex, sizeof hex, "0x%016llX", static_cast<unsigned long long>(digest.value));
        EXPECT_EQ(digest.value, c.digest) << c.name << ": " << hex;
    }
}
