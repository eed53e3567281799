// Small helpers shared by the codec's tests: scratch folders and whole files.
#ifndef VANDREL_TEST_SUPPORT_H
#define VANDREL_TEST_SUPPORT_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh, empty folder named after the running test, below the working
// directory; returned with a trailing separator.
std::string scratchDir();

void writeFile(const std::string &path, const Bytes &bytes);
Bytes readFile(const std::string &path);
bool fileExists(const std::string &path);

Bytes bytesOf(const std::string &text);
// The container that compressBuffer makes of input; checks that the call
// leaves the container exactly sized and the stage buffers empty.
Bytes containerOf(const Bytes &input);

// The parts one after another.
Bytes concat(std::initializer_list<Bytes> parts);
// The four bytes of v, most significant first.
Bytes word(uint32_t v);

// Deterministic pseudo-random bytes (each below `alphabet`).
Bytes randomBytes(size_t count, uint32_t seed, int alphabet = 256);

// Independent bit helpers for exact vectors: a string of '0'/'1' packed
// most significant bit first, the last byte padded with zeros; and the
// reverse.
Bytes bitsToBytes(const std::string &bits);
std::string bytesToBits(const Bytes &bytes);

// Token strings for expected streams: "0" + 8 bits, or "1" + 12 + 4 bits.
std::string literalBits(int byte);
std::string matchBits(int offset, int length);

#endif
