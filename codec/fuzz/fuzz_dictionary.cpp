// The dictionary-stage decoder alone (dictionaryDecode), checked against
// the plain reference decoder written from the token format
// (decodeTokensByReference).
//
// Input: outputCount (4 bytes, big-endian, folded into -64 .. 65535), then
// the token stream.
#include <vector>

#include "dictionary_decoder.h"
#include "fuzz_common.h"
#include "reference_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InputReader in{data, size};
    const int32_t outputCount = foldCapacity(in.word());
    ExactBlock stream(in.data, in.size);
    ExactBlock output(outputCount > 0 ? static_cast<size_t>(outputCount) : 0);

    int32_t position = 0;
    bool decoded;
    {
        AllocationMeter meter;
        decoded = dictionaryDecode(stream.data, stream.size, &position, outputCount, output.data, 12, 4);
        checkAllocationBound(meter, 0, 0);
    }
    FUZZ_CHECK(position >= 0 && position <= stream.size);

    std::vector<uint8_t> expected;
    const bool expectedDecoded = decodeTokensByReference(stream.data, in.size, outputCount, &expected);
    FUZZ_CHECK(decoded == expectedDecoded);
    // A failed decode has written the bytes it produced before the stream
    // ran out, and nothing after them.
    FUZZ_CHECK(expected.empty() ||
               std::memcmp(output.data, expected.data(), expected.size()) == 0);
    FUZZ_CHECK(output.allEqualFrom(static_cast<int32_t>(expected.size()), 0xEE));
    return 0;
}
