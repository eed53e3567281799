// Counting wrappers around glibc's allocator (see heap_meter.h). Single
// threaded, like the benchmark.
#include "heap_meter.h"

#include <cstddef>
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);
}

// Sums malloc_usable_size of every block handed out and not yet freed, so it counts the
// allocator's rounding and not the requested sizes; it is never zeroed, so a measurement takes its
// value as the baseline instead.
static int64_t liveBytes;
static int64_t baselineBytes;
static int64_t peakBytes;

// A null result, a refused allocation, adds nothing; peakBytes only ever rises here.
static void *counted(void *block)
{
    if (block != nullptr) {
        liveBytes += static_cast<int64_t>(malloc_usable_size(block));
        if (liveBytes > peakBytes)
            peakBytes = liveBytes;
    }
    return block;
}

static void uncount(void *block)
{
    if (block != nullptr)
        liveBytes -= static_cast<int64_t>(malloc_usable_size(block));
}

void heapMeterStart()
{
    baselineBytes = liveBytes;
    peakBytes = liveBytes;
}

// Never negative: heapMeterStart sets peakBytes equal to the baseline and counted only raises it.
int64_t heapMeterPeak() { return peakBytes - baselineBytes; }

extern "C" {
void *malloc(size_t size) { return counted(__libc_malloc(size)); }
void *calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
void free(void *block)
{
    uncount(block);
    __libc_free(block);
}
void *realloc(void *block, size_t size)
{
    if (block != nullptr && size == 0) {  // glibc frees the block and returns null
        free(block);
        return nullptr;
    }
    // The old block's usable size is read before __libc_realloc, because the block may be moved
    // and released by it.
    const int64_t before = block != nullptr ? static_cast<int64_t>(malloc_usable_size(block)) : 0;
    void *grown = __libc_realloc(block, size);
    if (grown == nullptr)
        return nullptr;  // refused: the old block is still live
    // The old size comes off only after success, so a refused growth leaves the count as it was.
    liveBytes -= before;
    return counted(grown);
}
void *memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void *aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
int posix_memalign(void **result, size_t alignment, size_t size)
{
    void *block = counted(__libc_memalign(alignment, size));
    if (block == nullptr)
        return 12;  // ENOMEM
    *result = block;
    return 0;
}
}
