/*
 * vandrelTest: one round trip through vandrel.dll, run from the entry
 * function of a graphical program that opens no window of its own.
 *
 * It encodes "sample.txt" into "sample.dat" (compressed and scrambled under
 * SampleKey), asks for the decoded length, decodes "sample.dat" into a
 * zero-filled buffer one byte longer than that, and shows the buffer in a
 * message box captioned "sample.dat". The spare byte stays zero, because the
 * library writes at most the recorded length and no terminator, so the box
 * always gets a terminated text.
 *
 * It stops quietly, showing nothing, when the encode fails, when the length
 * gives no usable buffer size, or when the buffer cannot be allocated. It
 * reads no command line and always ends with exit code 0.
 */
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "sample_key.h"
#include "vandrel.h"

static const char sourcePath[] = "sample.txt";
static const char encodedPath[] = "sample.dat";

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    if (vrEncodeFile(ModeCompressScramble, SampleKey.seed, SampleKey.multiplier,
                     SampleKey.increment, encodedPath, sourcePath) == 0)
        return 0;

    // The length plus one wraps in 32 bits: a recorded length of 2^31 - 1
    // gives a negative capacity, which stops the run like a length of 0.
    const uint32_t reportedLength = (uint32_t)vrGetFileSize(ModeCompressScramble, encodedPath);
    const int32_t capacity = (int32_t)(reportedLength + 1u);
    if (capacity <= 1)
        return 0;

    char *const buffer = (char *)malloc((size_t)capacity);
    if (buffer == NULL)
        return 0;
    memset(buffer, 0, (size_t)capacity);

    // A failed decode still shows the box: whatever it wrote, up to the first
    // zero byte, or an empty text.
    vrDecodeFile(ModeCompressScramble, SampleKey.seed, SampleKey.multiplier,
                 SampleKey.increment, buffer, capacity, encodedPath);
    MessageBoxA(NULL, buffer, encodedPath, MB_OK);

    free(buffer);
    return 0;
}
