// The exported functions: the scrambled-file mode, the length query, the
// container test, and the frame that every mode shares. A file encoded onto
// itself, /dev/full as the destination and sparse files beyond 2 GiB are
// in test_hostile_files.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "test_support.h"
#include "vandrel.h"

namespace fs = std::filesystem;

TEST(ScrambledFile, RoundTripKeepsLengthAndHighBits)
{
    const std::string dir = scratchDir();
    const Bytes plain = randomBytes(5000, 1);
    writeFile(dir + "src", plain);
    // encodeFile takes the destination before the source and returns 1 on success, which this test
    // needs before it reads the result.
    ASSERT_EQ(encodeFile(ModeScramble, dir + "dst", dir + "src"), 1);
    const Bytes scrambled = readFile(dir + "dst");
    ASSERT_EQ(scrambled.size(), plain.size());
    EXPECT_NE(scrambled, plain);
    // Masking with 0xF8 keeps the top five bits, so scrambling may change only the low three bits
    // of each byte, and never the length.
    for (size_t i = 0; i < plain.size(); i++)
        ASSERT_EQ(scrambled[i] & 0xF8, plain[i] & 0xF8);

    Bytes out(plain.size(), 0);
    // With the default key and a capacity equal to the file's length, decoding gives back the
    // source exactly.
    EXPECT_EQ(decodeFile(ModeScramble, out, static_cast<int32_t>(out.size()), dir + "dst"), 1);
    EXPECT_EQ(out, plain);
}

TEST(ScrambledFile, DecodeWritesAtMostCapacityAndNoTerminator)
{
    const std::string dir = scratchDir();
    const Bytes plain = bytesOf("The quick brown fox");
    writeFile(dir + "src", plain);
    ASSERT_EQ(encodeFile(ModeScramble, dir + "dst", dir + "src"), 1);

    // A shorter capacity gives the first bytes; the canary after it stays.
    Bytes out(plain.size(), 0xEE);
    // The source has 19 bytes; a capacity of 5 yields "The q", and out[5] keeps 0xEE, so no zero
    // byte is written after the last byte copied.
    EXPECT_EQ(decodeFile(ModeScramble, out, 5, dir + "dst"), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), bytesOf("The q"));
    EXPECT_EQ(out[5], 0xEE);

    // A larger capacity gives the whole source and leaves the rest as it was.
    Bytes big(plain.size() + 8, 0xEE);
    // Here the capacity is 27 for 19 bytes: decoding stops at the file's length, and the 8 bytes
    // past it keep 0xEE.
    EXPECT_EQ(decodeFile(ModeScramble, big, static_cast<int32_t>(big.size()), dir + "dst"), 1);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + static_cast<long>(plain.size())), plain);
    EXPECT_EQ(Bytes(big.end() - 8, big.end()), Bytes(8, 0xEE));

    // Another key decodes to other bytes, and nothing notices.
    Bytes other(plain.size(), 0);
    // The result 1 shows only that the file was read; the mode has no check that the key matches
    // the one used to encode.
    EXPECT_EQ(decodeFile(ModeScramble, other, static_cast<int32_t>(other.size()), dir + "dst",
                     ScrambleKey{1, 69069, 1}),
              1);
    EXPECT_NE(other, plain);
}

// Each case returns 0 and leaves all 8 canary bytes as they were: a capacity of zero or less, an
// empty file, a missing path and a directory.
TEST(ScrambledFile, DecodeFailuresLeaveTheBufferUntouched)
{
    const std::string dir = scratchDir();
    writeFile(dir + "data", bytesOf("abc"));
    writeFile(dir + "empty", {});
    struct Case {
        const char *what;
        std::string path;
        int32_t capacity;
    } cases[] = {
        {"zero capacity", dir + "data", 0},
        {"negative capacity", dir + "data", -5},
        {"empty file", dir + "empty", 8},
        {"missing file", dir + "missing", 8},
        {"directory", dir, 8},
    };
    for (const auto &c : cases) {
        Bytes out(8, 0xEE);
        EXPECT_EQ(decodeFile(ModeScramble, out, c.capacity, c.path), 0) << c.what;
        EXPECT_EQ(out, Bytes(8, 0xEE)) << c.what;
    }
    // Called directly with a null buffer and a missing file, the export still reports 0.
    EXPECT_EQ(vrDecodeFile(ModeScramble, 1, 2, 3, nullptr, 8, (dir + "missing").c_str()), 0);
}

