// A round trip of arbitrary bytes in every mode, in memory: compressBuffer
// and decodeContainerMemory (ModeCompress), the same container scrambled
// from byte 12 on (ModeCompressScramble), and the scrambler alone
// (ModeScramble). The exports' own round trip runs in fuzz_exports.
//
// Input: the source bytes; its first 12 bytes (zeros where it is shorter)
// are also the key.
#include <vector>

#include "container.h"
#include "format.h"
#include "fuzz_common.h"
#include "prefix_section.h"
#include "scrambler.h"

static void checkDecodes(const ExactBlock &container, const uint8_t *source, int32_t length,
                         int32_t capacity)
{
    ExactBlock output(static_cast<size_t>(capacity));
    FUZZ_CHECK(decodeContainerMemory(output.data, capacity, container.data, container.size) == 1);
    const int32_t written = capacity < length ? capacity : length;
    FUZZ_CHECK(written == 0 || std::memcmp(output.data, source, static_cast<size_t>(written)) == 0);
    FUZZ_CHECK(output.allEqualFrom(written, 0xEE));
    FUZZ_CHECK(decodedStream == nullptr);
}

// Scrambling changes only the three low bits of each byte, and scrambling
// again with the same key restores them.
static void checkScrambles(const uint8_t *plain, size_t count, uint32_t seed, uint32_t multiplier,
                           uint32_t increment)
{
    ExactBlock block(plain, count);
    scrambleBuffer(seed, multiplier, increment, block.data, static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; i++)
        FUZZ_CHECK((block.data[i] & 0xF8) == (plain[i] & 0xF8));
    scrambleBuffer(seed, multiplier, increment, block.data, static_cast<uint32_t>(count));
    FUZZ_CHECK(count == 0 || std::memcmp(block.data, plain, count) == 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InputReader keyReader{data, size};
    const uint32_t seed = keyReader.word(), multiplier = keyReader.word(), increment = keyReader.word();
    ExactBlock source(data, size);
    const uint8_t none = 0;
    const uint8_t *input = size > 0 ? source.data : &none;
    const auto length = static_cast<int32_t>(size);

    // ModeCompress: the container, its header, and its decode at full and
    // at half capacity.
    bool compressed;
    {
        AllocationMeter meter;
        compressed = compressBuffer(input, length);
        checkAllocationBound(meter, size, 8);
    }
    FUZZ_CHECK(compressed);
    FUZZ_CHECK(dictionaryStream.data == nullptr && codedSection.data == nullptr);
    FUZZ_CHECK(containerBuffer.data != nullptr && containerBuffer.length == containerBuffer.capacity);
    FUZZ_CHECK(containerBuffer.length >= kHeaderSize + kEmptySectionSize);
    ExactBlock container(containerBuffer.data, static_cast<size_t>(containerBuffer.length));
    resetBuffer(&containerBuffer);
    InputReader header{container.data, kHeaderSize};
    FUZZ_CHECK(header.word() == size);
    FUZZ_CHECK(header.word() == static_cast<uint32_t>(kOffsetWidth));
    FUZZ_CHECK(header.word() == static_cast<uint32_t>(kLengthWidth));
    {
        AllocationMeter meter;
        checkDecodes(container, input, length, length);
        checkAllocationBound(meter, static_cast<size_t>(container.size) + size, 9);
    }
    checkDecodes(container, input, length, length / 2);

    // ModeCompressScramble: the header stays, the rest comes back.
    checkScrambles(container.data + kHeaderSize, static_cast<size_t>(container.size - kHeaderSize),
                   seed, multiplier, increment);

    // ModeScramble.
    checkScrambles(input, size, seed, multiplier, increment);
    return 0;
}
