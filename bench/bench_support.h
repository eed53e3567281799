// What both benchmarks share: their inputs, the timing of one operation,
// and the codec and zlib encoding and decoding in memory.
#ifndef VANDREL_BENCH_SUPPORT_H
#define VANDREL_BENCH_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

struct Input {
    std::string name;
    Bytes bytes;
    bool fromFolder;
};

// How long each timed operation is repeated, in seconds (at least once).
extern double secondsBudget;

// Seconds on a steady clock.
double now();

// Fastest of as many runs as fit secondsBudget (at least one).
double fastestRun(const std::function<void()> &run);

// Uncompressed megabytes (10^6 bytes) per second.
double megabytesPerSecond(size_t bytes, double seconds);

// "lowest-highest" of ratios, with digits decimals each.
std::string ratioRange(const std::vector<double> &ratios, int digits);

// Every regular file of folder of 1 KiB or more (smaller ones are too short
// to time), sorted by name; none when folder cannot be read.
std::vector<Input> folderInputs(const std::string &folder);

// The generated input classes, size bytes each: each stresses the match
// search differently.
std::vector<Input> generatedInputs(size_t size);

// The codec's container of input, through the stage functions
// (makeContainer); exits the process when the encoder fails or breaks a
// promise about its buffers.
void encodeVandrel(const Bytes &input, Bytes &container);
// Decodes container into decoded, which already has the input's length.
bool decodeVandrel(const Bytes &container, Bytes &decoded);

// zlib at level 6 (its default), the same two ways.
void encodeZlib(const Bytes &input, Bytes &compressed);
bool decodeZlib(const Bytes &compressed, Bytes &decoded);

#endif
