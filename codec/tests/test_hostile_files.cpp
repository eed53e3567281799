// Hostile files: files that other people hand the library, as
// tables of (bytes or construction, what it exercises, expected result).
// Cases already covered elsewhere are not repeated here:
// test_container_modes.cpp (ModeCompress containers cut at every length and
// with every bit flipped; a recorded length with its top bit set; empty
// files; wrong mode or key), test_exports.cpp (destination in a missing
// folder or naming a folder) and test_prefix.cpp / test_dictionary.cpp (the
// same damage fed to the stages directly).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "file_io.h"
#include "test_support.h"
#include "vandrel.h"

namespace fs = std::filesystem;

namespace {

Bytes header(uint32_t uncompressedLength) { return concat({word(uncompressedLength), word(12), word(4)}); }

// A container around a hand-made token stream (given as a bit string).
Bytes containerOfTokens(uint32_t uncompressedLength, const std::string &tokenBits)
{
    return concat({header(uncompressedLength), sectionOf(bitsToBytes(tokenBits))});
}

Bytes withHeaderWord(Bytes container, uint32_t uncompressedLength)
{
    const Bytes w = word(uncompressedLength);
    std::copy(w.begin(), w.end(), container.begin());
    return container;
}

const Bytes kText = bytesOf("abc");

}  // namespace

// Damaged containers, written as files and decoded in both container modes
// (the ModeCompressScramble file is the same container scrambled under the
// test key, so both decoders see the same bytes).
TEST(HostileFiles, DamagedContainers)
{
    const std::string dir = scratchDir();
    const Bytes abc = containerOf(kText);
    struct Case {
        const char *what;
        Bytes container;
        int32_t capacity;
        CodecResult expected;
        Bytes output;  // the bytes written from the buffer's start; the rest stays 0xEE
    } cases[] = {
        {"uncompressedLength 0x7FFFFFFF over the tokens of 3 bytes: the stream ends early",
         withHeaderWord(abc, 0x7FFFFFFF), 16, 0, kText},
        {"uncompressedLength 0x7FFFFFFF, capacity 2: only two bytes are wanted",
         withHeaderWord(abc, 0x7FFFFFFF), 2, 1, bytesOf("ab")},
        {"uncompressedLength 0x80000000 (negative): nothing is produced",
         withHeaderWord(abc, 0x80000000), 16, 1, {}},
        {"uncompressedLength 0xFFFFFFFF (-1): nothing is produced",
         withHeaderWord(abc, 0xFFFFFFFF), 16, 1, {}},
        {"M of 0x7FFFFFFF in a 20-byte file",
         concat({header(0x7FFFFFFF), word(0x7FFFFFFF), Bytes(4, 0)}), 16, 0, {}},
        {"M of 0x7FFFFFFF behind a header of 5",
         concat({header(5), word(0x7FFFFFFF), Bytes(200, 0)}), 16, 0, {}},
        {"M of 0x80000000 (negative)", concat({header(5), word(0x80000000), Bytes(200, 0)}), 16, 0, {}},
        {"a count entry of 30 one bits",
         concat({header(1), word(1), Bytes(4, 0xFF), Bytes(100, 0)}), 16, 0, {}},
        {"a table that builds no complete tree (two counts of 2^31 - 1)",
         concat({header(1), noCompleteTreeSection()}), 16, 0, {}},
        {"codes that run past the file (M larger than the codes present)",
         withHeaderWord(Bytes(abc.begin(), abc.end() - 1), 3), 16, 0, {}},
        {"a match offset beyond what was produced reads the ring's zeros",
         containerOfTokens(4, literalBits(0x41) + matchBits(5, 3)), 16, 1, {0x41, 0, 0, 0}},
        {"a match offset of 4095 after one byte",
         containerOfTokens(19, literalBits(0x41) + matchBits(4095, 18)), 19, 1,
         concat({{0x41}, Bytes(18, 0)})},
        {"a token stream that ends early (one literal, five bytes recorded)",
         containerOfTokens(5, literalBits(0x61)), 16, 0, bytesOf("a")},
        {"a token stream that ends inside a match token",
         containerOfTokens(20, literalBits(0x61) + "1000000"), 16, 0, bytesOf("a")},
        {"field widths other than 12 and 4 are ignored",
         concat({word(3), word(13), word(5), Bytes(abc.begin() + 12, abc.end())}), 16, 1, kText},
    };
    for (const auto &c : cases) {
        for (CodecMode mode : kContainerModes) {
            const std::string file = dir + "bad";
            writeFile(file, mode == ModeCompress ? c.container : scrambledForm(c.container));
            Bytes out(static_cast<size_t>(c.capacity) + 8, 0xEE);
            EXPECT_EQ(decodeFile(mode, out, c.capacity, file), c.expected) << c.what << ", mode " << mode;
            Bytes expected = c.output;
            expected.resize(out.size(), 0xEE);
            EXPECT_EQ(out, expected) << c.what << ", mode " << mode;
            EXPECT_EQ(vrGetFileSize(mode, file.c_str()),
                      static_cast<int32_t>((uint32_t{c.container[0]} << 24) | (c.container[1] << 16) |
                                           (c.container[2] << 8) | c.container[3]))
                << c.what;
        }
    }
}

