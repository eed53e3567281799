#include "container_files.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "container.h"
#include "file_io.h"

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
    containerBuffer = ByteBuffer{nullptr, 0, 0};
    return 1;
}

int32_t decodeContainerBlock(uint8_t *buffer, int32_t capacity, uint8_t *container, int32_t containerLength)
{
    assert(buffer != nullptr && container != nullptr);
    ContainerHeader header;
    int32_t outputCount;
    const bool sound = readContainer(container, containerLength, capacity, &header, &outputCount);
    // The container is not needed once its section is decoded.
    std::free(container);
    if (!sound)
        return 0;
    return replayContainerStream(buffer, outputCount, &header);
}
