#include "container_files.h"

#include <cstdio>
#include <cstdlib>

#include "dictionary_decoder.h"
#include "dictionary_encoder.h"
#include "file_io.h"
#include "format.h"
#include "prefix_section.h"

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

// Reads the header and the prefix-coded section of a container. On success
// decodedStream holds the token stream and *outputCount the number of bytes
// to produce: the smaller of capacity and the recorded length.
static bool readContainer(const uint8_t *container, int32_t containerLength, int32_t capacity,
                          int32_t *outputCount, int32_t *offsetWidth, int32_t *lengthWidth)
{
    if (containerLength < kHeaderSize)
        return false;
    int32_t readPosition = 0;
    const int32_t uncompressedLength = readBigEndian32At(container, &readPosition);
    *offsetWidth = readBigEndian32At(container, &readPosition);
    *lengthWidth = readBigEndian32At(container, &readPosition);
    *outputCount = capacity < uncompressedLength ? capacity : uncompressedLength;
    return prefixDecode(container, containerLength, &readPosition);
}

// Replays decodedStream into buffer and releases it.
static int32_t replayStream(uint8_t *buffer, int32_t outputCount, int32_t offsetWidth,
                            int32_t lengthWidth)
{
    int32_t readPosition = 0;
    const bool replayed = dictionaryDecode(decodedStream, decodedStreamLength, &readPosition,
                                           outputCount, buffer, offsetWidth, lengthWidth);
    releaseDecodedStream();
    return replayed ? 1 : 0;
}

int32_t decodeContainerMemory(uint8_t *buffer, int32_t capacity, const uint8_t *container,
                              int32_t containerLength)
{
    if (container == nullptr || buffer == nullptr)
        return 0;
    int32_t outputCount, offsetWidth, lengthWidth;
    if (!readContainer(container, containerLength, capacity, &outputCount, &offsetWidth, &lengthWidth)) {
        releaseDecodedStream();
        return 0;
    }
    return replayStream(buffer, outputCount, offsetWidth, lengthWidth);
}

int32_t decodeContainerFile(uint8_t *buffer, int32_t capacity, const char *path)
{
    if (buffer == nullptr)
        return 0;
    uint8_t *container = nullptr;
    int32_t containerLength = 0;
    if (!readWholeFile(path, &container, &containerLength))
        return 0;
    int32_t outputCount, offsetWidth, lengthWidth;
    const bool sound = readContainer(container, containerLength, capacity, &outputCount,
                                     &offsetWidth, &lengthWidth);
    // The container is not needed once its section is decoded.
    std::free(container);
    if (!sound) {
        releaseDecodedStream();
        return 0;
    }
    return replayStream(buffer, outputCount, offsetWidth, lengthWidth);
}