// A ModeCompressScramble container cut at every length, decoded with its
// own key, fails: the cut is seen after unscrambling.
TEST(HostileFiles, ScrambledContainerCutAtEveryLength)
{
    const std::string dir = scratchDir();
    const Bytes text = bytesOf("It was the best of times, it was the worst of times.");
    writeFile(dir + "src", text);
    ASSERT_EQ(encodeFile(ModeCompressScramble, dir + "c", dir + "src"), 1);
    const Bytes good = readFile(dir + "c");
    for (size_t cut = 0; cut < good.size(); cut++) {
        writeFile(dir + "cut", Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
        Bytes out(text.size() + 8, 0xEE);
        ASSERT_EQ(decodeFile(ModeCompressScramble, out, static_cast<int32_t>(text.size()), dir + "cut"), 0)
            << "cut at " << cut;
        ASSERT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, 0xEE)) << "cut at " << cut;
    }
}

// Paths that are not plain files: a directory and a missing folder, as the
// source of an encode and as the file to decode, measure or recognise.
TEST(HostileFiles, DirectoriesAndMissingFolders)
{
    const std::string dir = scratchDir();
    fs::create_directory(dir + "folder");
    writeFile(dir + "text", bytesOf("some text"));
    struct Case {
        const char *what;
        std::string path;
    } cases[] = {
        {"a directory", dir + "folder"},
        {"a directory, with a trailing separator", dir + "folder/"},
        {"a file in a missing folder", dir + "missing/file"},
        {"a file below a plain file", dir + "text/file"},
    };
    for (const auto &c : cases) {
        for (CodecMode mode : kAllModes) {
            writeFile(dir + "dst", bytesOf("old"));
            EXPECT_EQ(encodeFile(mode, dir + "dst", c.path), 0) << c.what << " as source, mode " << mode;
            EXPECT_TRUE(fileExists(dir + "dst"));
            EXPECT_TRUE(readFile(dir + "dst").empty()) << c.what << " as source, mode " << mode;

            Bytes out(16, 0xEE);
            EXPECT_EQ(decodeFile(mode, out, 16, c.path), 0) << c.what << ", mode " << mode;
            EXPECT_EQ(out, Bytes(16, 0xEE)) << c.what << ", mode " << mode;
            EXPECT_EQ(vrGetFileSize(mode, c.path.c_str()), 0) << c.what << ", mode " << mode;
        }
        EXPECT_EQ(vrIsCompress(c.path.c_str()), 0) << c.what;
    }
}

