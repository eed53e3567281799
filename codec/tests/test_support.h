// Small helpers for the codec's GoogleTest tests: scratch folders, whole
// files, the shared test data (test_data.h) with its checks made test
// failures, and bit strings for exact vectors.
#ifndef VANDREL_TEST_SUPPORT_H
#define VANDREL_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "test_data.h"

// A fresh, empty folder named after the running test, below the working
// directory; returned with a trailing separator.
std::string scratchDir();

void writeFile(const std::string &path, const Bytes &bytes);
Bytes readFile(const std::string &path);
bool fileExists(const std::string &path);

// The container that compressBuffer makes of input; a failure of the call
// or of its promises about its buffers (makeContainer) fails the test.
Bytes containerOf(const Bytes &input);
// The section that prefixEncode makes of block; its failure fails the test.
Bytes sectionOf(const Bytes &block);

// Independent bit helpers for exact vectors: a string of '0'/'1' packed
// most significant bit first, the last byte padded with zeros; and the
// reverse.
Bytes bitsToBytes(const std::string &bits);
std::string bytesToBits(const Bytes &bytes);

// A prefix-coded section whose count table reads whole but builds no
// complete tree: M of 1, two counts of 2^31 - 1 (each 29 one bits, a zero,
// then 31 low bits), at or above the ceiling so that they never join, 254
// counts of 0, and one bit that would be the code of the one byte if the
// tree were complete.
Bytes noCompleteTreeSection();

// Memory for a decode of size bytes that shows any write past them: the
// bytes sit right before kCanaryBytes canary bytes (0xC5), which end at a
// page that faults on any access where the platform can protect one
// (POSIX and Windows), so a short overrun shows in canaryIntact and a long
// one stops the test.
constexpr size_t kCanaryBytes = 64;
struct GuardedRegion {
    uint8_t *data;    // size bytes, filled with the fill given
    size_t size;
    void *mapping;    // what releaseGuardedRegion gives back
    size_t mappingSize;
};
GuardedRegion makeGuardedRegion(size_t size, uint8_t fill);
bool canaryIntact(const GuardedRegion &region);
void releaseGuardedRegion(GuardedRegion *region);

// Token strings for expected streams: "0" + 8 bits, or "1" + 12 + 4 bits.
std::string literalBits(int byte);
std::string matchBits(int offset, int length);

#endif
