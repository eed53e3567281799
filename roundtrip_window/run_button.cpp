/*
 * The run button's round trip: encode "sample.txt" into "sample.dat"
 * (compressed and scrambled under SampleKey), ask for the decoded length,
 * decode "sample.dat" into a zero-filled buffer one byte longer than that,
 * and show the buffer in a message box captioned "sample.dat".
 *
 * No result of the library stops the round trip: a failed encode leaves
 * "sample.dat" as the library left it and the rest runs on that, a length of
 * 0 gives an empty text, and a failed decode shows what it wrote. Since the
 * library writes at most the recorded length and no terminator, the spare
 * byte stays zero and ends the text. Every click ends in a box.
 *
 * The box has no owner, so the main window stays usable while it is open,
 * and a further click runs a further round trip inside this one's box. By
 * then this round trip has made all of its library calls, so calls into the
 * library never overlap; each click frees its own buffer when its box closes.
 */
#include "run_button.h"

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "sample_key.h"
#include "vandrel.h"

static const char sourcePath[] = "sample.txt";
static const char encodedPath[] = "sample.dat";

void OnRunButtonClick()
{
    vrEncodeFile(ModeCompressScramble, SampleKey.seed, SampleKey.multiplier,
                 SampleKey.increment, encodedPath, sourcePath);

    // The length plus one wraps in 32 bits: a negative length, or 2^31 - 1,
    // gives a capacity below 1, for which no buffer is made.
    const uint32_t reportedLength = (uint32_t)vrGetFileSize(ModeCompressScramble, encodedPath);
    const int32_t capacity = (int32_t)(reportedLength + 1u);
    char *const buffer = capacity >= 1 ? (char *)malloc((size_t)capacity) : NULL;
    if (buffer == NULL) {
        // Nothing to decode into: the click still ends in its box, empty.
        MessageBoxA(NULL, "", encodedPath, MB_OK);
        return;
    }
    memset(buffer, 0, (size_t)capacity);

    vrDecodeFile(ModeCompressScramble, SampleKey.seed, SampleKey.multiplier,
                 SampleKey.increment, buffer, capacity, encodedPath);
    MessageBoxA(NULL, buffer, encodedPath, MB_OK);

    free(buffer);
}
