// The library's few dealings with files beyond fopen/fread/fwrite.
#ifndef VANDREL_FILE_IO_H
#define VANDREL_FILE_IO_H

#include <cstdint>
#include <cstdio>

// fopen that treats a null path, and a directory, as a file that cannot be
// opened.
FILE *openFile(const char *path, const char *mode);

// Length of an open stream: seek to its end, take the position, rewind.
// False when the position cannot be taken or is 2^31 bytes or more, so a
// large file is never mistaken for the low 32 bits of its length.
bool measureFileLength(FILE *stream, int32_t *length);

// Reads an open stream from its start into a fresh block of its measured
// length (the caller releases it) and sets *length to the bytes delivered.
// False, with no block, when the stream cannot be measured (2 GiB or more),
// the block cannot be allocated, or the read fails. A file that grew since
// it was measured gives only the measured bytes; one that shrank gives what
// it holds.
bool readOpenFile(FILE *stream, uint8_t **block, int32_t *length);

// Reads the next four bytes of stream, the first most significant. Sets
// *bytesRead to the number that the read delivered (0 to 4).
uint32_t readBigEndian32(FILE *stream, int32_t *bytesRead);

// True when both paths name one existing file (same device and inode, or
// same volume and file index on Windows), whatever their spelling.
bool isSameFile(const char *pathA, const char *pathB);

#endif
