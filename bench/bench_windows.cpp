// Speed and ratio of a Windows build of the codec beside zlib, in one
// process, for comparing the i686 and x86_64 builds under Wine:
//
//   bench_windows [FOLDER] [--size BYTES] [--seconds S] [--rounds N] [--emulator NAME]
//
// Every regular file of FOLDER, when one is given, and the generated inputs,
// BYTES long each (default 256 KiB; 0 for none), go through two round trips:
//   in memory     the stage functions (compressBuffer, decodeContainerMemory)
//                 against compress2 and uncompress at zlib's level 6;
//   file to file  the exports (vrEncodeFile and vrDecodeFile, ModeCompress)
//                 against zlib making the same reads and writes: the whole
//                 source read into memory, compressed and written out; the
//                 whole compressed file read back and inflated into the
//                 caller's buffer.
// The four are timed in turns, N rounds over (default 3), each operation
// repeated for about S seconds (default 0.1) and its fastest run counted.
// MB/s is uncompressed bytes per second, ratio compressed / uncompressed;
// "vandrel/zlib" is zlib's time over the codec's (above 1: the codec is
// faster). The folder's totals add up each file's fastest runs.
//
// A time taken while an emulator runs this process's x86 code says nothing
// about the real target, so the benchmark says whether that was so; the
// sizes, and so the ratio columns, are the same under an emulator. It asks
// the processor (an emulator presents its own model through CPUID), and the
// launcher can add what it knows from outside: --emulator NAME names what
// runs this architecture's programs (scripts/bench-windows.sh takes it from
// the route that scripts/i386.sh chose), "none" when the kernel runs them
// itself.
#include <windows.h>

#include <cpuid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "bench_support.h"
#include "vandrel.h"

// One codec in one setting, as a pair of timed operations. encode leaves
// its output where decode finds it (a process-wide block or a scratch
// file); decode fills out, which already has the input's length.
struct Contender {
    const char *codec;
    bool throughFiles;
    std::function<void(const Input &input)> encode;
    std::function<bool(Bytes &out)> decode;
    std::function<size_t()> encodedSize;
};

struct Measure {
    double encodeSeconds = 0;  // fastest run
    double decodeSeconds = 0;
    size_t compressedSize = 0;
};

// Where the file-to-file contenders read and write, in the temporary folder.
static std::string sourcePath, vandrelPath, zlibPath;
// The in-memory contenders' last outputs.
static Bytes vandrelContainer, zlibCompressed;

static void fail(const char *what, const std::string &where)
{
    std::fprintf(stderr, "bench_windows: %s: %s\n", what, where.c_str());
    std::exit(1);
}

static void writeWholeFile(const std::string &path, const uint8_t *data, size_t length)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, length, file) != length || std::fclose(file) != 0)
        fail("cannot write", path);
}

// The whole of the open file stream in a fresh block, measured first as the
// library measures its files; the caller frees the block.
static uint8_t *readWholeStream(FILE *stream, size_t *length)
{
    std::fseek(stream, 0, SEEK_END);
    const long measured = std::ftell(stream);
    std::rewind(stream);
    auto *block = static_cast<uint8_t *>(std::malloc(measured > 0 ? static_cast<size_t>(measured) : 1));
    if (block == nullptr)
        fail("out of memory", "reading a file whole");
    *length = std::fread(block, 1, static_cast<size_t>(std::max(measured, 0L)), stream);
    return block;
}

static Bytes readWholeFile(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        fail("cannot read", path);
    size_t length = 0;
    uint8_t *block = readWholeStream(file, &length);
    std::fclose(file);
    Bytes bytes(block, block + length);
    std::free(block);
    return bytes;
}

// zlib's side of vrEncodeFile: destination opened first, source read whole,
// compressed, written, every block released.
static void encodeZlibFile(const char *destination, const char *source)
{
    FILE *out = std::fopen(destination, "wb");
    FILE *in = std::fopen(source, "rb");
    if (out == nullptr || in == nullptr)
        fail("cannot open", source);
    size_t length = 0;
    uint8_t *input = readWholeStream(in, &length);
    std::fclose(in);
    uLongf compressedLength = compressBound(static_cast<uLong>(length));
    auto *compressed = static_cast<uint8_t *>(std::malloc(compressedLength));
    compress2(compressed, &compressedLength, input, static_cast<uLong>(length), 6);
    std::fwrite(compressed, 1, compressedLength, out);
    std::fclose(out);
    std::free(compressed);
    std::free(input);
}