// The destination and the source name one file, by the same name or by
// different spellings: the encode refuses (0) and the file keeps its bytes.
TEST(HostileFiles, OneFileUnderTwoNames)
{
    const std::string dir = scratchDir();
    const Bytes content = bytesOf("precious data");
    writeFile(dir + "file", content);
    fs::create_directory(dir + "sub");
    fs::create_hard_link(dir + "file", dir + "link");
    const std::string absolute = fs::absolute(dir + "file").string();
    std::vector<std::pair<const char *, std::string>> spellings = {
        {"the same name", dir + "file"},
        {"through ./", dir + "./file"},
        {"a hard link in the same folder", dir + "link"},
        {"absolute path", absolute},
        {"through a sibling folder and ..", dir + "sub/../file"},
        {"doubled separators", dir + "/file"},
    };
    std::error_code error;
    fs::create_symlink(absolute, dir + "symlink", error);
    if (!error)
        spellings.push_back({"a symbolic link", dir + "symlink"});
    fs::create_hard_link(dir + "file", dir + "sub/hardlink", error);
    if (!error)
        spellings.push_back({"a hard link in another folder", dir + "sub/hardlink"});
    for (const auto &[what, other] : spellings) {
        for (CodecMode mode : kAllModes) {
            EXPECT_EQ(encodeFile(mode, other, dir + "file"), 0) << what << ", mode " << mode;
            EXPECT_EQ(encodeFile(mode, dir + "file", other), 0) << what << ", mode " << mode;
            EXPECT_EQ(readFile(dir + "file"), content) << what << ", mode " << mode;
        }
    }
}

