#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "container.h"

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

Bytes bytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

Bytes containerOf(const Bytes &input)
{
    const uint8_t none = 0;  // an empty vector's data() may be null
    EXPECT_TRUE(compressBuffer(input.empty() ? &none : input.data(), static_cast<int32_t>(input.size())));
    Bytes out(containerBuffer.data, containerBuffer.data + containerBuffer.length);
    EXPECT_EQ(containerBuffer.capacity, containerBuffer.length);
    EXPECT_EQ(dictionaryStream.data, nullptr);
    EXPECT_EQ(codedSection.data, nullptr);
    resetBuffer(&containerBuffer);
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes word(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

Bytes randomBytes(size_t count, uint32_t seed, int alphabet)
{
    Bytes out(count);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>((x >> 8) % static_cast<uint32_t>(alphabet));
    }
    return out;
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

static std::string fieldBits(int value, int width)
{
    std::string bits;
    for (int i = width - 1; i >= 0; i--)
        bits += (value >> i) & 1 ? '1' : '0';
    return bits;
}

std::string literalBits(int byte) { return "0" + fieldBits(byte, 8); }

std::string matchBits(int offset, int length) { return "1" + fieldBits(offset, 12) + fieldBits(length - 3, 4); }
