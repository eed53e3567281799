// The prefix-coded section decoder alone (prefixDecode).
//
// Input: the section's bytes (M, the count table, the codes). A section
// that decodes is coded again with prefixEncode, and that section must
// decode to the same bytes and end exactly at its last byte.
#include <vector>

#include "byte_buffer.h"
#include "fuzz_common.h"
#include "prefix_section.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ExactBlock block(data, size);
    int32_t position = 0;
    bool decoded;
    {
        AllocationMeter meter;
        decoded = prefixDecode(block.data, block.size, &position);
        checkAllocationBound(meter, size, 8);
    }
    if (!decoded) {
        FUZZ_CHECK(decodedStream == nullptr && decodedStreamLength == 0);
        return 0;
    }
    const int32_t m = decodedStreamLength;
    InputReader header{data, 4};
    FUZZ_CHECK(m == static_cast<int32_t>(header.word()));
    FUZZ_CHECK(decodedStream != nullptr && m >= 0);
    // 256 count entries of at least 3 bits and M codes of at least 1 bit
    // came from the bytes that the reader took, all inside the block.
    FUZZ_CHECK(position >= 4 && position <= block.size);
    FUZZ_CHECK(int64_t{position - 4} * 8 >= 768 + int64_t{m});

    const std::vector<uint8_t> stream(decodedStream, decodedStream + m);
    releaseDecodedStream();
    const uint8_t none = 0;
    const uint8_t *streamData = m > 0 ? stream.data() : &none;

    ByteBuffer section;
    FUZZ_CHECK(allocateBuffer(&section, 0));
    FUZZ_CHECK(prefixEncode(&section, streamData, m));
    ExactBlock again(section.data, static_cast<size_t>(section.length));
    resetBuffer(&section);
    position = 0;
    FUZZ_CHECK(prefixDecode(again.data, again.size, &position));
    FUZZ_CHECK(position == again.size);
    FUZZ_CHECK(decodedStreamLength == m);
    FUZZ_CHECK(m == 0 || std::memcmp(decodedStream, stream.data(), static_cast<size_t>(m)) == 0);
    releaseDecodedStream();
    return 0;
}
