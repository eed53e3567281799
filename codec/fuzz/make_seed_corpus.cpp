// Writes a seed corpus for every fuzz target, made by the library itself:
// small real containers, their prefix-coded sections and token streams, and
// encoded files, each laid out as its target reads its input.
//
//   make_seed_corpus OUTPUT_DIR   ->   OUTPUT_DIR/<target>/seed-NN
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "container.h"
#include "format.h"
#include "prefix_section.h"
#include "scrambler.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

static const uint32_t kKey[3] = {0x1234567, 1103515245, 12345};

static void putWord(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

static void putKey(Bytes &out)
{
    for (uint32_t w : kKey)
        putWord(out, w);
}

static Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

static Bytes textOf(const std::string &s) { return Bytes(s.begin(), s.end()); }

static Bytes pseudoRandom(size_t n, uint32_t seed, int alphabet)
{
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>((x >> 8) % static_cast<uint32_t>(alphabet));
    }
    return out;
}

static Bytes containerOf(const Bytes &input)
{
    const uint8_t none = 0;
    if (!compressBuffer(input.empty() ? &none : input.data(), static_cast<int32_t>(input.size()))) {
        std::fprintf(stderr, "make_seed_corpus: compressBuffer failed\n");
        std::exit(1);
    }
    Bytes out(containerBuffer.data, containerBuffer.data + containerBuffer.length);
    resetBuffer(&containerBuffer);
    return out;
}

static Bytes scrambled(Bytes container)
{
    scrambleBuffer(kKey[0], kKey[1], kKey[2], container.data() + kHeaderSize,
                   static_cast<uint32_t>(container.size() - kHeaderSize));
    return container;
}

// A prefix-coded section of block alone.
static Bytes sectionOf(const Bytes &block)
{
    ByteBuffer section;
    const uint8_t none = 0;
    if (!allocateBuffer(&section, 0) ||
        !prefixEncode(&section, block.empty() ? &none : block.data(), static_cast<int32_t>(block.size()))) {
        std::fprintf(stderr, "make_seed_corpus: prefixEncode failed\n");
        std::exit(1);
    }
    Bytes out(section.data, section.data + section.length);
    resetBuffer(&section);
    return out;
}

// Bytes of 20 values with Fibonacci counts (17,710 in all), the rarest
// first: codes of 19 down to 1 bits, so the first codes together are longer
// than a 64-bit reader holds, and longer than a decoder's table; then the
// same bytes shuffled, so long codes sit between short ones.
static Bytes fibonacciBytes(bool shuffled)
{
    Bytes out;
    uint32_t a = 1, b = 1;
    for (int s = 0; s < 20; s++) {
        out.insert(out.end(), a, static_cast<uint8_t>(s * 13));
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    uint32_t state = 99;
    for (size_t i = out.size() - 1; shuffled && i > 0; i--) {
        state = state * 1103515245u + 12345u;
        std::swap(out[i], out[(state >> 8) % (i + 1)]);
    }
    return out;
}

static Bytes streamOf(const Bytes &container)
{
    int32_t position = kHeaderSize;
    if (!prefixDecode(container.data(), static_cast<int32_t>(container.size()), &position)) {
        std::fprintf(stderr, "make_seed_corpus: prefixDecode failed\n");
        std::exit(1);
    }
    Bytes out(decodedStream, decodedStream + decodedStreamLength);
    releaseDecodedStream();
    return out;
}

struct Corpus {
    fs::path root;
    int counter = 0;

    void add(const std::string &target, const Bytes &bytes)
    {
        const fs::path dir = root / target;
        fs::create_directories(dir);
        char name[32];
        std::snprintf(name, sizeof name, "seed-%02d", counter++);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    Corpus corpus{argv[1]};
    fs::remove_all(corpus.root);

    std::string prose;
    while (prose.size() < 5000)
        prose += "It was the best of times, it was the worst of times, it was the age of wisdom. ";
    const std::vector<Bytes> sources = {
        {},
        textOf("a"),
        textOf("abc"),
        textOf("Hello, world! Hello, world!"),
        Bytes(40, 0x61),
        pseudoRandom(300, 1, 4),
        pseudoRandom(600, 2, 256),
        Bytes(5000, 0),
        textOf(prose),
    };
    for (const Bytes &source : sources) {
        const auto n = static_cast<uint32_t>(source.size());
        const Bytes container = containerOf(source);
        const Bytes stream = streamOf(container);
        for (uint32_t capacity : {n, n / 2}) {
            Bytes plainHead, scrambledHead;
            putWord(plainHead, capacity);
            plainHead.push_back(0);
            putKey(plainHead);
            putWord(scrambledHead, capacity);
            scrambledHead.push_back(1);
            putKey(scrambledHead);
            corpus.add("container", plainHead + container);
            corpus.add("container", scrambledHead + scrambled(container));

            Bytes count;
            putWord(count, capacity);
            corpus.add("dictionary", count + stream);
        }
        corpus.add("prefix", Bytes(container.begin() + kHeaderSize, container.end()));
        corpus.add("roundtrip", source);

        Bytes scrambledFile = source;
        scrambleBuffer(kKey[0], kKey[1], kKey[2], scrambledFile.data(), n);
        const Bytes files[] = {scrambledFile, container, scrambled(container)};
        for (int mode = 0; mode < 3; mode++) {
            Bytes head = {static_cast<uint8_t>(3 + mode)};
            putKey(head);
            putWord(head, n);
            corpus.add("exports", head + files[mode]);
        }
    }
    corpus.add("prefix", sectionOf(fibonacciBytes(false)));
    corpus.add("prefix", sectionOf(fibonacciBytes(true)));
    corpus.add("prefix", sectionOf(pseudoRandom(3000, 3, 256)));
    std::printf("make_seed_corpus: %d inputs in %s\n", corpus.counter, argv[1]);
    return 0;
}
