// The container modes of the exported file functions.
#include <gtest/gtest.h>

#include "test_support.h"
#include "vandrel.h"

static const Bytes kEmptyContainer = [] {
    // This is what ModeCompress writes for an empty source: a zero recorded length, the words 12
    // and 4, then zeros up to 112 bytes.
    Bytes c = {0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 4};
    c.resize(112, 0);
    return c;
}();

TEST(ContainerModes, EmptySource)
{
    const std::string dir = scratchDir();
    writeFile(dir + "empty", {});
    ASSERT_EQ(encodeFile(ModeCompress, dir + "plain", dir + "empty"), 1);
    EXPECT_EQ(readFile(dir + "plain"), kEmptyContainer);
    ASSERT_EQ(encodeFile(ModeCompressScramble, dir + "scrambled", dir + "empty"), 1);
    // The scrambled form is the plain container with every byte after the 12-byte header
    // scrambled, so the two differ only there.
    EXPECT_EQ(readFile(dir + "scrambled"), scrambledForm(kEmptyContainer));

    for (CodecMode mode : kContainerModes) {
        const std::string file = dir + (mode == ModeCompress ? "plain" : "scrambled");
        // Both container modes read a recorded size of 0 from the plain header.
        EXPECT_EQ(vrGetFileSize(mode, file.c_str()), 0);
        EXPECT_EQ(vrIsCompress(file.c_str()), 1);
        Bytes out(4, 0xEE);
        // An empty container decodes with result 1 but writes nothing, so the 0xEE fill stays.
        EXPECT_EQ(decodeFile(mode, out, 4, file), 1);
        EXPECT_EQ(out, Bytes(4, 0xEE));
    }
}

TEST(ContainerModes, ScrambledContainerDiffersOnlyInLowBitsAfterTheHeader)
{
    const std::string dir = scratchDir();
    writeFile(dir + "src", randomBytes(20000, 3, 40));
    ASSERT_EQ(encodeFile(ModeCompress, dir + "plain", dir + "src"), 1);
    ASSERT_EQ(encodeFile(ModeCompressScramble, dir + "scrambled", dir + "src"), 1);
    const Bytes plain = readFile(dir + "plain"), scrambled = readFile(dir + "scrambled");
    ASSERT_EQ(plain.size(), scrambled.size());
    // The 12 header bytes are the same in both files because scrambling starts after them.
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 12, scrambled.begin()));
    EXPECT_NE(plain, scrambled);
    for (size_t i = 12; i < plain.size(); i++)
        ASSERT_EQ(plain[i] & 0xF8, scrambled[i] & 0xF8);
    EXPECT_EQ(vrGetFileSize(ModeCompressScramble, (dir + "scrambled").c_str()), 20000);
    EXPECT_EQ(vrIsCompress((dir + "scrambled").c_str()), 1);
}

TEST(ContainerModes, RoundTripsWithCapacityBelowEqualAndAbove)
{
    const std::string dir = scratchDir();
    // The inputs cover a single byte, repeated text, a zero run, 4114 bytes (4096 of history plus
    // 18 of lookahead) and a long input over 20 values.
    const Bytes inputs[] = {{0x61}, bytesOf("Hello, world! Hello, world!"), Bytes(5000, 0),
                            randomBytes(4114, 1), randomBytes(300000, 2, 20)};
    for (const Bytes &input : inputs) {
        writeFile(dir + "src", input);
        const auto n = static_cast<int32_t>(input.size());
        for (CodecMode mode : {ModeScramble, ModeCompress, ModeCompressScramble}) {
            ASSERT_EQ(encodeFile(mode, dir + "enc", dir + "src"), 1);
            ASSERT_EQ(vrGetFileSize(mode, (dir + "enc").c_str()), n);
            for (int32_t capacity : {n - 1, n, n + 3}) {
                Bytes out(static_cast<size_t>(n) + 3, 0xEE);
                // Only the scrambled mode reports reading nothing as a failure.
                const CodecResult expected = mode == ModeScramble && capacity <= 0 ? 0 : 1;
                ASSERT_EQ(decodeFile(mode, out, capacity, dir + "enc"), expected);
                // Capacity n + 3 still writes only n bytes, and capacity n - 1 stops one byte
                // short.
                const int32_t written = std::min(capacity, n);
                ASSERT_TRUE(std::equal(input.begin(), input.begin() + written, out.begin()))
                    << "mode " << mode << " length " << n << " capacity " << capacity;
                // Every byte past min(capacity, n) must keep its 0xEE fill, so nothing is written
                // beyond what was asked or produced.
                ASSERT_EQ(Bytes(out.begin() + written, out.end()), Bytes(out.size() - static_cast<size_t>(written), 0xEE));
            }
        }
    }
}

