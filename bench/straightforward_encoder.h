// The encoder as the library's named operations spell it out, one step at
// a time: the ring of 4114 slots, hash chains walked whole by
// findLongestMatch, every slot outside the history visited after each step
// to unlink the positions that left, a chain walked to its tail for each
// insertion, the tree built by two full scans per join, a call per token
// bit and per code bit, a buffer that grows a byte at a time. The
// benchmark times it as the baseline that the fast encoder is measured
// against; its containers are the same bytes.
#ifndef VANDREL_BENCH_STRAIGHTFORWARD_ENCODER_H
#define VANDREL_BENCH_STRAIGHTFORWARD_ENCODER_H

#include <cstdint>
#include <vector>

// The container of input; false when an allocation fails.
bool straightforwardEncode(const uint8_t *input, int32_t inputLength, std::vector<uint8_t> *container);

#endif
