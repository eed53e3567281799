#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

std::string scratchDir()
{
    const auto *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name)
        if (c == '/')
            c = '_';
    const fs::path dir = fs::path("scratch") / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.generic_string() + "/";
}

void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string &path) { return fs::exists(path); }

Bytes containerOf(const Bytes &input)
{
    Bytes container;
    const char *broken = makeContainer(input, &container);
    EXPECT_STREQ(broken, nullptr) << "the promise of compressBuffer that it broke";
    return container;
}

Bytes sectionOf(const Bytes &block)
{
    Bytes section;
    EXPECT_TRUE(makeSection(block, &section));
    return section;
}

Bytes bitsToBytes(const std::string &bits)
{
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i] == '1')
            out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

std::string bytesToBits(const Bytes &bytes)
{
    std::string bits;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; i--)
            bits += (b >> i) & 1 ? '1' : '0';
    return bits;
}

Bytes noCompleteTreeSection()
{
    const std::string ceilingCount = std::string(29, '1') + "0" + std::string(31, '1');
    return concat({word(1), bitsToBytes(ceilingCount + ceilingCount + std::string(254 * 3, '0') + "1")});
}

static std::string fieldBits(int value, int width)
{
    std::string bits;
    for (int i = width - 1; i >= 0; i--)
        bits += (value >> i) & 1 ? '1' : '0';
    return bits;
}

std::string literalBits(int byte) { return "0" + fieldBits(byte, 8); }

std::string matchBits(int offset, int length) { return "1" + fieldBits(offset, 12) + fieldBits(length - 3, 4); }

static size_t pageSize()
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

GuardedRegion makeGuardedRegion(size_t size, uint8_t fill)
{
    const size_t page = pageSize();
    const size_t used = (size + kCanaryBytes + page - 1) / page * page;
    const size_t total = used + page;
#ifdef _WIN32
    auto *base = static_cast<uint8_t *>(VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous;
    if (base == nullptr || !VirtualProtect(base + used, page, PAGE_NOACCESS, &previous))
        std::abort();
#else
    void *mapped = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto *base = static_cast<uint8_t *>(mapped);
    if (mapped == MAP_FAILED || mprotect(base + used, page, PROT_NONE) != 0)
        std::abort();
#endif
    uint8_t *data = base + used - kCanaryBytes - size;
    std::memset(data, fill, size);
    std::memset(data + size, 0xC5, kCanaryBytes);
    return GuardedRegion{data, size, base, total};
}

bool canaryIntact(const GuardedRegion &region)
{
    for (size_t i = 0; i < kCanaryBytes; i++)
        if (region.data[region.size + i] != 0xC5)
            return false;
    return true;
}

void releaseGuardedRegion(GuardedRegion *region)
{
#ifdef _WIN32
    VirtualFree(region->mapping, 0, MEM_RELEASE);
#else
    munmap(region->mapping, region->mappingSize);
#endif
    region->data = nullptr;
}