// zlib's side of vrDecodeFile: the file read whole and inflated into the
// caller's buffer.
static bool decodeZlibFile(uint8_t *buffer, size_t capacity, const char *path)
{
    FILE *in = std::fopen(path, "rb");
    if (in == nullptr)
        return false;
    size_t length = 0;
    uint8_t *compressed = readWholeStream(in, &length);
    std::fclose(in);
    uLongf decodedLength = static_cast<uLongf>(capacity);
    const bool sound = uncompress(buffer, &decodedLength, compressed, static_cast<uLong>(length)) == Z_OK;
    std::free(compressed);
    return sound && decodedLength == capacity;
}

static size_t fileLength(const std::string &path) { return readWholeFile(path).size(); }

static std::vector<Contender> contenders()
{
    std::vector<Contender> list;
    list.push_back({"vandrel", false, [](const Input &input) { encodeVandrel(input.bytes, vandrelContainer); },
                    [](Bytes &out) { return decodeVandrel(vandrelContainer, out); },
                    [] { return vandrelContainer.size(); }});
    list.push_back({"zlib-6", false, [](const Input &input) { encodeZlib(input.bytes, zlibCompressed); },
                    [](Bytes &out) { return decodeZlib(zlibCompressed, out); },
                    [] { return zlibCompressed.size(); }});
    list.push_back({"vandrel", true,
                    [](const Input &) {
                        if (vrEncodeFile(ModeCompress, 0, 0, 0, vandrelPath.c_str(), sourcePath.c_str()) != 1)
                            fail("vrEncodeFile failed on", sourcePath);
                    },
                    [](Bytes &out) {
                        return vrDecodeFile(ModeCompress, 0, 0, 0, out.data(), static_cast<int32_t>(out.size()),
                                            vandrelPath.c_str()) == 1;
                    },
                    [] { return fileLength(vandrelPath); }});
    list.push_back({"zlib-6", true, [](const Input &) { encodeZlibFile(zlibPath.c_str(), sourcePath.c_str()); },
                    [](Bytes &out) { return decodeZlibFile(out.data(), out.size(), zlibPath.c_str()); },
                    [] { return fileLength(zlibPath); }});
    return list;
}

static Measure measure(const Contender &contender, const Input &input)
{
    Measure m;
    m.encodeSeconds = fastestRun([&] { contender.encode(input); });
    m.compressedSize = contender.encodedSize();
    Bytes decoded(input.bytes.size());
    bool sound = true;
    m.decodeSeconds = fastestRun([&] { sound = contender.decode(decoded) && sound; });
    if (!sound || decoded != input.bytes)
        fail(contender.throughFiles ? "the file round trip does not give the input back" :
                                      "the round trip in memory does not give the input back",
             std::string(contender.codec) + " on " + input.name);
    return m;
}

// What the processor says of itself: its brand string and, when it reports
// running under a hypervisor, that hypervisor's signature. QEMU's software
// emulation (TCG) signs "TCGTCGTCGTCG" and brands its models "QEMU ...";
// a hardware hypervisor such as KVM may show a QEMU model too, but signs
// with its own name, and the code then runs natively.
struct ProcessorIdentity {
    char brand[49];
    char hypervisor[13];
};

static ProcessorIdentity identifyProcessor()
{
    ProcessorIdentity identity = {};
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000000, &a, &b, &c, &d) && a >= 0x80000004) {
        for (unsigned leaf = 0; leaf < 3; leaf++) {
            __cpuid(0x80000002 + leaf, a, b, c, d);
            const unsigned words[4] = {a, b, c, d};
            std::memcpy(identity.brand + 16 * leaf, words, 16);
        }
    }
    if (__get_cpuid(1, &a, &b, &c, &d) && (c >> 31) != 0) {
        __cpuid(0x40000000, a, b, c, d);
        const unsigned words[3] = {b, c, d};
        std::memcpy(identity.hypervisor, words, 12);
    }
    // Brands are padded with spaces on either side.
    for (size_t n = std::strlen(identity.brand); n > 0 && identity.brand[n - 1] == ' '; n--)
        identity.brand[n - 1] = 0;
    return identity;
}

