// The dictionary-stage decoder alone (dictionaryDecode), checked against a
// plain reference decoder written from the token format.
//
// Input: outputCount (4 bytes, big-endian, folded into -64 .. 65535), then
// the token stream.
#include <vector>

#include "dictionary_decoder.h"
#include "fuzz_common.h"

namespace {

// Bits of a block, most significant first; reading past the end fails.
struct BitReader {
    const uint8_t *data;
    size_t size;
    size_t bit = 0;
    bool ended = false;

    uint32_t read(int count)
    {
        uint32_t v = 0;
        for (int i = 0; i < count; i++) {
            if (bit >= size * 8) {
                ended = true;
                return 0;
            }
            v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
            bit++;
        }
        return v;
    }
};

// The output as positions: a match copies from the position `offset` after
// the oldest one in the window (the last 4096 produced); a position not
// produced yet reads 0, the ring's initial fill.
bool referenceDecode(const uint8_t *stream, size_t size, int32_t outputCount,
                     std::vector<uint8_t> *out)
{
    BitReader bits{stream, size};
    while (static_cast<int64_t>(out->size()) < outputCount) {
        const uint32_t flag = bits.read(1);
        if (bits.ended)
            return false;
        if (flag == 0) {
            const uint32_t literal = bits.read(8);
            if (bits.ended)
                return false;
            out->push_back(static_cast<uint8_t>(literal));
            continue;
        }
        const uint32_t offset = bits.read(12);
        const uint32_t length = bits.read(4) + 3;
        if (bits.ended)
            return false;
        const size_t produced = out->size();
        const size_t base = (produced > 4096 ? produced - 4096 : 0) + offset;
        for (uint32_t i = 0; i < length && static_cast<int64_t>(out->size()) < outputCount; i++) {
            const size_t from = base + i;
            out->push_back(from < out->size() ? (*out)[from] : 0);
        }
    }
    return true;
}

}  // namespace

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
    const bool expectedDecoded = referenceDecode(stream.data, in.size, outputCount, &expected);
    FUZZ_CHECK(decoded == expectedDecoded);
    // A failed decode has written the bytes it produced before the stream
    // ran out, and nothing after them.
    FUZZ_CHECK(expected.empty() ||
               std::memcmp(output.data, expected.data(), expected.size()) == 0);
    FUZZ_CHECK(output.allEqualFrom(static_cast<int32_t>(expected.size()), 0xEE));
    return 0;
}
