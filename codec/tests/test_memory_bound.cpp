// The bound on memory: decoding a small file whose header claims
// 2 GiB allocates no more than a few kilobytes.
//
// This program is linked with -Wl,--wrap for malloc, calloc, realloc and
// free, so every allocation that the library's own code makes passes
// through the counters below (the standard library's internal ones, such as
// a stream's buffer, do not). The counters add up only while a test has
// switched them on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "test_support.h"
#include "vandrel.h"

extern "C" {
void *__real_malloc(size_t);
void *__real_calloc(size_t, size_t);
void *__real_realloc(void *, size_t);
void __real_free(void *);
}

namespace {

struct Counters {
    bool on = false;
    size_t live = 0;
    size_t peak = 0;
    size_t total = 0;
    size_t largest = 0;
    size_t calls = 0;
    std::map<void *, size_t> *sizes = nullptr;  // allocated by operator new: never wrapped
} counters;

void noteAllocation(void *p, size_t size)
{
    if (!counters.on || p == nullptr)
        return;
    (*counters.sizes)[p] = size;
    counters.live += size;
    counters.total += size;
    counters.calls++;
    counters.peak = std::max(counters.peak, counters.live);
    counters.largest = std::max(counters.largest, size);
}

void noteRelease(void *p)
{
    if (!counters.on || p == nullptr)
        return;
    const auto it = counters.sizes->find(p);
    if (it == counters.sizes->end())
        return;
    counters.live -= it->second;
    counters.sizes->erase(it);
}

struct Metered {
    std::map<void *, size_t> sizes;
    Metered()
    {
        counters = Counters{};
        counters.sizes = &sizes;
        counters.on = true;
    }
    ~Metered() { counters.on = false; }
};

}  // namespace

extern "C" {
void *__wrap_malloc(size_t size)
{
    void *p = __real_malloc(size);
    noteAllocation(p, size);
    return p;
}
void *__wrap_calloc(size_t count, size_t size)
{
    void *p = __real_calloc(count, size);
    noteAllocation(p, count * size);
    return p;
}
void *__wrap_realloc(void *old, size_t size)
{
    void *p = __real_realloc(old, size);
    if (p != nullptr || size == 0)
        noteRelease(old);
    noteAllocation(p, size);
    return p;
}
void __wrap_free(void *p)
{
    noteRelease(p);
    __real_free(p);
}
}

// The counters see the library's allocations: a sound decode allocates at
// least a block for the whole container.
TEST(MemoryBound, TheCountersSeeTheLibrary)
{
    const std::string dir = scratchDir();
    writeFile(dir + "src", randomBytes(3000, 1, 16));
    ASSERT_EQ(encodeFile(ModeCompress, dir + "c", dir + "src"), 1);
    const size_t containerSize = readFile(dir + "c").size();
    Bytes out(3000);
    {
        Metered m;
        ASSERT_EQ(decodeFile(ModeCompress, out, 3000, dir + "c"), 1);
        EXPECT_GE(counters.largest, containerSize);
        EXPECT_EQ(counters.live, 0u) << "every block is released before the export returns";
    }
}

TEST(MemoryBound, TwentyByteFilesThatClaimTwoGibibytes)
{
    const std::string dir = scratchDir();
    struct Case {
        const char *what;
        Bytes file;
    } cases[] = {
        {"uncompressedLength and M of 0x7FFFFFFF",
         concat({word(0x7FFFFFFF), word(12), word(4), word(0x7FFFFFFF), Bytes(4, 0xFF)})},
        {"uncompressedLength 0x7FFFFFFF, M 32 (the most that 4 bytes can code)",
         concat({word(0x7FFFFFFF), word(12), word(4), word(32), Bytes(4, 0)})},
        {"uncompressedLength 0x80000000, M 0x7FFFFFFF",
         concat({word(0x80000000), word(12), word(4), word(0x7FFFFFFF), Bytes(4, 0)})},
    };
    const size_t kFewKilobytes = 4096;
    for (const auto &c : cases) {
        ASSERT_EQ(c.file.size(), 20u);
        for (CodecMode mode : kContainerModes) {
            writeFile(dir + "claim", mode == ModeCompressScramble ? scrambledForm(c.file) : c.file);
            Bytes out(64, 0xEE);
            Metered m;
            EXPECT_EQ(decodeFile(mode, out, INT32_MAX, dir + "claim"), 0) << c.what;
            EXPECT_LE(counters.peak, kFewKilobytes) << c.what << ", mode " << mode;
            EXPECT_LE(counters.total, kFewKilobytes) << c.what << ", mode " << mode;
            EXPECT_GT(counters.calls, 0u) << "the file's block at least passes through the counters";
            EXPECT_EQ(counters.live, 0u) << c.what;
            EXPECT_EQ(vrGetFileSize(mode, (dir + "claim").c_str()),
                      static_cast<int32_t>((uint32_t{c.file[0]} << 24) | (c.file[1] << 16) |
                                           (c.file[2] << 8) | c.file[3]));
        }
    }
}

// A sound container whose header claims 2 GiB: what is held at once stays
// within the file, its token stream (at most 8 times the file) and the
// dictionary decoder's ring (16,456 bytes, if it has one).
TEST(MemoryBound, SoundSectionBehindAClaimOfTwoGibibytes)
{
    const std::string dir = scratchDir();
    writeFile(dir + "src", bytesOf("abcabcabc"));
    ASSERT_EQ(encodeFile(ModeCompress, dir + "c", dir + "src"), 1);
    Bytes container = readFile(dir + "c");
    container[0] = 0x7F;
    container[1] = container[2] = container[3] = 0xFF;
    writeFile(dir + "c", container);
    Bytes out(64, 0xEE);
    Metered m;
    EXPECT_EQ(decodeFile(ModeCompress, out, 64, dir + "c"), 0);
    EXPECT_LE(counters.peak, 9 * container.size() + 16456);
    EXPECT_EQ(counters.live, 0u);
}
