/*
 * Keeps one global generator state, reseeded by every scrambleBuffer call, and XORs each byte with
 * a step's value modulo 8, so repeating a call with the same arguments restores the bytes.
 */
#include "scrambler.h"

uint32_t scrambleState;

void seedScrambler(uint32_t seed) { scrambleState = seed; }

int32_t nextScrambleValue(uint32_t multiplier, uint32_t increment)
{
    scrambleState = multiplier * scrambleState + increment;
    return static_cast<int32_t>((scrambleState >> 16) & 0x7FFF);
}

void scrambleBuffer(uint32_t seed, uint32_t multiplier, uint32_t increment, uint8_t *block,
                    uint32_t count)
{
    if (block == nullptr)
        return;
    seedScrambler(seed);
    for (uint32_t i = 0; i < count; i++)
        block[i] ^= static_cast<uint8_t>(nextScrambleValue(multiplier, increment) % 8);
}
