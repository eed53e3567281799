// The codec's stages done the plain way, as references that the fast paths
// are checked against (tests, fuzz targets) and timed against (benchmark).
#ifndef VANDREL_REFERENCE_CODEC_H
#define VANDREL_REFERENCE_CODEC_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The tree as two full scans per join build it, written here apart from
// the library: the lowest-numbered node of smallest count below the ceiling
// (0x7FFFFFFE), then the same among the rest, joined under the next node
// number with the 32-bit sum of their counts (it wraps) while both are
// marked joined (0x7FFFFFFF), until fewer than two take part. Fills the
// tables that buildPrefixTree fills (firstChild, secondChild, parentLink;
// 0 where unset) from the counts in nodeCounts[0..255]; nodeCounts has
// kTreeEntries entries and is overwritten. Returns what buildPrefixTree
// returns: the next free node number.
int32_t buildTreeByScans(int32_t *nodeCounts);

// The same tree built by the library's reference operations, findTwoSmallest
// and joinNodes, join after join, as the benchmark's straightforward encoder
// builds it; the tests hold it, and so those two, to buildTreeByScans.
int32_t buildTreeByFindTwoSmallest(int32_t *nodeCounts);

// The token stream read one token at a time, as the format describes it: a
// 0 bit and an 8-bit literal, or a 1 bit, a 12-bit offset and a 4-bit
// length less 3, most significant bit first. A match copies from the
// position `offset` after the oldest one in the window (the last 4096
// bytes produced); a position not produced yet reads 0, the ring's initial
// fill. Puts into *out the bytes that the stream's whole tokens give, up to
// outputCount of them, and tells whether they reached outputCount; a token
// cut by the stream's end gives nothing.
bool decodeTokensByReference(const uint8_t *stream, size_t size, int32_t outputCount, std::vector<uint8_t> *out);

#endif
