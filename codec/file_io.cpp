/*
 * Wraps the stdio and platform calls that the codec needs: opening a file, with a null path or
 * (outside Windows) a directory turned into a failed open; measuring a stream with a 64-bit seek
 * and then rewinding it; reading a whole stream into a malloc'd block; reading a big-endian word;
 * and comparing two paths by file identity. readOpenFile relies on measureFileLength leaving the
 * stream at its start before it reads.
 */
#include "file_io.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

FILE *openFile(const char *path, const char *mode)
{
    if (path == nullptr)
        return nullptr;
    FILE *file = std::fopen(path, mode);
#ifndef _WIN32
    // A directory opens for reading here, and a seek to its end gives what
    // its file system likes (1024 on ext4 without dir_index, its size on XFS
    // and btrfs): it is a file that cannot be opened, as on Windows.
    struct stat info;
    // fstat checks the descriptor already opened rather than looking the path up again.
    if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
#endif
    return file;
}

bool measureFileLength(FILE *stream, int32_t *length)
{
#ifdef _WIN32
    const bool seeked = fseeko64(stream, 0, SEEK_END) == 0;
    const int64_t position = seeked ? ftello64(stream) : -1;
#else
    const bool seeked = fseeko(stream, 0, SEEK_END) == 0;
    const int64_t position = seeked ? static_cast<int64_t>(ftello(stream)) : -1;
#endif
    // The rewind runs on every path, even when the seek failed or the length is too large.
    std::rewind(stream);
    if (position < 0 || position > INT32_MAX)
        return false;
    *length = static_cast<int32_t>(position);
    return true;
}

bool readOpenFile(FILE *stream, uint8_t **block, int32_t *length)
{
    int32_t measured = 0;
    *block = nullptr;
    if (!measureFileLength(stream, &measured))
        return false;
    *block = static_cast<uint8_t *>(std::malloc(measured > 0 ? static_cast<size_t>(measured) : 1));
    if (*block == nullptr)
        return false;
    *length = static_cast<int32_t>(std::fread(*block, 1, static_cast<size_t>(measured), stream));
    if (std::ferror(stream) != 0) {
        std::free(*block);
        *block = nullptr;
        return false;
    }
    return true;
}

uint32_t readBigEndian32(FILE *stream, int32_t *bytesRead)
{
    // Missing bytes stay zero: a file holding just 0x12 0x34 gives 0x12340000 with *bytesRead 2.
    uint8_t b[4] = {0, 0, 0, 0};
    *bytesRead = static_cast<int32_t>(std::fread(b, 1, 4, stream));
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

#ifdef _WIN32
static bool identifyFile(const char *path, BY_HANDLE_FILE_INFORMATION *info)
{
    // Access 0 asks only for metadata, and FILE_FLAG_BACKUP_SEMANTICS lets a directory open too.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

bool isSameFile(const char *pathA, const char *pathB)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    if (pathA == nullptr || pathB == nullptr || !identifyFile(pathA, &a) || !identifyFile(pathB, &b))
        return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}
#else
bool isSameFile(const char *pathA, const char *pathB)
{
    struct stat a, b;
    // A path that does not exist yet, such as a new destination, never matches.
    if (pathA == nullptr || pathB == nullptr || stat(pathA, &a) != 0 || stat(pathB, &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif
