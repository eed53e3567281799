/*
 * Builds the shared test inputs and forwards the tests' calls into the library: the file functions
 * take their key as one ScrambleKey record, compressBuffer and prefixEncode have their output
 * copied into vectors, and scrambleBuffer is applied from a given offset. makeContainer copies the
 * global containerBuffer out, then resets it, and only then checks the stage buffers. That leaves
 * the container buffer released for the next call. makeSection uses a buffer of its own and
 * releases it on every path.
 */
#include "test_data.h"

#include <utility>

#include "byte_buffer.h"
#include "container.h"
#include "format.h"
#include "prefix_section.h"
#include "scrambler.h"

CodecResult encodeFile(CodecMode mode, const std::string &destination, const std::string &source,
                       ScrambleKey key)
{
    return vrEncodeFile(mode, key.seed, key.multiplier, key.increment, destination.c_str(), source.c_str());
}

CodecResult decodeFile(CodecMode mode, Bytes &buffer, int32_t capacity, const std::string &path,
                       ScrambleKey key)
{
    return vrDecodeFile(mode, key.seed, key.multiplier, key.increment, buffer.data(), capacity,
                        path.c_str());
}

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes word(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

Bytes randomBytes(size_t count, uint32_t seed, int alphabet)
{
    Bytes out(count);
    // For seed 0 the product is 0; the +1 keeps the xorshift state from starting at 0, where it
    // would stay 0 for every byte.
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Bits from 8 up are taken, and the modulo keeps each byte below alphabet: with alphabet 4
        // every byte is 0..3; alphabet must lie in 1..256.
        b = static_cast<uint8_t>((x >> 8) % static_cast<uint32_t>(alphabet));
    }
    return out;
}

const char *makeContainer(const Bytes &input, Bytes *container)
{
    const uint8_t none = 0;  // an empty vector's data() may be null
    // Each failure returns the text of the promise that broke rather than failing a test, so
    // callers outside gtest can use it too.
    if (!compressBuffer(input.empty() ? &none : input.data(), static_cast<int32_t>(input.size())))
        return "compressBuffer succeeds";
    // The copy comes before resetBuffer, which releases the block and zeroes capacity and length.
    container->assign(containerBuffer.data, containerBuffer.data + containerBuffer.length);
    // Measured before the reset for the same reason; afterwards both fields read 0 and would
    // always match.
    const bool exactlySized = containerBuffer.capacity == containerBuffer.length;
    resetBuffer(&containerBuffer);
    if (!exactlySized)
        return "the container's block is exactly sized";
    if (dictionaryStream.data != nullptr)
        return "the dictionary stream's buffer is released";
    if (codedSection.data != nullptr)
        return "the coded section's buffer is released";
    return nullptr;
}

bool makeSection(const Bytes &block, Bytes *section)
{
    ByteBuffer buffer{nullptr, 0, 0};
    const uint8_t none = 0;
    // A zero-capacity allocation still yields a block, and prefixEncode grows it as it appends.
    const bool made = allocateBuffer(&buffer, 0) &&
                      prefixEncode(&buffer, block.empty() ? &none : block.data(), static_cast<int32_t>(block.size()));
    if (made)
        section->assign(buffer.data, buffer.data + buffer.length);
    // Runs whether or not the encode succeeded, so a failed prefixEncode leaves no block behind.
    resetBuffer(&buffer);
    return made;
}

// Scrambles bytes from `from` on, the sequence starting there.
static Bytes scrambledFrom(Bytes bytes, size_t from, ScrambleKey key)
{
    // Without this guard, a from at or past the end would make the unsigned length bytes.size() -
    // from wrap to a huge count.
    if (bytes.size() > from)
        scrambleBuffer(static_cast<uint32_t>(key.seed), static_cast<uint32_t>(key.multiplier),
                       static_cast<uint32_t>(key.increment), bytes.data() + from,
                       static_cast<uint32_t>(bytes.size() - from));
    return bytes;
}

Bytes scrambledFile(Bytes bytes, ScrambleKey key) { return scrambledFrom(std::move(bytes), 0, key); }

Bytes scrambledForm(Bytes container, ScrambleKey key)
{
    // The first kHeaderSize bytes stay plain, so the header's recorded length is readable without
    // the key.
    return scrambledFrom(std::move(container), static_cast<size_t>(kHeaderSize), key);
}
