// The four exports on a file written from the input.
//
// Input: a mode byte (taken as a signed value; it picks the "other" mode
// tried beside 0, 1 and 2), the key (seed, multiplier, increment: 12
// bytes), capacity (4 bytes, big-endian, folded into -64 .. 65535), then
// the file's bytes.
//
// The file is decoded in every mode and compared with what the in-memory
// decoder gives for the same bytes; then it is encoded in every mode, and
// the encoded file is measured, recognised and decoded back.
#include <unistd.h>

#include <string>
#include <vector>

#include "container.h"
#include "format.h"
#include "fuzz_common.h"
#include "prefix_section.h"
#include "scrambler.h"
#include "vandrel.h"

namespace {

// One private folder per process, removed at exit.
std::string workDir()
{
    static std::string dir;
    if (dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        if (tmp == nullptr && access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        std::string pattern = base + "/vandrel-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr);
        dir = pattern + "/";
        std::atexit([] {
            for (const char *name : {"in", "out"})
                unlink((dir + name).c_str());
            rmdir(dir.c_str());
        });
    }
    return dir;
}

void writeWhole(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

std::vector<uint8_t> readWhole(const std::string &path)
{
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    for (int c; (c = std::fgetc(f)) != EOF;)
        bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
}

uint32_t wordAt(const uint8_t *p)
{
    InputReader r{p, 4};
    return r.word();
}

struct Key {
    uint32_t seed, multiplier, increment;
};

// What vrDecodeFile must give for the bytes of a file in a container mode:
// the in-memory decoder's result on the same bytes (unscrambled from byte
// 12 on for ModeCompressScramble).
int32_t expectedContainerDecode(CodecMode mode, const Key &key, const uint8_t *file, size_t size,
                                int32_t capacity, ExactBlock *output)
{
    ExactBlock container(file, size);
    if (mode == ModeCompressScramble && container.size > kHeaderSize)
        scrambleBuffer(key.seed, key.multiplier, key.increment, container.data + kHeaderSize,
                       static_cast<uint32_t>(container.size - kHeaderSize));
    if (size == 0)
        return 0;
    return decodeContainerMemory(output->data, capacity, container.data, container.size);
}

CodecResult decodeFile(CodecMode mode, const Key &key, ExactBlock *output, int32_t capacity,
                       const std::string &path, size_t fileSize)
{
    AllocationMeter meter;
    const CodecResult r = vrDecodeFile(mode, static_cast<int32_t>(key.seed), static_cast<int32_t>(key.multiplier),
                                       static_cast<int32_t>(key.increment), output->data, capacity,
                                       path.c_str());
    checkAllocationBound(meter, fileSize, 10);
    return r;
}

void checkDecodeInEveryMode(const std::string &path, const uint8_t *file, size_t size,
                            const Key &key, int32_t capacity, CodecMode otherMode)
{
    const size_t bufferSize = capacity > 0 ? static_cast<size_t>(capacity) : 0;
    const auto n = static_cast<int32_t>(size);

    // ModeScramble: the first min(capacity, size) bytes, unscrambled.
    {
        ExactBlock output(bufferSize);
        const CodecResult r = decodeFile(ModeScramble, key, &output, capacity, path, size);
        const int32_t written = capacity < n ? capacity : n;
        FUZZ_CHECK(r == (written > 0 ? 1 : 0));
        if (written > 0) {
            ExactBlock expected(file, static_cast<size_t>(written));
            scrambleBuffer(key.seed, key.multiplier, key.increment, expected.data,
                           static_cast<uint32_t>(written));
            FUZZ_CHECK(std::memcmp(output.data, expected.data, static_cast<size_t>(written)) == 0);
        }
        FUZZ_CHECK(output.allEqualFrom(written > 0 ? written : 0, 0xEE));
    }
    // The container modes agree with the in-memory decoder, byte for byte.
    for (CodecMode mode : {ModeCompress, ModeCompressScramble}) {
        ExactBlock output(bufferSize), expected(bufferSize);
        const CodecResult r = decodeFile(mode, key, &output, capacity, path, size);
        const int32_t e = expectedContainerDecode(mode, key, file, size, capacity, &expected);
        FUZZ_CHECK(r == e);
        FUZZ_CHECK(bufferSize == 0 || std::memcmp(output.data, expected.data, bufferSize) == 0);
        FUZZ_CHECK(decodedStream == nullptr);
    }
    // Any other mode fails and leaves the buffer alone.
    {
        ExactBlock output(bufferSize);
        FUZZ_CHECK(decodeFile(otherMode, key, &output, capacity, path, size) == 0);
        FUZZ_CHECK(output.allEqualFrom(0, 0xEE));
    }
    FUZZ_CHECK(vrDecodeFile(ModeCompress, 1, 2, 3, nullptr, capacity, path.c_str()) == 0);
}

void checkEncodeInEveryMode(const std::string &in, const std::string &out, const uint8_t *file,
                            size_t size, const Key &key, CodecMode otherMode)
{
    const auto n = static_cast<int32_t>(size);
    for (CodecMode mode : {CodecMode{ModeScramble}, CodecMode{ModeCompress}, CodecMode{ModeCompressScramble}, otherMode}) {
        CodecResult r;
        {
            AllocationMeter meter;
            r = vrEncodeFile(mode, static_cast<int32_t>(key.seed), static_cast<int32_t>(key.multiplier),
                             static_cast<int32_t>(key.increment), out.c_str(), in.c_str());
            checkAllocationBound(meter, size, 10);
        }
        const std::vector<uint8_t> encoded = readWhole(out);
        if (mode == otherMode || (mode == ModeScramble && size == 0)) {
            FUZZ_CHECK(r == 0 && encoded.empty());
            continue;
        }
        FUZZ_CHECK(r == 1);
        if (mode == ModeScramble) {
            FUZZ_CHECK(encoded.size() == size);
            FUZZ_CHECK(vrGetFileSize(mode, out.c_str()) == n);
        } else {
            FUZZ_CHECK(encoded.size() >= static_cast<size_t>(kHeaderSize + kEmptySectionSize));
            FUZZ_CHECK(wordAt(encoded.data()) == size);
            FUZZ_CHECK(vrGetFileSize(mode, out.c_str()) == n);
            FUZZ_CHECK(vrIsCompress(out.c_str()) == 1);
        }
        ExactBlock decoded(size);
        const CodecResult d = decodeFile(mode, key, &decoded, n, out, encoded.size());
        FUZZ_CHECK(d == 1);
        FUZZ_CHECK(size == 0 || std::memcmp(decoded.data, file, size) == 0);
    }
    // A file encoded onto itself is left as it was.
    FUZZ_CHECK(vrEncodeFile(ModeCompress, 1, 2, 3, in.c_str(), in.c_str()) == 0);
    FUZZ_CHECK(readWhole(in) == std::vector<uint8_t>(file, file + size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InputReader in{data, size};
    auto otherMode = static_cast<CodecMode>(static_cast<int8_t>(in.byte()));
    if (otherMode >= ModeScramble && otherMode <= ModeCompressScramble)
        otherMode += 3;
    Key key;
    key.seed = in.word();
    key.multiplier = in.word();
    key.increment = in.word();
    const int32_t capacity = foldCapacity(in.word());
    const uint8_t *file = in.data;
    const size_t fileSize = in.size;

    const std::string dir = workDir();
    const std::string inPath = dir + "in", outPath = dir + "out";
    writeWhole(inPath, file, fileSize);
    const auto n = static_cast<int32_t>(fileSize);

    // The length query and the container test.
    FUZZ_CHECK(vrGetFileSize(ModeScramble, inPath.c_str()) == n);
    const int32_t headerWord = fileSize >= 4 ? static_cast<int32_t>(wordAt(file)) : 0;
    for (CodecMode mode : {CodecMode{ModeCompress}, CodecMode{ModeCompressScramble}, otherMode})
        FUZZ_CHECK(vrGetFileSize(mode, inPath.c_str()) == headerWord);
    const bool isContainer = fileSize >= 12 && wordAt(file + 4) == 12 && wordAt(file + 8) == 4;
    FUZZ_CHECK(vrIsCompress(inPath.c_str()) == (isContainer ? 1 : 0));

    checkDecodeInEveryMode(inPath, file, fileSize, key, capacity, otherMode);
    checkEncodeInEveryMode(inPath, outPath, file, fileSize, key, otherMode);
    return 0;
}
