#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
