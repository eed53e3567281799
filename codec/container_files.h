// The container modes' files: a source file read whole into a container,
// and a container file's block decoded (the container itself is
// container.h).
#ifndef VANDREL_CONTAINER_FILES_H
#define VANDREL_CONTAINER_FILES_H

#include <cstdint>
#include <cstdio>

#include "byte_buffer.h"
#include "vandrel.h"

// Holds the source file's bytes while compressFile runs; null otherwise.
extern uint8_t *sourceCopy;

// Reads sourcePath whole and compresses it. Returns 1 with the container's
// block, capacity and length moved into *container (the caller releases
// it), or 0 with *container left empty.
int32_t compressFile(ByteBuffer *container, const char *sourcePath);

// Reads the open container file file from its start into one block (the
// file is measured and read once), restores its bytes from kHeaderSize on
// with scrambleBuffer where restoreKey is given (a ModeCompressScramble
// file), and decodes it into buffer as decodeContainerReleasing does: at
// most min(capacity, uncompressedLength) bytes and no terminator, the
// block released once the section is decoded. 1 on success; 0 on failure
// or a null buffer, with buffer untouched where the file cannot be read or
// the header or the section is damaged.
int32_t decodeContainerFile(uint8_t *buffer, int32_t capacity, FILE *file, const ScrambleKey *restoreKey);

#endif
