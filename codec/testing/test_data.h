// Inputs, containers and file calls that the unit tests, the fuzz targets
// and the seed-corpus generator share. Nothing here checks: each function
// reports what went wrong, and its caller decides how to fail.
#ifndef VANDREL_TEST_DATA_H
#define VANDREL_TEST_DATA_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "vandrel.h"

using Bytes = std::vector<uint8_t>;

// The key of every scrambled file that the tests and the seed corpus make.
inline constexpr ScrambleKey kTestKey = {0x1234567, 1103515245, 12345};
// The three modes; the three and two values that name none; the two
// container modes.
inline constexpr CodecMode kModes[] = {ModeScramble, ModeCompress, ModeCompressScramble};
inline constexpr CodecMode kAllModes[] = {ModeScramble, ModeCompress, ModeCompressScramble, 3, -1};
inline constexpr CodecMode kContainerModes[] = {ModeCompress, ModeCompressScramble};

// vrEncodeFile and vrDecodeFile with the key given as one record.
CodecResult encodeFile(CodecMode mode, const std::string &destination, const std::string &source,
                       ScrambleKey key = kTestKey);
CodecResult decodeFile(CodecMode mode, Bytes &buffer, int32_t capacity, const std::string &path,
                       ScrambleKey key = kTestKey);

Bytes bytesOf(const std::string &text);
// The parts one after another.
Bytes concat(std::initializer_list<Bytes> parts);
// The four bytes of v, most significant first.
Bytes word(uint32_t v);
// Deterministic pseudo-random bytes (each below `alphabet`).
Bytes randomBytes(size_t count, uint32_t seed, int alphabet = 256);

// The container that compressBuffer makes of input, in *container. Null
// when the call keeps its promises (it succeeds, leaves the container's
// block exactly sized and both stage buffers released); otherwise the
// promise that it broke.
const char *makeContainer(const Bytes &input, Bytes *container);
// The prefix-coded section that prefixEncode makes of block, in *section;
// false when prefixEncode fails.
bool makeSection(const Bytes &block, Bytes *section);
// The same bytes as ModeScramble stores them under key: every byte
// scrambled, the sequence starting at the first.
Bytes scrambledFile(Bytes bytes, ScrambleKey key = kTestKey);
// The same container as ModeCompressScramble stores it under key: every
// byte after the header scrambled.
Bytes scrambledForm(Bytes container, ScrambleKey key = kTestKey);

// A heap copy of exactly `size` bytes: nothing lies behind its last byte,
// so that a read or write one byte past it faults under AddressSanitizer.
// new[0] still returns a distinct pointer that may not be dereferenced.
struct ExactBlock {
    uint8_t *data;
    int32_t size;

    ExactBlock(const uint8_t *from, size_t n) : data(new uint8_t[n]), size(static_cast<int32_t>(n))
    {
        if (n > 0)
            std::memcpy(data, from, n);
    }
    explicit ExactBlock(size_t n, uint8_t fill = 0xEE) : data(new uint8_t[n]), size(static_cast<int32_t>(n))
    {
        if (n > 0)
            std::memset(data, fill, n);
    }
    ~ExactBlock() { delete[] data; }
    ExactBlock(const ExactBlock &) = delete;
    ExactBlock &operator=(const ExactBlock &) = delete;

    bool allEqualFrom(int32_t from, uint8_t value) const
    {
        for (int32_t i = from < 0 ? 0 : from; i < size; i++)
            if (data[i] != value)
                return false;
        return true;
    }
};

#endif