TEST(ContainerModes, NothingIsProducedForCapacityOrLengthBelowOne)
{
    const std::string dir = scratchDir();
    writeFile(dir + "src", bytesOf("some text"));
    ASSERT_EQ(encodeFile(ModeCompress, dir + "c", dir + "src"), 1);
    Bytes container = readFile(dir + "c");
    // Capacities 0 and -1 both succeed and write nothing.
    for (int32_t capacity : {0, -1}) {
        Bytes out(4, 0xEE);
        EXPECT_EQ(decodeFile(ModeCompress, out, capacity, dir + "c"), 1);
        EXPECT_EQ(out, Bytes(4, 0xEE));
    }
    container[0] = 0x80;  // a recorded length of 2^31 or more reads as negative
    writeFile(dir + "c", container);
    Bytes out(16, 0xEE);
    // The negative recorded length is treated as nothing to produce: the result is 1 and the
    // buffer stays 0xEE.
    EXPECT_EQ(decodeFile(ModeCompress, out, 16, dir + "c"), 1);
    EXPECT_EQ(out, Bytes(16, 0xEE));
}

TEST(ContainerModes, WrongModeOrKeyOrEmptyFile)
{
    const std::string dir = scratchDir();
    const Bytes text = bytesOf("a sound container of some text, some text");
    writeFile(dir + "src", text);
    ASSERT_EQ(encodeFile(ModeCompressScramble, dir + "c", dir + "src"), 1);
    // Modes 3 and -1 name no mode, so the decode fails before writing anything.
    for (CodecMode mode : {3, -1}) {
        Bytes out(64, 0xEE);
        EXPECT_EQ(decodeFile(mode, out, 64, dir + "c"), 0);
        EXPECT_EQ(out, Bytes(64, 0xEE));
    }
    writeFile(dir + "empty", {});
    Bytes out(8, 0xEE);
    // An empty file has no header, so both container modes return 0 and write nothing.
    EXPECT_EQ(decodeFile(ModeCompressScramble, out, 8, dir + "empty"), 0);
    EXPECT_EQ(decodeFile(ModeCompress, out, 8, dir + "empty"), 0);
    EXPECT_EQ(out, Bytes(8, 0xEE));

    // Another key or the other container mode: 0, or 1 with other bytes;
    // never more than the capacity.
    Bytes other(text.size() + 8, 0xEE);
    const auto capacity = static_cast<int32_t>(text.size());
    const CodecResult r1 = decodeFile(ModeCompressScramble, other, capacity, dir + "c", ScrambleKey{1, 2, 3});
    // The capacity equals the text's size and the buffer has 8 bytes more, so the last 8 must keep
    // their fill.
    EXPECT_EQ(Bytes(other.end() - 8, other.end()), Bytes(8, 0xEE));
    const CodecResult r2 = decodeFile(ModeCompress, other, capacity, dir + "c");
    EXPECT_EQ(Bytes(other.end() - 8, other.end()), Bytes(8, 0xEE));
    // At this point other holds the wrong-mode decode's bytes. At least one wrong decode must
    // fail, or those bytes must differ from the text.
    EXPECT_TRUE(r1 == 0 || r2 == 0 || !std::equal(text.begin(), text.end(), other.begin()));
}

// Every cut and every flipped bit of a small container decodes to 0 or 1
// without writing past the capacity (reads past the file show under ASan).
TEST(ContainerModes, DamagedContainers)
{
    const std::string dir = scratchDir();
    const Bytes text = bytesOf("It was the best of times, it was the worst of times.");
    writeFile(dir + "src", text);
    ASSERT_EQ(encodeFile(ModeCompress, dir + "c", dir + "src"), 1);
    const Bytes good = readFile(dir + "c");
    const auto capacity = static_cast<int32_t>(text.size());
    // The capacity is the text's size with 8 guard bytes past it; the result may be 0 or 1, and
    // only the bounds are checked.
    auto decodeBytes = [&](const Bytes &file, CodecMode mode) {
        writeFile(dir + "bad", file);
        Bytes out(text.size() + 8, 0xEE);
        const CodecResult r = decodeFile(mode, out, capacity, dir + "bad");
        EXPECT_TRUE(r == 0 || r == 1);
        EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xEE));
        return r;
    };
    for (size_t cut = 0; cut < good.size(); cut++) {
        const Bytes file(good.begin(), good.begin() + static_cast<long>(cut));
        // Every proper prefix of the plain container, the empty file included, must fail in
        // ModeCompress; the same bytes read as scrambled only have to stay within bounds.
        EXPECT_EQ(decodeBytes(file, ModeCompress), 0) << "cut at " << cut;
        decodeBytes(file, ModeCompressScramble);
    }
    for (size_t bit = 0; bit < good.size() * 8; bit++) {
        Bytes file = good;
        // Each bit is flipped alone; the decode may succeed or fail, and the test checks only that
        // it returns 0 or 1 and writes nothing past the capacity.
        file[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        decodeBytes(file, ModeCompress);
    }
}
