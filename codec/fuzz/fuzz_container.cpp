// The container decoder from memory (decodeContainerMemory), as the
// ModeCompressScramble path of vrDecodeFile uses it.
//
// Input: capacity (4 bytes, big-endian, folded into -64 .. 65535), flags
// (1 byte; bit 0: unscramble the container from byte 12 on first, as
// ModeCompressScramble does), the key (seed, multiplier, increment: 12
// bytes), then the container's bytes.
#include "container.h"
#include "format.h"
#include "fuzz_common.h"
#include "prefix_section.h"
#include "scrambler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InputReader in{data, size};
    const int32_t capacity = foldCapacity(in.word());
    const uint8_t flags = in.byte();
    const uint32_t seed = in.word(), multiplier = in.word(), increment = in.word();
    ExactBlock container(in.data, in.size);
    if ((flags & 1) != 0 && container.size > kHeaderSize)
        scrambleBuffer(seed, multiplier, increment, container.data + kHeaderSize,
                       static_cast<uint32_t>(container.size - kHeaderSize));

    ExactBlock output(capacity > 0 ? static_cast<size_t>(capacity) : 0);
    int32_t result;
    {
        AllocationMeter meter;
        result = decodeContainerMemory(output.data, capacity, container.data, container.size);
        checkAllocationBound(meter, static_cast<size_t>(container.size), 9);
    }
    FUZZ_CHECK(result == 0 || result == 1);
    FUZZ_CHECK(decodedStream == nullptr && decodedStreamLength == 0);

    // Nothing is written past the recorded length, and nothing at all for a
    // length of 0 or below or a file too short to hold a header.
    if (container.size < kHeaderSize) {
        FUZZ_CHECK(result == 0 && output.allEqualFrom(0, 0xEE));
    } else {
        InputReader header{container.data, 4};
        const auto recorded = static_cast<int32_t>(header.word());
        FUZZ_CHECK(output.allEqualFrom(recorded, 0xEE));
    }
    // Null arguments fail without reading or writing.
    FUZZ_CHECK(decodeContainerMemory(nullptr, capacity, container.data, container.size) == 0);
    FUZZ_CHECK(decodeContainerMemory(output.data, capacity, nullptr, container.size) == 0);
    return 0;
}
