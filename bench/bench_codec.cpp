// Speed, ratio and peak heap of the codec beside zlib, and beside lz4 and
// zstd where the build found them for its target (HAVE_LZ4, HAVE_ZSTD).
//
//   bench_codec [folder] [--size BYTES] [--seconds S]
//
// Every regular file of the folder (default: the corpus beside the
// repository, ../shared/corpus, when it exists) and a set of generated
// inputs, each BYTES long (default 1 MiB), are encoded and decoded in
// memory; each operation is repeated for about S seconds (default 0.1),
// five times in turns with the other codecs, and its fastest run counts.
// MB/s is always uncompressed bytes per second, ratio is compressed /
// uncompressed.
// The codec's peak heap is measured through the exported file functions,
// so it includes the library's whole-file reads. Last, the folder's totals
// are set against zlib and against a straightforward encoder made of the
// library's one-step operations (straightforward_encoder.cpp), timed on the
// same files, whose containers must equal the fast encoder's.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifdef HAVE_LZ4
#include <lz4.h>
#endif
#ifdef HAVE_ZSTD
#include <zstd.h>
#endif

#include "bench_support.h"
#include "container.h"
#include "heap_meter.h"
#include "straightforward_encoder.h"
#include "vandrel.h"

struct Measure {
    double encodeSeconds = 0;  // fastest run
    double decodeSeconds = 0;
    size_t compressedSize = 0;
};

struct Codec {
    const char *name;
    // Encodes input into out (resized to the encoded length).
    std::function<void(const Bytes &input, Bytes &out)> encode;
    // Decodes encoded into out, which already has the input's length.
    std::function<bool(const Bytes &encoded, Bytes &out)> decode;
};

constexpr int kRounds = 5;

