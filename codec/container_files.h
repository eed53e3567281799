// The container modes' files: a source file read whole into a container,
// and a container file decoded (the container itself is container.h).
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

// Reads the container file path (by name, twice: once to measure it) and
// decodes it into buffer, writing at most min(capacity, uncompressedLength)
// bytes and no terminator. 1 on success, 0 on failure.
int32_t decodeContainerFile(uint8_t *buffer, int32_t capacity, const char *path);

#endif
