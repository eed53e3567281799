// Every produced byte goes to the output and into the window, so the window
// holds the last 4096 bytes produced in the same slots as the encoder's and
// an offset names the byte that the encoder meant. A match is copied one
// byte at a time because its source may run into the bytes it produces;
// with 4114 slots a copy of at most 18 bytes never reads a slot that it has
// overwritten with a newer position.
#include "dictionary_decoder.h"

#include <cstring>

#include "bit_stream.h"
#include "format.h"
#include "sliding_window.h"

bool dictionaryDecode(const uint8_t *stream, int32_t streamLength, int32_t *readPosition,
                      int32_t outputCount, uint8_t *output, int32_t, int32_t)
{
    if (stream == nullptr || readPosition == nullptr || output == nullptr)
        return false;
    SlidingWindow window;
    std::memset(&window, 0, sizeof window);
    int32_t produced = 0;
    resetBitState();
    if (!windowInit(&window, powerOfTwo(kOffsetWidth), powerOfTwo(kLengthWidth) + 2))
        return false;

    while (produced < outputCount) {
        const Token token = readToken(stream, streamLength, readPosition);
        if (bitReadPastEnd)
            break;
        if (!token.isMatch) {
            output[produced++] = static_cast<uint8_t>(token.literal);
            windowPush(&window, token.literal);
            continue;
        }
        int32_t source = (window.start + token.offset) % window.slotCount;
        for (int32_t i = 0; i < token.length && produced < outputCount; i++) {
            const int32_t value = window.slots[source];
            output[produced++] = static_cast<uint8_t>(value);
            windowPush(&window, value);
            source = windowNext(source, window.slotCount);
        }
    }
    windowRelease(&window);
    return !bitReadPastEnd;
}
