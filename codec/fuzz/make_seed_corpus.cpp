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

#include "format.h"
#include "prefix_section.h"
#include "test_data.h"

namespace fs = std::filesystem;

[[noreturn]] static void fail(const char *what)
{
    std::fprintf(stderr, "make_seed_corpus: %s\n", what);
    std::exit(1);
}

// The key as a fuzz target reads it: seed, multiplier, increment.
static Bytes keyWords()
{
    return concat({word(static_cast<uint32_t>(kTestKey.seed)), word(static_cast<uint32_t>(kTestKey.multiplier)),
                   word(static_cast<uint32_t>(kTestKey.increment))});
}

static Bytes containerOf(const Bytes &input)
{
    Bytes container;
    if (const char *broken = makeContainer(input, &container))
        fail(broken);
    return container;
}

static Bytes sectionOf(const Bytes &block)
{
    Bytes section;
    if (!makeSection(block, &section))
        fail("prefixEncode failed");
    return section;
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
    if (!prefixDecode(container.data(), static_cast<int32_t>(container.size()), &position))
        fail("prefixDecode failed");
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
        bytesOf("a"),
        bytesOf("abc"),
        bytesOf("Hello, world! Hello, world!"),
        Bytes(40, 0x61),
        randomBytes(300, 1, 4),
        randomBytes(600, 2, 256),
        Bytes(5000, 0),
        bytesOf(prose),
    };
    for (const Bytes &source : sources) {
        const auto n = static_cast<uint32_t>(source.size());
        const Bytes container = containerOf(source);
        const Bytes stream = streamOf(container);
        for (uint32_t capacity : {n, n / 2}) {
            corpus.add("container", concat({word(capacity), {0}, keyWords(), container}));
            corpus.add("container", concat({word(capacity), {1}, keyWords(), scrambledForm(container)}));
            corpus.add("dictionary", concat({word(capacity), stream}));
        }
        corpus.add("prefix", Bytes(container.begin() + kHeaderSize, container.end()));
        corpus.add("roundtrip", source);

        const Bytes files[] = {scrambledFile(source), container, scrambledForm(container)};
        for (int mode = 0; mode < 3; mode++)
            corpus.add("exports", concat({{static_cast<uint8_t>(3 + mode)}, keyWords(), word(n), files[mode]}));
    }
    corpus.add("prefix", sectionOf(fibonacciBytes(false)));
    corpus.add("prefix", sectionOf(fibonacciBytes(true)));
    corpus.add("prefix", sectionOf(randomBytes(3000, 3, 256)));
    std::printf("make_seed_corpus: %d inputs in %s\n", corpus.counter, argv[1]);
    return 0;
}
