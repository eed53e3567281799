#include "container.h"

#include <cstdlib>

#include "bit_stream.h"
#include "dictionary_decoder.h"
#include "dictionary_encoder.h"
#include "prefix_section.h"

ByteBuffer containerBuffer;
ByteBuffer dictionaryStream;
ByteBuffer codedSection;

bool writeContainerHeader(const ContainerHeader *header, ByteBuffer *buffer)
{
    return appendBigEndian32(header->uncompressedLength, buffer) && appendBigEndian32(header->offsetWidth, buffer) &&
           appendBigEndian32(header->lengthWidth, buffer);
}

bool readContainerHeader(const uint8_t *block, int32_t blockLength, ContainerHeader *header)
{
    if (blockLength < kHeaderSize)
        return false;
    int32_t readPosition = 0;
    header->uncompressedLength = readBigEndian32At(block, &readPosition);
    header->offsetWidth = readBigEndian32At(block, &readPosition);
    header->lengthWidth = readBigEndian32At(block, &readPosition);
    return true;
}

bool hasContainerWidths(const ContainerHeader *header)
{
    return header->offsetWidth == kOffsetWidth && header->lengthWidth == kLengthWidth;
}

static void releaseAll()
{
    resetBuffer(&containerBuffer);
    resetBuffer(&dictionaryStream);
    resetBuffer(&codedSection);
}

bool compressBuffer(const uint8_t *input, int32_t inputLength)
{
    if (input == nullptr || inputLength < 0)
        return false;
    // Room for the header and the section's length word; prefixEncode
    // grows the block once more for the rest of the section.
    if (!allocateBuffer(&containerBuffer, kHeaderSize + 4))
        return false;
    // The token stream's block is sized once, for the worst case, and never
    // grows; a stream that could pass 2^31 bytes is refused here.
    const int64_t streamBound = tokenStreamBound(inputLength);
    resetBuffer(&dictionaryStream);
    if (streamBound > INT32_MAX || !allocateBuffer(&dictionaryStream, static_cast<int32_t>(streamBound))) {
        releaseAll();
        return false;
    }
    // The section goes straight after the header in the container's block,
    // which prefixEncode sizes once the section's length is known;
    // codedSection stays empty.
    resetBuffer(&codedSection);
    // The header cannot fail to go in: the block holds 16 bytes.
    const ContainerHeader header = {inputLength, kOffsetWidth, kLengthWidth};
    writeContainerHeader(&header, &containerBuffer);

    if (!encodeTokens(input, inputLength, &dictionaryStream)) {
        releaseAll();
        return false;
    }
    const bool coded = prefixEncode(&containerBuffer, dictionaryStream.data, dictionaryStream.length);
    // The stream is not needed once it is coded; releasing it here keeps
    // the peak at the input, the stream and the container.
    resetBuffer(&dictionaryStream);
    if (!coded) {
        releaseAll();
        return false;
    }
    // The block keeps the bit sink's slack past the section; it is cut to
    // the container's length.
    const int32_t containerLength = containerBuffer.length;
    auto *cut = static_cast<uint8_t *>(std::realloc(containerBuffer.data, static_cast<size_t>(containerLength)));
    if (cut == nullptr) {
        releaseAll();
        return false;
    }
    containerBuffer.data = cut;
    containerBuffer.capacity = containerLength;
    return true;
}

// What both container decoders do: the header, the section into
// decodedStream, then the bytes. taken, where not null, is container's
// block, released as soon as the section is decoded; decodedStream is
// released on every path.
static int32_t decodeContainer(uint8_t *buffer, int32_t capacity, const uint8_t *container,
                               int32_t containerLength, uint8_t *taken)
{
    ContainerHeader header;
    int32_t readPosition = kHeaderSize;
    const bool sectionDecoded = readContainerHeader(container, containerLength, &header) &&
                                prefixDecode(container, containerLength, &readPosition);
    std::free(taken);
    if (!sectionDecoded) {
        releaseDecodedStream();
        return 0;
    }
    const int32_t outputCount = capacity < header.uncompressedLength ? capacity : header.uncompressedLength;
    int32_t streamPosition = 0;
    const bool replayed = dictionaryDecode(decodedStream, decodedStreamLength, &streamPosition, outputCount, buffer,
                                           header.offsetWidth, header.lengthWidth);
    releaseDecodedStream();
    return replayed ? 1 : 0;
}

int32_t decodeContainerMemory(uint8_t *buffer, int32_t capacity, const uint8_t *container,
                              int32_t containerLength)
{
    if (container == nullptr || buffer == nullptr)
        return 0;
    return decodeContainer(buffer, capacity, container, containerLength, nullptr);
}

int32_t decodeContainerReleasing(uint8_t *buffer, int32_t capacity, uint8_t *container, int32_t containerLength)
{
    if (container == nullptr || buffer == nullptr) {
        std::free(container);
        return 0;
    }
    return decodeContainer(buffer, capacity, container, containerLength, container);
}
