// The container in memory: its assembly from the two compression stages,
// and its reading back.
//
//   12 bytes  the header: three big-endian words, uncompressedLength,
//             offsetWidth (12) and lengthWidth (4)
//   the rest  the prefix-coded section of the token stream (prefix_section.h)
#ifndef VANDREL_CONTAINER_H
#define VANDREL_CONTAINER_H

#include <cstdint>

#include "byte_buffer.h"
#include "format.h"

struct ContainerHeader {
    int32_t uncompressedLength;
    int32_t offsetWidth;
    int32_t lengthWidth;
};

// Appends the header's kHeaderSize bytes. False when the buffer cannot take
// them (some may then have been appended).
bool writeContainerHeader(const ContainerHeader *header, ByteBuffer *buffer);

// Reads a header from the first kHeaderSize bytes of block. False, with
// *header untouched, for a block shorter than a header.
bool readContainerHeader(const uint8_t *block, int32_t blockLength, ContainerHeader *header);

// True for the widths that every container records (kOffsetWidth and
// kLengthWidth), which mark a file as a container.
bool hasContainerWidths(const ContainerHeader *header);

// Where compressBuffer leaves the finished container; the caller takes the
// block out (it is not released at the next call).
extern ByteBuffer containerBuffer;
// The token stream and the prefix-coded section; empty between calls.
extern ByteBuffer dictionaryStream;
extern ByteBuffer codedSection;

// Compresses inputLength bytes into a complete container in
// containerBuffer: the header, then the prefix-coded section of the token
// stream. False, with no block in containerBuffer, when an allocation
// fails, input is null, or the worst-case token stream would pass 2^31
// bytes (inputLength 1,908,874,346 and up).
bool compressBuffer(const uint8_t *input, int32_t inputLength);

// Decodes the containerLength bytes of container, held by the caller, into
// buffer: at most min(capacity, uncompressedLength) bytes and no
// terminator. 1 on success; 0 on failure or a null pointer, with buffer
// untouched where the header or the section is damaged.
int32_t decodeContainerMemory(uint8_t *buffer, int32_t capacity, const uint8_t *container,
                              int32_t containerLength);

// decodeContainerMemory for a container in a block from malloc that the
// call takes over: it releases the block as soon as the section is
// decoded, before the bytes are produced, so that the container and the
// bytes are never held at once.
int32_t decodeContainerReleasing(uint8_t *buffer, int32_t capacity, uint8_t *container,
                                 int32_t containerLength);

#endif