static bool emulatedByProcessor(const ProcessorIdentity &identity)
{
    const char *brand = identity.brand + std::strspn(identity.brand, " ");
    return std::strcmp(identity.hypervisor, "TCGTCGTCGTCG") == 0 ||
           (std::strncmp(brand, "QEMU", 4) == 0 && identity.hypervisor[0] == 0);
}

static void printTableHeader(const char *title)
{
    std::printf("\n%s\n%-24s %9s | %-7s %6s %7s %7s | %-7s %6s %7s %7s | vandrel/zlib enc  dec\n", title, "input",
                "bytes", "vandrel", "ratio", "enc", "dec", "zlib-6", "ratio", "enc", "dec");
}

static void printRow(const char *name, size_t bytes, const Measure &vandrel, const Measure &zlib)
{
    std::printf("%-24.24s %9zu", name, bytes);
    for (const Measure *m : {&vandrel, &zlib})
        std::printf(" | %-7s %6.3f %7.1f %7.1f", "",
                    static_cast<double>(m->compressedSize) / static_cast<double>(bytes),
                    megabytesPerSecond(bytes, m->encodeSeconds), megabytesPerSecond(bytes, m->decodeSeconds));
    std::printf(" | %16.2f %5.2f\n", zlib.encodeSeconds / vandrel.encodeSeconds,
                zlib.decodeSeconds / vandrel.decodeSeconds);
}

