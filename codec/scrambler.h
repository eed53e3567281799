// Scrambler: XOR of each byte with three bits of a keyed 32-bit linear
// congruential generator. The same call with the same key restores the bytes.
#ifndef VANDREL_SCRAMBLER_H
#define VANDREL_SCRAMBLER_H

#include <cstdint>

// Generator state; every scrambleBuffer call seeds it afresh.
extern uint32_t scrambleState;

void seedScrambler(uint32_t seed);

// One step: state = multiplier * state + increment; returns bits 16..30.
int32_t nextScrambleValue(uint32_t multiplier, uint32_t increment);

// Restarts the sequence from seed and XORs byte i of block with the low
// three bits of step i + 1. A null block changes nothing (not even the state).
void scrambleBuffer(uint32_t seed, uint32_t multiplier, uint32_t increment, uint8_t *block,
                    uint32_t count);

#endif
