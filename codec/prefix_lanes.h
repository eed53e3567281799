// What the prefix decoder's lanes did in a section (prefix_decoder.cpp).
// Lanes decode the very symbols that one lane decodes, so nothing in a
// decode's result shows whether they ran or fell into step; this report
// does, for the tests. Only the library and its tests include it.
#ifndef VANDREL_PREFIX_LANES_H
#define VANDREL_PREFIX_LANES_H

#include <cstdint>

// Lanes decoded at once in a long section (why three: prefix_decoder.cpp).
constexpr int32_t kLanes = 3;

// One lane's work; its places count bits from the section's first code.
struct LaneEnd {
    uint64_t startBit;  // where it began
    uint64_t endBit;    // where it stopped
    int32_t symbols;    // how many symbols it decoded
    bool metNext;       // whether it started a code at a code start that the next lane marked (never the last)
};

// The lanes of one section: lanes is kLanes where the section was decoded
// in lanes, 0 where one lane decoded it all (then nothing else is set).
// placed symbols, from the first lanes' work joined while each met the
// next, stood in place when one lane took over for the rest.
struct LaneWork {
    int32_t lanes;
    int32_t placed;
    LaneEnd lane[kLanes];
};

// prefixDecode (prefix_section.h), reporting its lanes' work in *work.
bool prefixDecodeReportingLanes(const uint8_t *block, int32_t blockLength, int32_t *readPosition,
                                LaneWork *work);

#endif
