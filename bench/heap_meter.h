// Peak heap use of one operation, for the benchmark only.
//
// The benchmark replaces the C allocator's entry points with thin wrappers
// around glibc's own, which count the usable size of every live block. The
// library, zlib, lz4, zstd and the C++ runtime all allocate through them.
#ifndef VANDREL_BENCH_HEAP_METER_H
#define VANDREL_BENCH_HEAP_METER_H

#include <cstdint>

// Starts a measurement: blocks already live count as the baseline.
void heapMeterStart();

// The most bytes live at once above the baseline since heapMeterStart.
int64_t heapMeterPeak();

#endif