static std::vector<Codec> codecs()
{
    std::vector<Codec> list;
    list.push_back({"vandrel", encodeVandrel, decodeVandrel});
    list.push_back({"zlib-6", encodeZlib, decodeZlib});
#ifdef HAVE_LZ4
    list.push_back({"lz4",
                    [](const Bytes &in, Bytes &out) {
                        out.resize(static_cast<size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
                        const int length = LZ4_compress_default(reinterpret_cast<const char *>(in.data()),
                                                                reinterpret_cast<char *>(out.data()),
                                                                static_cast<int>(in.size()), static_cast<int>(out.size()));
                        out.resize(static_cast<size_t>(length));
                    },
                    [](const Bytes &in, Bytes &out) {
                        return LZ4_decompress_safe(reinterpret_cast<const char *>(in.data()),
                                                   reinterpret_cast<char *>(out.data()), static_cast<int>(in.size()),
                                                   static_cast<int>(out.size())) == static_cast<int>(out.size());
                    }});
#endif
#ifdef HAVE_ZSTD
    list.push_back({"zstd-3",
                    [](const Bytes &in, Bytes &out) {
                        out.resize(ZSTD_compressBound(in.size()));
                        out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
                    },
                    [](const Bytes &in, Bytes &out) {
                        return ZSTD_decompress(out.data(), out.size(), in.data(), in.size()) == out.size();
                    }});
#endif
    return list;
}

static Measure measure(const Codec &codec, const Bytes &input)
{
    Measure m;
    Bytes encoded;
    m.encodeSeconds = fastestRun([&] { codec.encode(input, encoded); });
    m.compressedSize = encoded.size();
    Bytes decoded(input.size());
    bool sound = true;
    m.decodeSeconds = fastestRun([&] { sound = codec.decode(encoded, decoded) && sound; });
    if (!sound || decoded != input) {
        std::fprintf(stderr, "%s: the round trip does not give the input back\n", codec.name);
        std::exit(1);
    }
    return m;
}

// Peak heap of the exported encode and decode (ModeCompress) of input.
static void measurePeaks(const Bytes &input, const std::string &folder, double *encodePeak, double *decodePeak)
{
    const std::string source = folder + "/source";
    const std::string container = folder + "/container";
    FILE *file = std::fopen(source.c_str(), "wb");
    std::fwrite(input.data(), 1, input.size(), file);
    std::fclose(file);
    heapMeterStart();
    vrEncodeFile(ModeCompress, 0, 0, 0, container.c_str(), source.c_str());
    *encodePeak = static_cast<double>(heapMeterPeak());
    Bytes out(input.size() + 1);
    heapMeterStart();
    vrDecodeFile(ModeCompress, 0, 0, 0, out.data(), static_cast<int32_t>(out.size()), container.c_str());
    *decodePeak = static_cast<double>(heapMeterPeak());
    std::remove(source.c_str());
    std::remove(container.c_str());
}

int main(int argc, char **argv)
{
    std::string folder = VANDREL_BENCH_CORPUS;
    size_t size = size_t{1} << 20;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            size = std::strtoul(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            secondsBudget = std::strtod(argv[++i], nullptr);
        else
            folder = argv[i];
    }
    std::vector<Input> inputs = folderInputs(folder);
    if (inputs.empty())
        std::fprintf(stderr, "bench_codec: no files of 1 KiB or more in %s; generated inputs only\n", folder.c_str());
    for (Input &input : generatedInputs(size))
        inputs.push_back(input);

    char scratch[] = "/tmp/bench_codec.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::vector<Codec> list = codecs();
    std::printf("cores: %ld; folder: %s; generated inputs of %zu bytes; MB/s of uncompressed data, fastest of runs over %.2f s\n\n",
                sysconf(_SC_NPROCESSORS_ONLN), folder.c_str(), size, secondsBudget);
    std::printf("%-24s %9s", "input", "bytes");
    for (const Codec &c : list)
        std::printf(" | %-7s %6s %7s %7s", c.name, "ratio", "enc", "dec");
    std::printf(" | peak enc  dec (x input)\n");

    std::vector<Measure> folderTotals(list.size());
    // The folder's totals of each round, for ratios between codecs timed
    // close together.
    std::vector<std::vector<Measure>> roundTotals(kRounds, std::vector<Measure>(list.size()));
    size_t folderBytes = 0;
    for (const Input &input : inputs) {
        std::printf("%-24.24s %9zu", input.name.c_str(), input.bytes.size());
        std::fflush(stdout);
        // The codecs are timed in turns, kRounds times over, each keeping
        // its fastest, so that a slower spell of a shared machine does not
        // fall on one codec alone.
        std::vector<Measure> best(list.size());
        for (int round = 0; round < kRounds; round++) {
            for (size_t c = 0; c < list.size(); c++) {
                const Measure m = measure(list[c], input.bytes);
                if (input.fromFolder) {
                    roundTotals[round][c].encodeSeconds += m.encodeSeconds;
                    roundTotals[round][c].decodeSeconds += m.decodeSeconds;
                }
                best[c].encodeSeconds = round == 0 ? m.encodeSeconds : std::min(best[c].encodeSeconds, m.encodeSeconds);
                best[c].decodeSeconds = round == 0 ? m.decodeSeconds : std::min(best[c].decodeSeconds, m.decodeSeconds);
                best[c].compressedSize = m.compressedSize;
            }
        }
        for (size_t c = 0; c < list.size(); c++) {
            const Measure &m = best[c];
            std::printf(" | %-7s %6.3f %7.1f %7.1f", "", static_cast<double>(m.compressedSize) / static_cast<double>(input.bytes.size()),
                        megabytesPerSecond(input.bytes.size(), m.encodeSeconds),
                        megabytesPerSecond(input.bytes.size(), m.decodeSeconds));
            std::fflush(stdout);
            if (input.fromFolder) {
                folderTotals[c].encodeSeconds += m.encodeSeconds;
                folderTotals[c].decodeSeconds += m.decodeSeconds;
                folderTotals[c].compressedSize += m.compressedSize;
            }
        }
        if (input.fromFolder)
            folderBytes += input.bytes.size();
        double encodePeak = 0, decodePeak = 0;
        measurePeaks(input.bytes, scratch, &encodePeak, &decodePeak);
        const auto n = static_cast<double>(input.bytes.size());
        std::printf(" | %8.2f %5.2f\n", encodePeak / n, decodePeak / n);
    }
    if (folderBytes > 0) {
        std::printf("%-24s %9zu", "folder total", folderBytes);
        for (const Measure &m : folderTotals)
            std::printf(" | %-7s %6.3f %7.1f %7.1f", "", static_cast<double>(m.compressedSize) / static_cast<double>(folderBytes),
                        megabytesPerSecond(folderBytes, m.encodeSeconds), megabytesPerSecond(folderBytes, m.decodeSeconds));
        std::printf(" |\n");
        // The targets. A shared machine's speed drifts by tens of percent
        // over seconds, and a slow spell can outlast one codec's turn, so
        // each codec's speed is taken from its fastest runs over all the
        // rounds, as in the table above; the range of the ratios within
        // single rounds is printed beside them. The straightforward encoder
        // runs once per file and round, in turns with the fast one; their
        // containers must be the same.
        std::vector<double> straightforwardBest, fastBest;
        std::vector<double> againstStraightforward, encodeAgainstZlib, decodeAgainstZlib;
        for (int round = 0; round < kRounds; round++) {
            double straightforwardSeconds = 0, fastSeconds = 0;
            size_t file = 0;
            for (const Input &input : inputs) {
                if (!input.fromFolder)
                    continue;
                Bytes container, fast;
                const double fastRun = fastestRun([&] { list[0].encode(input.bytes, fast); });
                const double t0 = now();
                if (!straightforwardEncode(input.bytes.data(), static_cast<int32_t>(input.bytes.size()), &container)) {
                    std::fprintf(stderr, "straightforward encode failed\n");
                    std::exit(1);
                }
                const double straightforwardRun = now() - t0;
                if (fast != container) {
                    std::fprintf(stderr, "%s: the encoders' containers differ\n", input.name.c_str());
                    std::exit(1);
                }
                straightforwardSeconds += straightforwardRun;
                fastSeconds += fastRun;
                if (round == 0) {
                    straightforwardBest.push_back(straightforwardRun);
                    fastBest.push_back(fastRun);
                } else {
                    straightforwardBest[file] = std::min(straightforwardBest[file], straightforwardRun);
                    fastBest[file] = std::min(fastBest[file], fastRun);
                }
                file++;
            }
            againstStraightforward.push_back(straightforwardSeconds / fastSeconds);
            encodeAgainstZlib.push_back(roundTotals[round][1].encodeSeconds / roundTotals[round][0].encodeSeconds);
            decodeAgainstZlib.push_back(roundTotals[round][1].decodeSeconds / roundTotals[round][0].decodeSeconds);
        }
        double straightforwardTotal = 0, fastTotal = 0;
        for (size_t file = 0; file < fastBest.size(); file++) {
            straightforwardTotal += straightforwardBest[file];
            fastTotal += fastBest[file];
        }
        std::printf("\nfolder, fastest runs of %d rounds: vandrel encode %.1fx the straightforward encoder (same containers), "
                    "%.2fx zlib-6; decode %.2fx inflate\n",
                    kRounds, straightforwardTotal / fastTotal,
                    folderTotals[1].encodeSeconds / folderTotals[0].encodeSeconds,
                    folderTotals[1].decodeSeconds / folderTotals[0].decodeSeconds);
        std::printf("within single rounds: encode %sx the straightforward encoder, %sx zlib-6; decode %sx inflate\n",
                    ratioRange(againstStraightforward, 1).c_str(), ratioRange(encodeAgainstZlib, 2).c_str(),
                    ratioRange(decodeAgainstZlib, 2).c_str());
    }
    rmdir(scratch);
    return 0;
}
