// Helpers shared by the fuzz targets: reading parameters from the front of
// the input, checks that abort, and a meter of the bytes that the library
// holds at once. Exact-size copies (ExactBlock) come from test_data.h.
//
// Every target is one LLVMFuzzerTestOneInput. The same file is built twice:
// with -fsanitize=fuzzer for fuzzing (the `fuzz` preset) and with
// replay_main.cpp as an ordinary program that runs a corpus (ctest).
#ifndef VANDREL_FUZZ_COMMON_H
#define VANDREL_FUZZ_COMMON_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "test_data.h"  // ExactBlock

// A failed check is a crash, which both libFuzzer and ctest report.
#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// Takes parameters from the front of the input; once the input is used up,
// every further parameter is 0.
struct InputReader {
    const uint8_t *data;
    size_t size;

    uint8_t byte()
    {
        if (size == 0)
            return 0;
        size--;
        return *data++;
    }
    uint32_t word()  // big-endian, as in the container
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = (v << 8) | byte();
        return v;
    }
};

// A capacity for a decode: any 32-bit value, negative ones included, folded
// into -64 .. 65535 so that the target can own a buffer of that size.
inline int32_t foldCapacity(uint32_t raw)
{
    return static_cast<int32_t>(raw % (65536 + 64)) - 64;
}

// The most bytes allocated through malloc/calloc/realloc at one time while
// a meter runs. Needs the sanitizer's allocation hooks (ASan builds); in a
// build without them the meter reports 0 and checks nothing.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                              void (*)(const volatile void *)) __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void *) __attribute__((weak));
}

struct AllocationMeter {
    static std::atomic<bool> &running()
    {
        static std::atomic<bool> r{false};
        return r;
    }
    static std::atomic<int64_t> &live()
    {
        static std::atomic<int64_t> v{0};
        return v;
    }
    static std::atomic<int64_t> &peak()
    {
        static std::atomic<int64_t> v{0};
        return v;
    }
    static void onMalloc(const volatile void *, size_t size)
    {
        if (!running())
            return;
        const int64_t now = live() += static_cast<int64_t>(size);
        int64_t seen = peak();
        while (now > seen && !peak().compare_exchange_weak(seen, now)) {
        }
    }
    static void onFree(const volatile void *p)
    {
        if (running() && p != nullptr && __sanitizer_get_allocated_size != nullptr)
            live() -= static_cast<int64_t>(__sanitizer_get_allocated_size(p));
    }
    static bool available()
    {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                      __sanitizer_get_allocated_size != nullptr &&
                                      __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree) != 0;
        return installed;
    }

    AllocationMeter()
    {
        if (available()) {
            live() = 0;
            peak() = 0;
            running() = true;
        }
    }
    ~AllocationMeter() { running() = false; }
    // Peak bytes so far (0 without hooks); frees of blocks allocated before
    // the meter started can make `live` dip below 0, never the peak.
    int64_t peakBytes() const { return peak(); }
};

// The library's promise: a call holds no more than a small multiple of its
// input at once. The constant covers the dictionary decoder's ring (16,456
// bytes), the encoder's buffers for tiny inputs and the standard library's
// stream buffers.
inline void checkAllocationBound(const AllocationMeter &meter, size_t inputSize, size_t multiple)
{
    const int64_t bound = static_cast<int64_t>(inputSize * multiple) + 64 * 1024;
    if (meter.peakBytes() > bound) {
        std::fprintf(stderr, "allocated %lld bytes at once for an input of %zu bytes\n",
                     static_cast<long long>(meter.peakBytes()), inputSize);
        std::abort();
    }
}

#endif
