#include "reference_codec.h"

#include <cstring>

#include "prefix_tree.h"

// The numbers are written out, not taken from prefix_tree.h, and the scans
// and the join are this file's own, so that a fault in the library's
// findTwoSmallest, joinNodes or constants shows as a difference.
int32_t buildTreeByScans(int32_t *nodeCounts)
{
    const int32_t ceiling = 0x7FFFFFFE;  // counts at or above never take part
    const int32_t joined = 0x7FFFFFFF;   // the mark of a node already joined
    std::memset(firstChild, 0, sizeof firstChild);
    std::memset(secondChild, 0, sizeof secondChild);
    std::memset(parentLink, 0, sizeof parentLink);
    for (int32_t node = 256;; node++) {
        // The lowest-numbered node of smallest count, then the same among
        // the rest.
        int32_t first = -1, second = -1;
        for (int32_t i = 0; i < node; i++) {
            if (nodeCounts[i] < ceiling && (first < 0 || nodeCounts[i] < nodeCounts[first]))
                first = i;
        }
        for (int32_t i = 0; i < node; i++) {
            if (i != first && nodeCounts[i] < ceiling && (second < 0 || nodeCounts[i] < nodeCounts[second]))
                second = i;
        }
        if (second < 0)
            return node;
        firstChild[node] = first;
        secondChild[node] = second;
        parentLink[first] = node;
        parentLink[second] = -node;
        nodeCounts[node] = static_cast<int32_t>(static_cast<uint32_t>(nodeCounts[first]) +
                                                static_cast<uint32_t>(nodeCounts[second]));
        nodeCounts[first] = joined;
        nodeCounts[second] = joined;
    }
}

int32_t buildTreeByFindTwoSmallest(int32_t *nodeCounts)
{
    std::memset(firstChild, 0, sizeof firstChild);
    std::memset(secondChild, 0, sizeof secondChild);
    std::memset(parentLink, 0, sizeof parentLink);
    int32_t node = kSymbolCount;
    for (;;) {
        int32_t first, second;
        findTwoSmallest(nodeCounts, node, &first, &second);
        if (first < 0 || second < 0)
            return node;
        joinNodes(nodeCounts, node, first, second);
        node++;
    }
}

namespace {

// Bits of a block, most significant first; reading past the end fails.
struct TokenBits {
    const uint8_t *data;
    size_t size;
    size_t bit;
    bool ended;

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

}  // namespace

// The widths and sizes are written out, not taken from format.h, so that
// the reference checks those constants too.
bool decodeTokensByReference(const uint8_t *stream, size_t size, int32_t outputCount, std::vector<uint8_t> *out)
{
    TokenBits bits{stream, size, 0, false};
    out->clear();
    while (static_cast<int64_t>(out->size()) < outputCount) {
        const uint32_t flag = bits.read(1);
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
        const size_t source = (produced > 4096 ? produced - 4096 : 0) + offset;
        for (uint32_t i = 0; i < length && static_cast<int64_t>(out->size()) < outputCount; i++) {
            const size_t from = source + i;
            out->push_back(from < out->size() ? (*out)[from] : 0);
        }
    }
    return true;
}
