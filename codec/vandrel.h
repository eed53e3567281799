/*
 * vandrel: a small file codec.
 *
 * Three encodings, chosen per call by a CodecMode:
 *   ModeScramble          the file's bytes XORed with a keyed pseudo-random
 *                         sequence; same length as the source, no header.
 *   ModeCompress          a CompressedContainer: a 12-byte header of three
 *                         big-endian words (uncompressed length, 12, 4)
 *                         followed by the prefix-coded section.
 *   ModeCompressScramble  the same container with every byte from offset 12
 *                         on scrambled; the header stays plain.
 *
 * Every function takes only integers, a byte buffer and FilePaths, and
 * reports by its result alone. Files are opened, read or written whole,
 * and closed within one call; nothing the caller passed is kept afterwards.
 *
 * The library's working state is process-wide and unguarded: calls into it
 * must not overlap, from one thread or several.
 */
#ifndef VANDREL_H
#define VANDREL_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define VR_CALL __stdcall
#else
#define VR_CALL
#endif

#if defined(_WIN32) || !defined(VANDREL_BUILDING)
#define VR_API
#else
#define VR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* How a file is encoded; the first argument of three of the functions. */
typedef int32_t CodecMode;
enum {
    ModeScramble = 0,
    ModeCompress = 1,
    ModeCompressScramble = 2
};

/* 1 for success (or "is a container"), 0 for failure. */
typedef int32_t CodecResult;

/*
 * The key of the scrambler: the sequence starts from seed at every call and
 * each step sets state = multiplier * state + increment (mod 2^32). Decoding
 * needs the key that encoding used; nothing detects a wrong key. The
 * functions take the three words as separate arguments, in this order.
 */
typedef struct ScrambleKey {
    int32_t seed;
    int32_t multiplier;
    int32_t increment;
} ScrambleKey;

/*
 * A narrow, NUL-terminated file name, owned by the caller, relative to the
 * current directory unless absolute. Files are opened "rb" to read and "wb"
 * to write, so bytes pass untranslated.
 */
typedef const char *FilePath;

/*
 * Encodes the file sourcePath into the file destinationPath under mode.
 *
 * Returns 1 when destinationPath holds the whole encoding, else 0:
 *  - destinationPath cannot be opened for writing: 0, nothing is touched;
 *  - both paths name the same file: 0, the file is left as it was;
 *  - otherwise destinationPath is created or emptied first, and stays empty
 *    when the source cannot be read, is empty (ModeScramble only), is too
 *    large (below), cannot be held in memory, or mode is not one of the
 *    three;
 *  - a write or close of the destination that fails gives 0.
 *
 * Source size. Every mode reads the source whole, and a source of 2 GiB or
 * more is refused. ModeScramble holds only the source. The container modes
 * hold the source, the token stream (sized for its worst case, 9/8 of the
 * source) and the container at once, up to about 3.3 times the source for
 * incompressible data, and refuse a source whose worst-case token stream
 * would pass 2^31 bytes: 1,908,874,346 bytes and more. In the 32-bit DLL
 * the process's 2 GiB of address space comes first: measured in a 32-bit
 * process under Wine, sources up to about 450 MB encode in every mode; the
 * container modes fail (0, destination empty) from about 475 MB of
 * incompressible data or about 520 MB of highly compressible data, and
 * ModeScramble from about 615 MB. How the address space is laid out, and
 * what the caller itself holds, moves these figures.
 */
VR_API CodecResult VR_CALL vrEncodeFile(CodecMode mode, int32_t seed, int32_t multiplier,
                                        int32_t increment, FilePath destinationPath,
                                        FilePath sourcePath);

/*
 * Decodes the file path into the DecodeBuffer that buffer and capacity (in
 * bytes) make, writing at most the smaller of capacity and the decoded
 * length (the file's length in ModeScramble, the recorded uncompressed
 * length in the container modes) and never a terminator. Bytes of buffer
 * past what is written stay as they were.
 *
 * Returns 0 without opening anything for a null buffer; 0 with buffer
 * untouched when the file cannot be opened or the mode is not one of the
 * three. ModeScramble: 0 with buffer untouched when capacity is 0 or
 * negative or nothing could be read. Container modes: a capacity of 0 or
 * less (or a recorded length of 0 or less) writes nothing, and gives 1
 * when the header and the prefix-coded section read soundly (the tokens
 * are then not read), else 0. A damaged container gives 0; buffer may then
 * hold part of the output.
 */
VR_API CodecResult VR_CALL vrDecodeFile(CodecMode mode, int32_t seed, int32_t multiplier,
                                        int32_t increment, void *buffer, int32_t capacity,
                                        FilePath path);

/*
 * The decoded length of the file path: under ModeScramble the file's own
 * length (0 for a file of 2 GiB or more); under any other mode its first
 * four bytes read big-endian, which for a container is its uncompressed
 * length (0 for a file shorter than four bytes). 0 when the file cannot be
 * opened. A caller that wants text allocates this plus one, zero-filled.
 */
VR_API int32_t VR_CALL vrGetFileSize(CodecMode mode, FilePath path);

/*
 * 1 when the file's second and third big-endian words are 12 and 4 (the
 * container header of either container mode), else 0.
 */
VR_API CodecResult VR_CALL vrIsCompress(FilePath path);

#ifdef __cplusplus
}
#endif

#endif /* VANDREL_H */
