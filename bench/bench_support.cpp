/*
 * Supplies what both benchmarks share: inputs from a folder and from fixed-seed generated classes,
 * the timing of one operation against secondsBudget, speed and ratio-range formatting, and
 * in-memory encoding and decoding for the codec and zlib. Each main sets secondsBudget before
 * timing. Decoders expect their output already sized to the input's length.
 */
#include "bench_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>

#include <zlib.h>

#include "container.h"
#include "test_data.h"

// Global, so a main's --seconds option changes every later fastestRun.
double secondsBudget = 0.1;

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double fastestRun(const std::function<void()> &run)
{
    // Starts huge so the first run always replaces it; the do-while runs once even when the budget
    // is zero.
    double best = 1e30;
    const double until = now() + secondsBudget;
    do {
        const double t0 = now();
        run();
        best = std::min(best, now() - t0);
    } while (now() < until);
    return best;
}

double megabytesPerSecond(size_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

std::string ratioRange(const std::vector<double> &ratios, int digits)
{
    char text[64];
    // ratios must hold at least one value; for example {1.234, 1.5} with digits 2 gives
    // "1.23-1.50".
    std::snprintf(text, sizeof text, "%.*f-%.*f", digits, *std::min_element(ratios.begin(), ratios.end()), digits,
                  *std::max_element(ratios.begin(), ratios.end()));
    return text;
}

std::vector<Input> folderInputs(const std::string &folder)
{
    std::vector<Input> inputs;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return inputs;
    while (dirent *entry = readdir(dir)) {
        const std::string path = folder + "/" + entry->d_name;
        struct stat info;
        // stat follows the path, so a link to a regular file counts too; its size sizes the buffer
        // below.
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1024)
            continue;  // too small to time
        Input input{entry->d_name, Bytes(static_cast<size_t>(info.st_size)), true};
        FILE *file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            continue;
        // Keeps only the bytes fread actually returned, should the read come up short.
        input.bytes.resize(std::fread(input.bytes.data(), 1, input.bytes.size(), file));
        std::fclose(file);
        inputs.push_back(input);
    }
    closedir(dir);
    // readdir's order is not fixed, so sorting by name gives each run the same rows.
    std::sort(inputs.begin(), inputs.end(), [](const Input &a, const Input &b) { return a.name < b.name; });
    return inputs;
}

std::vector<Input> generatedInputs(size_t size)
{
    // Fixed seed: every run produces the same generated bytes; next returns the upper 31 bits of
    // the 64-bit linear congruential state.
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    };
    std::vector<Input> inputs;
    auto add = [&](const char *name, const std::function<uint8_t(size_t)> &byteAt) {
        Input input{name, Bytes(size), false};
        for (size_t i = 0; i < size; i++)
            input.bytes[i] = byteAt(i);
        inputs.push_back(input);
    };
    // The order of these calls fixes each input, since the random ones draw from the shared state
    // in turn.
    add("gen: run of one byte", [](size_t) { return uint8_t{0x61}; });
    add("gen: two-byte pattern", [](size_t i) { return static_cast<uint8_t>(i % 2 ? 'b' : 'a'); });
    add("gen: random bytes", [&](size_t) { return static_cast<uint8_t>(next()); });
    add("gen: random, 16 values", [&](size_t) { return static_cast<uint8_t>(next() % 16); });
    Bytes period(4100);
    for (auto &b : period)
        b = static_cast<uint8_t>(next());
    add("gen: period 4100", [&](size_t i) { return period[i % period.size()]; });
    static const char *const words[] = {"the ", "of ", "and ", "a ", "to ", "in ", "is ", "was ",
                                        "that ", "it ", "for ", "Alice ", "said ", "queen ", "rabbit ",
                                        "little ", "thought ", "very ", "down ", "herself, ", "again.\n"};
    std::string text;
    // May overshoot size by part of a word; add reads only the first size characters.
    while (text.size() < size)
        text += words[next() % (sizeof words / sizeof words[0])];
    add("gen: text", [&](size_t i) { return static_cast<uint8_t>(text[i]); });
    return inputs;
}

void encodeVandrel(const Bytes &input, Bytes &container)
{
    // A null result means success; otherwise it names the expectation that broke.
    if (const char *broken = makeContainer(input, &container)) {
        std::fprintf(stderr, "vandrel: encode failed: expected that %s\n", broken);
        std::exit(1);
    }
}

bool decodeVandrel(const Bytes &container, Bytes &decoded)
{
    return decodeContainerMemory(decoded.data(), static_cast<int32_t>(decoded.size()), container.data(),
                                 static_cast<int32_t>(container.size())) == 1;
}

void encodeZlib(const Bytes &input, Bytes &compressed)
{
    // length goes in as the buffer's capacity and comes back as the compressed length that the
    // resize keeps.
    uLongf length = compressBound(static_cast<uLong>(input.size()));
    compressed.resize(length);
    compress2(compressed.data(), &length, input.data(), static_cast<uLong>(input.size()), 6);
    compressed.resize(length);
}

bool decodeZlib(const Bytes &compressed, Bytes &decoded)
{
    uLongf length = static_cast<uLongf>(decoded.size());
    // Also requires the output to fill decoded exactly, so a stream that inflates short fails.
    return uncompress(decoded.data(), &length, compressed.data(), static_cast<uLong>(compressed.size())) == Z_OK &&
           length == decoded.size();
}
