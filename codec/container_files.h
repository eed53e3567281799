// The container modes' files: a source file read whole into a container,
// and a container file's block decoded (the container itself is
// container.h).
#ifndef VANDREL_CONTAINER_FILES_H
#define VANDREL_CONTAINER_FILES_H

#include <cstdint>

#include "byte_buffer.h"

// Holds the source file's bytes while compressFile runs; null otherwise.
extern uint8_t *sourceCopy;

// Reads sourcePath whole and compresses it. Returns 1 with the container's
// block, capacity and length moved into *container (the caller releases
// it), or 0 with *container left empty.
int32_t compressFile(ByteBuffer *container, const char *sourcePath);

// Decodes the containerLength bytes of container, a block from malloc
// (a container file as read, unscrambled where it was scrambled), into
// buffer: at most min(capacity, uncompressedLength) bytes and no
// terminator. Takes the block over and releases it as soon as the section
// is decoded, before the bytes are produced. 1 on success, 0 on failure;
// buffer is untouched where the header or the section is damaged.
int32_t decodeContainerBlock(uint8_t *buffer, int32_t capacity, uint8_t *container, int32_t containerLength);

#endif