// A missing or empty source fails, yet the destination is left existing and empty, so its old
// content is lost rather than kept.
TEST(EncodeFrame, MissingOrEmptySourceLeavesAnEmptyDestination)
{
    const std::string dir = scratchDir();
    writeFile(dir + "empty", {});
    for (const char *source : {"missing", "empty"}) {
        writeFile(dir + "dst", bytesOf("old content"));
        EXPECT_EQ(encodeFile(ModeScramble, dir + "dst", dir + source), 0) << source;
        EXPECT_TRUE(fileExists(dir + "dst"));
        EXPECT_TRUE(readFile(dir + "dst").empty()) << source;
    }
}

TEST(EncodeFrame, UnopenableDestinationFailsInEveryMode)
{
    const std::string dir = scratchDir();
    writeFile(dir + "src", bytesOf("hello"));
    fs::create_directory(dir + "folder");
    for (CodecMode mode : kAllModes) {
        // A destination under a folder that does not exist, or one that is itself a directory,
        // fails in every mode.
        EXPECT_EQ(encodeFile(mode, dir + "no/such/folder/dst", dir + "src"), 0) << mode;
        EXPECT_EQ(encodeFile(mode, dir + "folder", dir + "src"), 0) << mode;
        // A null destination pointer also returns 0 in every mode.
        EXPECT_EQ(vrEncodeFile(mode, 1, 2, 3, nullptr, (dir + "src").c_str()), 0) << mode;
    }
    // The failed encodes made none of the missing parent folders.
    EXPECT_FALSE(fileExists(dir + "no"));
}

TEST(EncodeFrame, UnknownModeEmptiesTheDestinationAndWritesNothing)
{
    const std::string dir = scratchDir();
    writeFile(dir + "src", bytesOf("hello"));
    // These values lie outside kAllModes; encode still empties the destination, and decode returns
    // 0 without writing.
    for (CodecMode mode : {3, -1, 1000}) {
        writeFile(dir + "dst", bytesOf("old"));
        EXPECT_EQ(encodeFile(mode, dir + "dst", dir + "src"), 0) << mode;
        EXPECT_TRUE(fileExists(dir + "dst"));
        EXPECT_TRUE(readFile(dir + "dst").empty()) << mode;
        Bytes out(4, 0xEE);
        EXPECT_EQ(decodeFile(mode, out, 4, dir + "src"), 0) << mode;
        EXPECT_EQ(out, Bytes(4, 0xEE));
    }
}

// Every call closes the files that it opens, on every path: sound,
// damaged, empty, missing and unreadable files in every mode, and sources
// and destinations that fail. A file is opened under the lowest file
// number free (POSIX and the C runtime of Windows both promise it), so a
// file that a call leaves open raises the lowest number free after the
// calls. (Counting the entries of /proc/self/fd would not do under Wine,
// whose own descriptors come and go.)
TEST(EncodeFrame, EveryCallClosesTheFilesThatItOpens)
{
    const std::string dir = scratchDir();
    const Bytes text = bytesOf("some text, some text, some more text");
    writeFile(dir + "text", text);
    writeFile(dir + "empty", {});
    fs::create_directory(dir + "folder");
    ASSERT_EQ(encodeFile(ModeCompress, dir + "plain", dir + "text"), 1);
    ASSERT_EQ(encodeFile(ModeCompressScramble, dir + "scrambled", dir + "text"), 1);
    const Bytes plain = readFile(dir + "plain");
    // The compressed file without its last 3 bytes gives each mode a damaged container to fail on.
    writeFile(dir + "cut", Bytes(plain.begin(), plain.end() - 3));
    const char *files[] = {"text", "plain", "scrambled", "cut", "empty", "folder", "missing"};

    // Opening a file takes the lowest free number, so reading the probe's number and closing it
    // measures that number without changing it.
    const auto lowestFreeFileNumber = [&] {
        FILE *probe = std::fopen((dir + "text").c_str(), "rb");
        EXPECT_NE(probe, nullptr);
#ifdef _WIN32
        const int number = _fileno(probe);
#else
        const int number = fileno(probe);
#endif
        std::fclose(probe);
        return number;
    };
    const int before = lowestFreeFileNumber();
    for (CodecMode mode : kAllModes) {
        for (const char *name : files) {
            const std::string path = dir + name;
            Bytes out(text.size(), 0xEE);
            // Results here are ignored; the calls run only so that every path, successful or not,
            // opens and should close its files.
            decodeFile(mode, out, static_cast<int32_t>(out.size()), path);
            vrDecodeFile(mode, 1, 2, 3, nullptr, 8, path.c_str());
            vrGetFileSize(mode, path.c_str());
            vrIsCompress(path.c_str());
            encodeFile(mode, dir + "dst", path);
            encodeFile(mode, dir + "no/such/folder/dst", path);
        }
        // A file encoded onto itself is included only for its file handles; its outcome is tested
        // elsewhere.
        encodeFile(mode, dir + "text", dir + "text");
    }
    EXPECT_EQ(lowestFreeFileNumber(), before);
}

