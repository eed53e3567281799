/*
 * Reads a source file whole, compresses it with compressBuffer, and moves the finished container
 * out of containerBuffer to the caller. It also reads a container file whole, restores the bytes
 * past the header when a key is given, and hands the block to decodeContainerReleasing. sourceCopy
 * holds the source bytes only until compressBuffer returns.
 */
#include "container_files.h"

#include <cstdio>
#include <cstdlib>

#include "container.h"
#include "file_io.h"
#include "format.h"
#include "scrambler.h"

uint8_t *sourceCopy;

// Reads the file path whole into a fresh block (see readOpenFile).
static bool readWholeFile(const char *path, uint8_t **block, int32_t *length)
{
    FILE *file = openFile(path, "rb");
    if (file == nullptr)
        return false;
    const bool read = readOpenFile(file, block, length);
    std::fclose(file);
    return read;
}

int32_t compressFile(ByteBuffer *container, const char *sourcePath)
{
    if (container == nullptr)
        return 0;
    std::free(sourceCopy);
    sourceCopy = nullptr;
    int32_t sourceLength = 0;
    if (!readWholeFile(sourcePath, &sourceCopy, &sourceLength))
        return 0;
    const bool compressed = compressBuffer(sourceCopy, sourceLength);
    std::free(sourceCopy);
    sourceCopy = nullptr;
    if (!compressed) {
        resetBuffer(&containerBuffer);
        return 0;
    }
    *container = containerBuffer;
    // Empties containerBuffer so the block belongs only to *container, and a later call does not
    // reuse or release it.
    containerBuffer = ByteBuffer{nullptr, 0, 0};
    return 1;
}

int32_t decodeContainerFile(uint8_t *buffer, int32_t capacity, FILE *file, const ScrambleKey *restoreKey)
{
    uint8_t *block = nullptr;
    int32_t delivered = 0;
    if (buffer == nullptr || !readOpenFile(file, &block, &delivered))
        return 0;
    // Only the bytes after the kHeaderSize header are restored, because the header is left
    // unscrambled.
    if (restoreKey != nullptr && delivered > kHeaderSize)
        scrambleBuffer(static_cast<uint32_t>(restoreKey->seed), static_cast<uint32_t>(restoreKey->multiplier),
                       static_cast<uint32_t>(restoreKey->increment), block + kHeaderSize,
                       static_cast<uint32_t>(delivered - kHeaderSize));
    // decodeContainerReleasing takes over the block from here, so it is not freed in this
    // function.
    return decodeContainerReleasing(buffer, capacity, block, delivered);
}
