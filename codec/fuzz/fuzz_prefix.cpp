// The prefix-coded section decoder alone (prefixDecode), checked against a
// plain reference decoder written from the section layout: the count table
// read bit by bit, the tree built by two scans per join (buildTreeByScans),
// and each code walked one bit per level from the root.
//
// Input: the section's bytes (M, the count table, the codes). A section
// that decodes is also coded again with prefixEncode, and that section must
// decode to the same bytes and end exactly at its last byte.
#include <vector>

#include "fuzz_common.h"
#include "prefix_section.h"
#include "prefix_tree.h"
#include "reference_codec.h"

namespace {

// Bits of a block, most significant first, fetched a byte at a time as the
// library's one-bit reader does; a fetch at or past the end fails.
struct RefBits {
    const uint8_t *data;
    int32_t size;
    int32_t next;  // the next byte to fetch; the read position
    int32_t taken = 8;
    uint32_t byte = 0;
    bool ended = false;

    uint32_t bit()
    {
        if (taken == 8) {
            if (next >= size) {
                ended = true;
                return 0;
            }
            byte = data[next++];
            taken = 0;
        }
        return (byte >> (7 - taken++)) & 1;
    }
};

// The decode that the section's layout and the damage choices call for:
// false when the block has no M, M is negative or above eight times the
// bytes after it, an entry has 30 or more leading one bits, the tree is not
// complete, or a bit lies past the block.
bool refDecode(const uint8_t *data, int32_t size, std::vector<uint8_t> *out, int32_t *position)
{
    if (size < 4)
        return false;
    const int32_t m = static_cast<int32_t>((uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                                           (uint32_t{data[2]} << 8) | data[3]);
    if (m < 0 || int64_t{m} > int64_t{size - 4} * 8)
        return false;
    RefBits bits{data, size, 4};
    int32_t counts[kTreeEntries] = {};
    for (int32_t s = 0; s < 256; s++) {
        int32_t k = 0;
        while (bits.bit() == 1) {
            if (bits.ended || ++k >= 30)
                return false;
        }
        uint32_t v = 0;
        for (int32_t j = 0; j < k + 2; j++)
            v |= bits.bit() << j;
        if (bits.ended)
            return false;
        counts[s] = static_cast<int32_t>(v);
    }
    if (buildTreeByScans(counts) != kCompleteTree)
        return false;
    for (int32_t i = 0; i < m; i++) {
        int32_t node = kCompleteTree - 1;
        while (node >= kSymbolCount)
            node = bits.bit() ? secondChild[node] : firstChild[node];
        if (bits.ended)
            return false;
        out->push_back(static_cast<uint8_t>(node));
    }
    *position = bits.next;
    return true;
}

}  // namespace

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
    std::vector<uint8_t> expected;
    int32_t expectedPosition = 0;
    const bool expectedDecoded = refDecode(block.data, block.size, &expected, &expectedPosition);
    FUZZ_CHECK(decoded == expectedDecoded);
    if (!decoded) {
        FUZZ_CHECK(decodedStream == nullptr && decodedStreamLength == 0);
        return 0;
    }
    const int32_t m = decodedStreamLength;
    FUZZ_CHECK(decodedStream != nullptr && m == static_cast<int32_t>(expected.size()));
    FUZZ_CHECK(m == 0 || std::memcmp(decodedStream, expected.data(), expected.size()) == 0);
    // The read position stands just past the last byte of which a bit was
    // taken, inside the block.
    FUZZ_CHECK(position == expectedPosition && position <= block.size);

    const Bytes stream(decodedStream, decodedStream + m);
    releaseDecodedStream();

    Bytes section;
    FUZZ_CHECK(makeSection(stream, &section));
    ExactBlock again(section.data(), section.size());
    position = 0;
    FUZZ_CHECK(prefixDecode(again.data, again.size, &position));
    FUZZ_CHECK(position == again.size);
    FUZZ_CHECK(decodedStreamLength == m);
    FUZZ_CHECK(m == 0 || std::memcmp(decodedStream, stream.data(), static_cast<size_t>(m)) == 0);
    releaseDecodedStream();
    return 0;
}