// Sparse files of 2 GiB and more, beyond the library's signed 32-bit
// lengths.
TEST(HostileFiles, SparseFilesOfTwoGibibytesAndMore)
{
    const std::string dir = scratchDir();
    const std::string huge = dir + "huge";
    struct Case {
        const char *what;
        uint64_t size;
    } cases[] = {
        {"2^32 + 5 bytes, whose low 32 bits would read as a 5-byte file", (uint64_t{1} << 32) + 5},
        {"3 GiB", uint64_t{3} << 30},
    };
    for (const auto &c : cases) {
        writeFile(huge, {});
        std::error_code error;
        fs::resize_file(huge, c.size, error);
        if (error)
            GTEST_SKIP() << "cannot make a sparse file here: " << error.message();

        // As the source: refused in every mode; the destination stays empty.
        for (CodecMode mode : kAllModes) {
            writeFile(dir + "dst", bytesOf("old"));
            EXPECT_EQ(encodeFile(mode, dir + "dst", huge), 0) << c.what << ", mode " << mode;
            EXPECT_TRUE(readFile(dir + "dst").empty()) << c.what << ", mode " << mode;
        }
        // As the file to decode: ModeScramble reads only the buffer's worth
        // (of zeros, so the output is the key's sequence); the container
        // modes refuse it whole.
        Bytes out(64, 0xEE);
        EXPECT_EQ(decodeFile(ModeScramble, out, 60, huge), 1) << c.what;
        Bytes expected = scrambledFile(Bytes(60, 0));
        expected.resize(64, 0xEE);
        EXPECT_EQ(out, expected) << c.what;
        for (CodecMode mode : {CodecMode{ModeCompress}, CodecMode{ModeCompressScramble}, CodecMode{3}}) {
            Bytes untouched(64, 0xEE);
            EXPECT_EQ(decodeFile(mode, untouched, 64, huge), 0) << c.what << ", mode " << mode;
            EXPECT_EQ(untouched, Bytes(64, 0xEE)) << c.what << ", mode " << mode;
        }
        EXPECT_EQ(vrGetFileSize(ModeScramble, huge.c_str()), 0) << c.what;
        EXPECT_EQ(vrGetFileSize(ModeCompress, huge.c_str()), 0) << c.what;  // its first word is 0
        EXPECT_EQ(vrIsCompress(huge.c_str()), 0) << c.what;

        // The same file beginning with a real container header is refused too.
        {
            FILE *f = std::fopen(huge.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            const Bytes head = containerOf(kText);
            std::fwrite(head.data(), 1, head.size(), f);
            std::fclose(f);
        }
        EXPECT_EQ(vrIsCompress(huge.c_str()), 1) << c.what;
        EXPECT_EQ(vrGetFileSize(ModeCompress, huge.c_str()), 3) << c.what;
        for (CodecMode mode : kContainerModes) {
            Bytes untouched(64, 0xEE);
            EXPECT_EQ(decodeFile(mode, untouched, 64, huge), 0) << c.what << ", mode " << mode;
            EXPECT_EQ(untouched, Bytes(64, 0xEE)) << c.what << ", mode " << mode;
        }
        fs::remove(huge);
    }
}

#ifndef _WIN32
namespace {

// Runs f in a child process as the unprivileged user nobody when the tests
// run as root (as CI does: root may open a read-only file for writing), or
// in this process otherwise; returns f's result, or -1 if the child could
// not drop its privileges or did not end normally.
int asUnprivilegedUser(const std::function<int()> &f)
{
    if (geteuid() != 0)
        return f();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(255);
        _exit(f());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// Destinations that cannot be opened for writing: the encode returns 0 and
// touches nothing. The files belong to the user that runs the encode, so it
// is the read-only mode that refuses, not the ownership.
TEST(HostileFiles, DestinationsThatCannotBeWritten)
{
    const std::string dir = scratchDir();
    writeFile(dir + "src", bytesOf("hello, hello, hello"));
    const Bytes old = bytesOf("old content");
    writeFile(dir + "readonly", old);
    fs::create_directory(dir + "readonly-folder");
    const uid_t nobody = geteuid() == 0 ? 65534 : geteuid();
    const gid_t nogroup = geteuid() == 0 ? 65534 : getegid();
    ASSERT_EQ(chown((dir + "readonly").c_str(), nobody, nogroup), 0);
    ASSERT_EQ(chown((dir + "readonly-folder").c_str(), nobody, nogroup), 0);
    ASSERT_EQ(chmod((dir + "readonly").c_str(), 0444), 0);
    ASSERT_EQ(chmod((dir + "readonly-folder").c_str(), 0555), 0);

    struct Case {
        const char *what;
        std::string destination;
    } cases[] = {
        {"a read-only file", dir + "readonly"},
        {"a new file in a read-only folder", dir + "readonly-folder/dst"},
    };
    for (const auto &c : cases) {
        for (CodecMode mode : kAllModes) {
            const int result = asUnprivilegedUser([&] { return encodeFile(mode, c.destination, dir + "src"); });
            EXPECT_EQ(result, 0) << c.what << ", mode " << mode;
        }
    }
    EXPECT_EQ(readFile(dir + "readonly"), old);
    EXPECT_FALSE(fileExists(dir + "readonly-folder/dst"));
    chmod((dir + "readonly-folder").c_str(), 0755);
}

// Fault found by these tests: a directory opens with "rb" on POSIX systems,
// and a seek to its end gives what its file system likes (1024 on ext4
// without dir_index, its size on XFS and btrfs; an error or 2^63 - 1 on the
// file systems of this machine), so vrGetFileSize under ModeScramble
// reported a directory there as a file of that many bytes, where Windows
// cannot open it at all. openFile now refuses a directory on every file
// system, so every export treats it as a file that cannot be opened.
TEST(HostileFiles, FaultDirectoryTakenForAFileOfItsFileSystemsSize)
{
    const std::string dir = scratchDir();
    fs::create_directory(dir + "folder");
    writeFile(dir + "file", bytesOf("bytes"));
    for (const std::string &path : {dir + "folder", dir + "folder/", dir + "folder/.."}) {
        FILE *f = openFile(path.c_str(), "rb");
        EXPECT_EQ(f, nullptr) << path;
        if (f != nullptr)
            std::fclose(f);
        EXPECT_EQ(vrGetFileSize(ModeScramble, path.c_str()), 0) << path;
    }
    FILE *f = openFile((dir + "file").c_str(), "rb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr)
        std::fclose(f);
    EXPECT_EQ(vrGetFileSize(ModeScramble, (dir + "file").c_str()), 5);
}

// /dev/full as the destination: the encode fails in every mode, whether
// the failed write shows while writing or only when the file is closed.
// Each case first encodes to a plain file, so that it is the write that
// fails and nothing else (an empty source, which ModeScramble refuses
// whatever the destination, and the values that name no mode stay out).
TEST(HostileFiles, FullDevice)
{
    const std::string dir = scratchDir();
    struct Case {
        const char *what;
        Bytes source;
    } cases[] = {
        {"a 10,000-byte source", randomBytes(10000, 5)},
        {"a source small enough that the failed write shows only at the close", bytesOf("five!")},
        {"an empty source (a 112-byte container in the container modes)", {}},
    };
    for (const auto &c : cases) {
        writeFile(dir + "src", c.source);
        for (CodecMode mode : kModes) {
            if (c.source.empty() && mode == ModeScramble)
                continue;
            ASSERT_EQ(encodeFile(mode, dir + "dst", dir + "src"), 1) << c.what << ", mode " << mode;
            EXPECT_EQ(encodeFile(mode, "/dev/full", dir + "src"), 0) << c.what << ", mode " << mode;
        }
    }
}
#endif

// A sparse file of 2^31 - 1 bytes, the longest file the library measures,
// that begins with a sound container. Reading a first stretch or the header
// works in every process. A 32-bit Windows process cannot hold the whole
// file (its address space is 2 GiB, code and stacks included), so there
// every call that reads it whole must fail cleanly: 0, the destination
// empty and the caller's buffer untouched. A 64-bit process, or a 32-bit
// Linux one on a 64-bit kernel (4 GiB), can hold it, and those calls would
// take gigabytes and minutes, so they run in 32-bit Windows builds only.
TEST(HostileFiles, LongestMeasuredFile)
{
    const std::string dir = scratchDir();
    const std::string big = dir + "big";
    const Bytes head = containerOf(kText);
    writeFile(big, head);
    std::error_code error;
    fs::resize_file(big, uint64_t{0x7FFFFFFF}, error);
    if (error)
        GTEST_SKIP() << "cannot make a sparse file here: " << error.message();

    EXPECT_EQ(vrGetFileSize(ModeScramble, big.c_str()), 0x7FFFFFFF);
    EXPECT_EQ(vrGetFileSize(ModeCompress, big.c_str()), 3);
    EXPECT_EQ(vrIsCompress(big.c_str()), 1);
    Bytes out(64, 0xEE);
    EXPECT_EQ(decodeFile(ModeScramble, out, 60, big), 1);
    Bytes expected = head;
    expected.resize(60, 0);
    expected = scrambledFile(expected);
    expected.resize(64, 0xEE);
    EXPECT_EQ(out, expected);

#ifdef _WIN32
    constexpr bool kTwoGigabyteProcess = sizeof(void *) == 4;
#else
    constexpr bool kTwoGigabyteProcess = false;
#endif
    if (kTwoGigabyteProcess) {
        for (CodecMode mode : kAllModes) {
            writeFile(dir + "dst", bytesOf("old"));
            EXPECT_EQ(encodeFile(mode, dir + "dst", big), 0) << mode;
            EXPECT_TRUE(readFile(dir + "dst").empty()) << mode;
        }
        for (CodecMode mode : kContainerModes) {
            Bytes untouched(64, 0xEE);
            EXPECT_EQ(decodeFile(mode, untouched, 64, big), 0) << mode;
            EXPECT_EQ(untouched, Bytes(64, 0xEE)) << mode;
        }
    }
    fs::remove(big);
}