// In scramble mode the size is the file's length, 8 for header256 and 3 for short; every other
// mode, unknown ones included, returns the first four bytes read as a big-endian word: 00 00 01 00
// gives 256, and FF FF FF FE comes back as -2 unchanged.
TEST(GetFileSize, ReportsLengthOrHeaderWord)
{
    const std::string dir = scratchDir();
    writeFile(dir + "header256", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0C});
    writeFile(dir + "negative", {0xFF, 0xFF, 0xFF, 0xFE});
    writeFile(dir + "short", {0x01, 0x02, 0x03});
    writeFile(dir + "empty", {});
    struct Case {
        CodecMode mode;
        const char *file;
        int32_t expected;
    } cases[] = {
        {ModeScramble, "header256", 8}, {ModeCompress, "header256", 256},
        {ModeCompressScramble, "header256", 256}, {3, "header256", 256},
        {-1, "header256", 256}, {ModeCompress, "negative", -2},
        {ModeCompress, "short", 0}, {ModeScramble, "short", 3},
        {ModeCompress, "empty", 0}, {ModeScramble, "empty", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vrGetFileSize(c.mode, (dir + c.file).c_str()), c.expected) << c.file << " " << c.mode;
    for (CodecMode mode : kAllModes) {
        // A missing path or a null pointer gives 0 in every mode.
        EXPECT_EQ(vrGetFileSize(mode, (dir + "missing").c_str()), 0);
        EXPECT_EQ(vrGetFileSize(mode, nullptr), 0);
    }
}

// Only bytes 4 to 7 and 8 to 11 are tested; as big-endian words they must equal 12 and 4, while
// the leading word and any tail are ignored. A file of fewer than 12 bytes fails.
TEST(IsCompress, TestsOnlyTheTwoWidthWords)
{
    const std::string dir = scratchDir();
    const Bytes widths = {0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x04};
    auto withPrefix = [&](Bytes prefix, Bytes suffix = {}) {
        prefix.insert(prefix.end(), widths.begin(), widths.end());
        prefix.insert(prefix.end(), suffix.begin(), suffix.end());
        return prefix;
    };
    struct Case {
        const char *what;
        Bytes bytes;
        CodecResult expected;
    } cases[] = {
        {"bare header", withPrefix({0, 0, 0, 0}), 1},
        {"any length word and tail", withPrefix({0xFF, 1, 2, 3}, {9, 9, 9}), 1},
        {"eleven bytes", {0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0}, 0},
        {"offset width 13", {0, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0, 4}, 0},
        {"length width 5", {0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 5}, 0},
        {"empty", {}, 0},
    };
    for (const auto &c : cases) {
        writeFile(dir + "f", c.bytes);
        EXPECT_EQ(vrIsCompress((dir + "f").c_str()), c.expected) << c.what;
    }
    // A missing file and a null path both give 0.
    EXPECT_EQ(vrIsCompress((dir + "missing").c_str()), 0);
    EXPECT_EQ(vrIsCompress(nullptr), 0);
}