int main(int argc, char **argv)
{
    std::string folder, emulator;
    size_t size = size_t{1} << 18;
    int rounds = 3;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            size = std::strtoul(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            secondsBudget = std::strtod(argv[++i], nullptr);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--emulator") == 0 && i + 1 < argc)
            emulator = argv[++i];
        else if (argv[i][0] != '-' && folder.empty())
            folder = argv[i];
        else {
            std::fprintf(stderr,
                         "usage: bench_windows [FOLDER] [--size BYTES] [--seconds S] [--rounds N] [--emulator NAME]\n");
            return 2;
        }
    }
    std::vector<Input> inputs = folder.empty() ? std::vector<Input>() : folderInputs(folder);
    if (!folder.empty() && inputs.empty())
        fail("no file of 1 KiB or more can be read in", folder);
    if (size > 0)
        for (Input &input : generatedInputs(size))
            inputs.push_back(input);
    if (inputs.empty())
        fail("nothing to measure", "give a folder or --size");

    char temporary[MAX_PATH + 1];
    const DWORD temporaryLength = GetTempPathA(sizeof temporary, temporary);
    if (temporaryLength == 0 || temporaryLength > MAX_PATH)
        fail("no temporary folder", "GetTempPathA");
    const std::string scratch = std::string(temporary) + "vandrel-bench-" + std::to_string(GetCurrentProcessId());
    sourcePath = scratch + "-source";
    vandrelPath = scratch + "-vandrel";
    zlibPath = scratch + "-zlib";

    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const ProcessorIdentity processor = identifyProcessor();
    const bool byProcessor = emulatedByProcessor(processor);
    const bool byLauncher = !emulator.empty() && emulator != "none";
    const bool emulated = byProcessor || byLauncher;
#ifdef __SSE2__
    const char *const baseline = "SSE2";
#else
    const char *const baseline = "no SSE2";
#endif
    std::printf("build: Windows %s (%s); cores: %lu\n", sizeof(void *) == 4 ? "i686" : "x86_64", baseline,
                static_cast<unsigned long>(system.dwNumberOfProcessors));
    std::printf("x86 code: %s (processor: \"%s\"%s%s; launcher: %s)\n", emulated ? "EMULATED" : "native",
                processor.brand + std::strspn(processor.brand, " "), processor.hypervisor[0] ? ", hypervisor " : "",
                processor.hypervisor, emulator.empty() ? "not asked" : byLauncher ? emulator.c_str() : "kernel runs it");
    std::printf("folder: %s; generated inputs of %zu bytes; fastest of runs over %.2f s in each of %d rounds\n",
                folder.empty() ? "(none)" : folder.c_str(), size, secondsBudget, rounds);
    if (emulated)
        std::printf("WARNING: an emulator ran this process: its times, MB/s and vandrel/zlib figures mean nothing "
                    "(the compressed / uncompressed ratios hold).\n");

    const std::vector<Contender> list = contenders();
    std::vector<std::vector<Measure>> results(inputs.size(), std::vector<Measure>(list.size()));
    // Each round's folder totals, for the spread of the ratios within rounds.
    std::vector<std::vector<Measure>> roundTotals(static_cast<size_t>(rounds), std::vector<Measure>(list.size()));
    size_t folderBytes = 0;
    for (size_t n = 0; n < inputs.size(); n++) {
        const Input &input = inputs[n];
        std::fprintf(stderr, "  %s\n", input.name.c_str());
        writeWholeFile(sourcePath, input.bytes.data(), input.bytes.size());
        std::vector<Measure> &best = results[n];
        for (int round = 0; round < rounds; round++) {
            for (size_t c = 0; c < list.size(); c++) {
                const Measure m = measure(list[c], input);
                if (input.fromFolder) {
                    roundTotals[static_cast<size_t>(round)][c].encodeSeconds += m.encodeSeconds;
                    roundTotals[static_cast<size_t>(round)][c].decodeSeconds += m.decodeSeconds;
                }
                best[c].encodeSeconds = round == 0 ? m.encodeSeconds : std::min(best[c].encodeSeconds, m.encodeSeconds);
                best[c].decodeSeconds = round == 0 ? m.decodeSeconds : std::min(best[c].decodeSeconds, m.decodeSeconds);
                best[c].compressedSize = m.compressedSize;
            }
        }
        // The export writes the very container that the stage functions build.
        if (readWholeFile(vandrelPath) != vandrelContainer)
            fail("vrEncodeFile and compressBuffer give different containers for", input.name);
        if (input.fromFolder)
            folderBytes += input.bytes.size();
    }
    std::remove(sourcePath.c_str());
    std::remove(vandrelPath.c_str());
    std::remove(zlibPath.c_str());

    std::vector<Measure> folderTotals(list.size());
    for (size_t n = 0; n < inputs.size(); n++) {
        if (!inputs[n].fromFolder)
            continue;
        for (size_t c = 0; c < list.size(); c++) {
            folderTotals[c].encodeSeconds += results[n][c].encodeSeconds;
            folderTotals[c].decodeSeconds += results[n][c].decodeSeconds;
            folderTotals[c].compressedSize += results[n][c].compressedSize;
        }
    }
    for (size_t first : {size_t{0}, size_t{2}}) {
        printTableHeader(first == 0 ? "in memory (stage functions; zlib compress2 and uncompress)"
                                    : "file to file (exports; zlib with the same reads and writes)");
        for (size_t n = 0; n < inputs.size(); n++)
            printRow(inputs[n].name.c_str(), inputs[n].bytes.size(), results[n][first], results[n][first + 1]);
        if (folderBytes > 0)
            printRow("folder total", folderBytes, folderTotals[first], folderTotals[first + 1]);
    }
    if (folderBytes > 0) {
        std::printf("\nfolder, vandrel/zlib from the fastest runs of %d rounds (in single rounds):\n", rounds);
        for (size_t first : {size_t{0}, size_t{2}}) {
            std::vector<double> encodeRatios, decodeRatios;
            for (const std::vector<Measure> &totals : roundTotals) {
                encodeRatios.push_back(totals[first + 1].encodeSeconds / totals[first].encodeSeconds);
                decodeRatios.push_back(totals[first + 1].decodeSeconds / totals[first].decodeSeconds);
            }
            std::printf("  %-13s encode %.2fx zlib-6 (%s), decode %.2fx inflate (%s)\n",
                        first == 0 ? "in memory:" : "file to file:",
                        folderTotals[first + 1].encodeSeconds / folderTotals[first].encodeSeconds,
                        ratioRange(encodeRatios, 2).c_str(),
                        folderTotals[first + 1].decodeSeconds / folderTotals[first].decodeSeconds,
                        ratioRange(decodeRatios, 2).c_str());
        }
    }
    if (emulated)
        std::printf("WARNING: an emulator ran this process's x86 code: the MB/s and the vandrel/zlib figures above "
                    "mean nothing for the real target; do not use them. The ratio columns (compressed / "
                    "uncompressed) do not depend on it.\n");
    return 0;
}
