// The four exported file functions. Each stands alone: it opens its files
// by name, and closes them and releases every block it allocated before it
// returns, on every path.
#include "vandrel.h"

#include <cstdlib>

#include "byte_buffer.h"
#include "container.h"
#include "container_files.h"
#include "file_io.h"
#include "format.h"
#include "scrambler.h"

// ModeScramble: the source's bytes, scrambled, and nothing else.
static CodecResult encodeScrambled(uint32_t seed, uint32_t multiplier, uint32_t increment,
                                   FILE *destination, FilePath sourcePath)
{
    FILE *source = openFile(sourcePath, "rb");
    if (source == nullptr)
        return 0;
    int32_t length = 0;
    uint8_t *block = nullptr;
    if (measureFileLength(source, &length) && length > 0)
        block = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(length)));
    if (block == nullptr) {
        std::fclose(source);
        return 0;
    }
    // A file that shrank since it was measured gives what it still holds; a
    // read error is a failure, not a shorter file.
    const auto delivered = static_cast<int32_t>(std::fread(block, 1, static_cast<size_t>(length), source));
    const bool readFailed = std::ferror(source) != 0;
    std::fclose(source);
    CodecResult result = 0;
    if (!readFailed) {
        scrambleBuffer(seed, multiplier, increment, block, static_cast<uint32_t>(delivered));
        result = std::fwrite(block, 1, static_cast<size_t>(delivered), destination) ==
                 static_cast<size_t>(delivered);
    }
    std::free(block);
    return result;
}

// Container modes: compress the source (for any non-zero mode, so a mode
// that then writes nothing has still read its source), then write the
// container plain or scrambled from byte 12 on.
static CodecResult encodeContainer(CodecMode mode, uint32_t seed, uint32_t multiplier,
                                   uint32_t increment, FILE *destination, FilePath sourcePath,
                                   ByteBuffer *container)
{
    if (compressFile(container, sourcePath) == 0 || container->data == nullptr)
        return 0;
    if (mode == ModeCompressScramble)
        scrambleBuffer(seed, multiplier, increment, container->data + kHeaderSize,
                       static_cast<uint32_t>(container->length - kHeaderSize));
    else if (mode != ModeCompress)
        return 0;
    return std::fwrite(container->data, 1, static_cast<size_t>(container->length), destination) ==
           static_cast<size_t>(container->length);
}

CodecResult VR_CALL vrEncodeFile(CodecMode mode, int32_t seed, int32_t multiplier,
                                 int32_t increment, FilePath destinationPath,
                                 FilePath sourcePath)
{
    // Opening the destination empties it, so encoding a file onto itself
    // would destroy it before it is read.
    if (isSameFile(destinationPath, sourcePath))
        return 0;
    FILE *destination = openFile(destinationPath, "wb");
    if (destination == nullptr)
        return 0;
    const auto s = static_cast<uint32_t>(seed);
    const auto m = static_cast<uint32_t>(multiplier);
    const auto i = static_cast<uint32_t>(increment);
    ByteBuffer container = {nullptr, 0, 0};
    CodecResult result = mode == ModeScramble
                             ? encodeScrambled(s, m, i, destination, sourcePath)
                             : encodeContainer(mode, s, m, i, destination, sourcePath, &container);
    if (std::fclose(destination) != 0)
        result = 0;
    resetBuffer(&container);
    return result;
}

// ModeScramble: read straight into the caller's buffer and unscramble there.
static CodecResult decodeScrambled(uint32_t seed, uint32_t multiplier, uint32_t increment,
                                   uint8_t *buffer, int32_t capacity, FILE *file)
{
    if (capacity <= 0)
        return 0;
    const auto delivered = static_cast<uint32_t>(std::fread(buffer, 1, static_cast<size_t>(capacity), file));
    if (delivered == 0)
        return 0;
    scrambleBuffer(seed, multiplier, increment, buffer, delivered);
    return 1;
}

CodecResult VR_CALL vrDecodeFile(CodecMode mode, int32_t seed, int32_t multiplier,
                                 int32_t increment, void *buffer, int32_t capacity,
                                 FilePath path)
{
    if (buffer == nullptr)
        return 0;
    FILE *file = openFile(path, "rb");
    if (file == nullptr)
        return 0;
    auto *output = static_cast<uint8_t *>(buffer);
    const auto s = static_cast<uint32_t>(seed);
    const auto m = static_cast<uint32_t>(multiplier);
    const auto i = static_cast<uint32_t>(increment);
    CodecResult result = 0;
    if (mode == ModeScramble)
        result = decodeScrambled(s, m, i, output, capacity, file);
    else if (mode == ModeCompress || mode == ModeCompressScramble) {
        // The whole file in one block, read once from the open file; a
        // ModeCompressScramble file is restored from byte 12 on first.
        const ScrambleKey key = {seed, multiplier, increment};
        result = decodeContainerFile(output, capacity, file, mode == ModeCompressScramble ? &key : nullptr);
    }
    std::fclose(file);
    return result;
}

int32_t VR_CALL vrGetFileSize(CodecMode mode, FilePath path)
{
    FILE *file = openFile(path, "rb");
    if (file == nullptr)
        return 0;
    int32_t size = 0;
    if (mode == ModeScramble) {
        if (!measureFileLength(file, &size))
            size = 0;
    } else {
        // The header's first word, uncompressedLength, read alone, so that
        // any file of four bytes or more gives its first word.
        int32_t delivered = 0;
        const uint32_t word = readBigEndian32(file, &delivered);
        size = delivered == 4 ? static_cast<int32_t>(word) : 0;
    }
    std::fclose(file);
    return size;
}

CodecResult VR_CALL vrIsCompress(FilePath path)
{
    FILE *file = openFile(path, "rb");
    if (file == nullptr)
        return 0;
    uint8_t bytes[kHeaderSize];
    const auto delivered = static_cast<int32_t>(std::fread(bytes, 1, sizeof bytes, file));
    std::fclose(file);
    ContainerHeader header;  // uncompressedLength plays no part
    return readContainerHeader(bytes, delivered, &header) && hasContainerWidths(&header);
}
