// The module's file and LAS checks and its banner, through the exported C
// routines, with every message compared byte for byte.
#include "child_process.h"
#include "test_support.h"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_support;

// ---------------------------------------------------------------- extension

struct ExtensionCase {
    // The file name handed to check_file_extension, with or without directories in front.
    const char *name;
    // The extension to require, given without its dot; in the table only a three-character value
    // ever passes.
    const char *extension;
    // Expected return: 0 for a match, -1 for any refusal.
    int status;
    // Exact expected stdout, empty when the name passes.
    const char *printed;
};

// In the rows, the dot is looked for four characters from the end whatever extension is asked for,
// so "data.la" and "data.lass" fail on the dot while "a.las" against "la" reaches the extension
// comparison, which is case-sensitive ("data.LAS" is refused).
TEST(CheckFileExtension, TableOfNamesAndExtensions) {
    const ExtensionCase cases[] = {
        {"a.las", "las", 0, ""},
        {"a.b.las", "las", 0, ""},
        {"x/y.z/data.las", "las", 0, ""},
        {".las", "las", -1, "\nFile name (.las) is too short\n"},
        {"las", "las", -1, "\nFile name (las) is too short\n"},
        {"", "las", -1, "\nFile name () is too short\n"},
        {"abcd", "", -1, "\nFile name (abcd) is too short\n"},
        {"data.LAS", "las", -1, "\nFile extension of data.LAS is not .las\n"},
        {"data.laz", "las", -1, "\nFile extension of data.laz is not .las\n"},
        {"datalas", "las", -1, "\nExtension of file datalas should be preceeded by a dot (.)\n"},
        {"data.la", "las", -1, "\nExtension of file data.la should be preceeded by a dot (.)\n"},
        {"data.lass", "las", -1, "\nExtension of file data.lass should be preceeded by a dot (.)\n"},
        // Only a three-character extension without its dot can match.
        {"a.las", "la", -1, "\nFile extension of a.las is not .la\n"},
        {"a.las", "lass", -1, "\nFile extension of a.las is not .lass\n"},
        {"a.las", ".las", -1, "\nFile extension of a.las is not ..las\n"},
        {"a.las", "", -1, "\nFile extension of a.las is not .\n"},
    };
    for (const auto &c : cases) {
        // 99 is outside every expected status, so a call that never assigns is caught.
        int status = 99;
        // Stdout is captured around the call alone, so the message is compared byte for byte,
        // leading and trailing line ends included.
        const std::string out = captured_stdout([&] { status = check_file_extension(c.name, c.extension); });
        // The name and extension are streamed in so a failing row identifies itself.
        EXPECT_EQ(status, c.status) << c.name << " / " << c.extension;
        EXPECT_EQ(out, c.printed) << c.name << " / " << c.extension;
    }
}

// ---------------------------------------------------------------- file_access

TEST(FileAccess, MissingFileIsRefusedWithItsMessage) {
    // The scratch directory gives a fresh path; nothing is created under missing.las.
    ScratchDir dir;
    const std::string name = dir / "missing.las";
    int status = 99;
    const std::string out = captured_stdout([&] { status = file_access(name.c_str()); });
    EXPECT_EQ(status, -1);
    // This message has no leading line end, unlike the module's other messages.
    EXPECT_EQ(out, "Unable to open file " + name + " in file_access()\n");
}

// Run as an ordinary user, whom the system refuses a file of mode 0.
TEST(FileAccess, UnreadableFileIsRefused) {
    ScratchDir dir;
    // The ordinary user must be able to reach the directory, so that any refusal comes from the
    // file's own mode rather than from its directory.
    open_to_ordinary_user(dir.path());
    const std::string name = dir / "locked.las";
    write_text(name, "LASF");
    // Mode 0 clears every permission bit; the open is tried in a child that drops to an ordinary
    // user, because a privileged process may still open the file.
    ASSERT_EQ(chmod(name.c_str(), 0), 0);
    const ChildResult r = in_child([&] {
        become_ordinary_user();
        // The status is printed after the function's own message, so one output string carries
        // both in order.
        std::printf("[%d]", file_access(name.c_str()));
    });
    EXPECT_EQ(r, returned_with("Unable to open file " + name + " in file_access()\n[-1]"));
}

// An empty file still opens, so file_access accepts it; check_las refuses such a file for its
// size, as the short-file test shows.
TEST(FileAccess, EmptyReadableFilePasses) {
    ScratchDir dir;
    const std::string name = dir / "empty.las";
    write_text(name, "");
    int status = 99;
    const std::string out = captured_stdout([&] { status = file_access(name.c_str()); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
}

// ---------------------------------------------------------------- error_msg, credits

TEST(ErrorMsg, NumberedMessagesAndSilenceForOthers) {
    // Message numbers 1 to 3 each have a fixed text with the name inserted; 0, 4, negatives and
    // large values print nothing.
    const struct {
        int i;
        const char *printed;
    } cases[] = {
        {1, "\nFile f.las does NOT exist\n"},
        {2, "\nFile f.las already exists\n"},
        {3, "\nSame file name (f.las) has been specified twice\n"},
        {0, ""},
        {4, ""},
        {-1, ""},
        {1000, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(captured_stdout([&] { error_msg(c.i, "f.las"); }), c.printed) << c.i;
}

// banner() supplies the expected text; the extra checks pin its first and last characters on their
// own.
TEST(Credits, PrintsTheBanner) {
    const std::string out = captured_stdout([] { credits(); });
    EXPECT_EQ(out, banner());
    // Opens with a line end and leaves the cursor on a fresh line.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), '\n');
    EXPECT_EQ(out.back(), '\n');
}

// ---------------------------------------------------------------- check_las

// The first 227 bytes of a LAS file with the values check_las looks at.
Bytes header_bytes(const char *signature, unsigned major, unsigned minor, unsigned format,
                   unsigned record_length) {
    // Every byte the check does not read stays zero.
    Bytes b(227, 0);
    // Exactly four bytes are copied, so each signature passed in must have four characters.
    std::memcpy(b.data(), signature, 4);
    // Offsets follow the LAS public header: version major at 24, minor at 25, point data format at
    // 104, and record length as a little-endian 16-bit value at 105 and 106.
    b[24] = static_cast<unsigned char>(major);
    b[25] = static_cast<unsigned char>(minor);
    b[104] = static_cast<unsigned char>(format);
    b[105] = static_cast<unsigned char>(record_length & 0xFF);
    // Example: 290 splits into low byte 34 and high byte 1, so only a reader of both bytes sees
    // 290 rather than 34.
    b[106] = static_cast<unsigned char>(record_length >> 8);
    return b;
}

struct LasOutcome {
    // 99 again marks a code that was never set.
    int code = 99;
    std::string out;
};

LasOutcome classify_file(const std::string &name) {
    LasOutcome r;
    // The code is assigned inside the capture, so the output and the return value come from the
    // same call.
    r.out = captured_stdout([&] { r.code = check_las(name.c_str()); });
    return r;
}

// Each call overwrites the same leaf unless another is given, so one directory serves a whole
// table.
LasOutcome classify_bytes(const ScratchDir &dir, const Bytes &bytes, const std::string &leaf = "f.las") {
    const std::string name = dir / leaf;
    write_file(name, bytes);
    return classify_file(name);
}

// The codes follow 2*minor + format + 1: 1.0 format 0 gives 1, 1.1 format 1 gives 4, 1.2 format 3
// gives 8; the record lengths are 20, 28, 26 and 34 for formats 0 to 3.
TEST(CheckLas, AcceptedPairsGiveTheirCodesSilently) {
    const struct {
        unsigned minor, format, length;
        int code;
    } cases[] = {
        {0, 0, 20, 1}, {0, 1, 28, 2}, {1, 0, 20, 3}, {1, 1, 28, 4},
        {2, 0, 20, 5}, {2, 1, 28, 6}, {2, 2, 26, 7}, {2, 3, 34, 8},
    };
    ScratchDir dir;
    for (const auto &c : cases) {
        const LasOutcome r = classify_bytes(dir, header_bytes("LASF", 1, c.minor, c.format, c.length));
        EXPECT_EQ(r.code, c.code) << "1." << c.minor << " format " << c.format;
        EXPECT_EQ(r.out, "");
    }
}

// Formats 2 and 3 under versions 1.0 and 1.1 return 0 with no message for every record length
// tried, including 0 and 65535.
TEST(CheckLas, OldVersionWithColourFormatGivesZeroWithoutLookingAtLength) {
    ScratchDir dir;
    for (unsigned minor : {0u, 1u})
        for (unsigned format : {2u, 3u})
            for (unsigned length : {0u, 26u, 34u, 36u, 65535u}) {
                const LasOutcome r = classify_bytes(dir, header_bytes("LASF", 1, minor, format, length));
                EXPECT_EQ(r.code, 0) << "1." << minor << " format " << format << " length " << length;
                EXPECT_EQ(r.out, "");
            }
}

// Every refusal returns -1; the rows fix both the order of checks (signature, major, minor,
// format, length) and each message.
TEST(CheckLas, RefusalsPrintTheirReason) {
    ScratchDir dir;
    const std::string name = dir / "f.las";
    // The signature match is case-sensitive, and a version or format number is printed as the
    // character '0' plus its value, so 10 shows as ':'; lengths are printed in decimal.
    const struct {
        Bytes bytes;
        std::string printed;
    } cases[] = {
        {header_bytes("lasf", 1, 2, 3, 34), "\n" + name + " is not a valid .las file\n\n"},
        {header_bytes("LAS ", 1, 2, 3, 34), "\n" + name + " is not a valid .las file\n\n"},
        {header_bytes("LASf", 1, 2, 3, 34), "\n" + name + " is not a valid .las file\n\n"},
        // Signature first: a bad signature hides a bad version.
        {header_bytes("XXXX", 2, 9, 9, 1), "\n" + name + " is not a valid .las file\n\n"},
        {header_bytes("LASF", 2, 0, 3, 34), "\nCannot handle las files of version 2.x\n"},
        {header_bytes("LASF", 0, 2, 3, 34), "\nCannot handle las files of version 0.x\n"},
        {header_bytes("LASF", 10, 0, 3, 34), "\nCannot handle las files of version :.x\n"},
        // Major before minor before format.
        {header_bytes("LASF", 2, 9, 10, 0), "\nCannot handle las files of version 2.x\n"},
        {header_bytes("LASF", 1, 3, 0, 20), "\nCannot handle las files of version 1.3\n"},
        {header_bytes("LASF", 1, 4, 10, 0), "\nCannot handle las files of version 1.4\n"},
        {header_bytes("LASF", 1, 2, 4, 20),
         "\nPointDataFormatID in " + name + " is 4. Only 0, 1, 2, or 3 is accepted\n"},
        {header_bytes("LASF", 1, 0, 10, 20),
         "\nPointDataFormatID in " + name + " is :. Only 0, 1, 2, or 3 is accepted\n"},
        {header_bytes("LASF", 1, 2, 3, 36),
         "\nData format of " + name + " (3) is incompatible with Length of Data Record (36)\n"},
        {header_bytes("LASF", 1, 2, 0, 28),
         "\nData format of " + name + " (0) is incompatible with Length of Data Record (28)\n"},
        {header_bytes("LASF", 1, 0, 1, 20),
         "\nData format of " + name + " (1) is incompatible with Length of Data Record (20)\n"},
        {header_bytes("LASF", 1, 2, 2, 28),
         "\nData format of " + name + " (2) is incompatible with Length of Data Record (28)\n"},
        {header_bytes("LASF", 1, 2, 1, 65535),
         "\nData format of " + name + " (1) is incompatible with Length of Data Record (65535)\n"},
        {header_bytes("LASF", 1, 1, 0, 0),
         "\nData format of " + name + " (0) is incompatible with Length of Data Record (0)\n"},
        {header_bytes("LASF", 1, 2, 3, 34 + 256),
         "\nData format of " + name + " (3) is incompatible with Length of Data Record (290)\n"},
    };
    for (const auto &c : cases) {
        // The same file is rewritten for each row.
        write_file(name, c.bytes);
        const LasOutcome r = classify_file(name);
        EXPECT_EQ(r.code, -1) << c.printed;
        EXPECT_EQ(r.out, c.printed);
    }
}

// A missing name is reported as missing even with a .txt ending, so existence comes before the
// extension; the output is file_access's line followed by the numbered message for a missing file.
TEST(CheckLas, ExistenceIsTestedBeforeTheExtension) {
    ScratchDir dir;
    const std::string missing = dir / "missing.txt";
    LasOutcome r = classify_file(missing);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out, "Unable to open file " + missing + " in file_access()\n\nFile " + missing + " does NOT exist\n");

    const std::string missing_las = dir / "missing.las";
    r = classify_file(missing_las);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.out,
              "Unable to open file " + missing_las + " in file_access()\n\nFile " + missing_las + " does NOT exist\n");
}

TEST(CheckLas, GoodBytesUnderAWrongNameDrawOnlyTheExtensionMessage) {
    ScratchDir dir;
    // This header alone would classify as 8, so any refusal here comes from the name.
    const Bytes good = header_bytes("LASF", 1, 2, 3, 34);
    const struct {
        const char *leaf;
        const char *suffix;  // message after the line end and full name
    } cases[] = {
        {"f.txt", " is not .las\n"},
        {"f.LAS", " is not .las\n"},
        {"f.laz", " is not .las\n"},
    };
    for (const auto &c : cases) {
        const std::string name = dir / c.leaf;
        const LasOutcome r = classify_bytes(dir, good, c.leaf);
        EXPECT_EQ(r.code, -1) << c.leaf;
        EXPECT_EQ(r.out, "\nFile extension of " + name + c.suffix);
    }
    // A name with no dot at all draws the dot message; only the text is compared for it.
    write_file(dir / "flas", good);
    const LasOutcome r = classify_file(dir / "flas");
    EXPECT_EQ(r.out, "\nExtension of file " + (dir / "flas") + " should be preceeded by a dot (.)\n");
}

// A short file is refused from its own bytes: the outcome of an earlier,
// good file must not leak into it.
TEST(CheckLas, FileTooShortToClassifyIsRefusedNeverGuessed) {
    ScratchDir dir;
    const Bytes good = header_bytes("LASF", 1, 2, 3, 34);
    const std::string good_name = dir / "good.las";
    write_file(good_name, good);
    const std::string name = dir / "short.las";
    // The cut points fall inside the signature (3), just after it (4), around the version (24,
    // 25), between version and format (30), and at or inside the format and length bytes (104 to
    // 106).
    for (std::size_t size : {0u, 3u, 4u, 24u, 25u, 30u, 104u, 105u, 106u}) {
        // Classifying the good file before each short one gives any state left over from a
        // successful call a chance to show.
        ASSERT_EQ(classify_file(good_name).code, 8);
        write_file(name, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)));
        const LasOutcome r = classify_file(name);
        EXPECT_EQ(r.code, -1) << size;
        // The byte count in the message is the file's actual size.
        EXPECT_EQ(r.out, "\n" + name + " is too short to be a valid .las file (" + std::to_string(size) + " bytes)\n");
    }
    // 107 bytes hold everything the check reads.
    write_file(name, Bytes(good.begin(), good.begin() + 107));
    // 107 bytes reach offset 106, the last byte of the record length.
    EXPECT_EQ(classify_file(name).code, 8);
}

// What a short file does hold is still judged: a wrong value is reported as
// such even if later values are missing.
TEST(CheckLas, ShortFileWithAWrongEarlyValueGetsThatValuesMessage) {
    ScratchDir dir;
    const std::string name = dir / "f.las";
    Bytes b = header_bytes("LASF", 1, 3, 0, 20);
    // 26 bytes end with the minor version, enough to reach the version refusal although format and
    // length are absent.
    LasOutcome r = classify_bytes(dir, Bytes(b.begin(), b.begin() + 26));
    EXPECT_EQ(r.out, "\nCannot handle las files of version 1.3\n");
    // Five bytes with a lower-case signature are refused for the signature, not for their size.
    r = classify_bytes(dir, Bytes{'l', 'a', 's', 'f', 0});
    EXPECT_EQ(r.out, "\n" + name + " is not a valid .las file\n\n");
    EXPECT_EQ(r.code, -1);
}

// A directory, a FIFO and a link to the null character device, all ending in .las, each draw the
// regular-file message and -1.
TEST(CheckLas, NonRegularFilesAreRefusedWithoutBlocking) {
    ScratchDir dir;
    const std::string folder = dir / "folder.las";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string fifo = dir / "fifo.las";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = dir / "null.las";
    std::filesystem::create_symlink("/dev/null", device);

    // A blocking open or read of the FIFO would hang here; the alarm ends
    // the test program instead.
    alarm(120);
    for (const std::string &name : {folder, fifo, device}) {
        const LasOutcome r = classify_file(name);
        EXPECT_EQ(r.code, -1) << name;
        EXPECT_EQ(r.out, "\n" + name + " is not a regular file\n");
    }
    // Cancels the pending alarm so it cannot fire during a later test.
    alarm(0);
}

// Counts the entries of /proc/self/fd, one per open descriptor of this process; the same count
// runs before and after, so only the difference matters.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

TEST(CheckLas, NoDescriptorStaysOpenWhateverTheOutcome) {
    // Without that directory no count can be taken, so the test is skipped rather than failed.
    if (!std::filesystem::is_directory("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd";
    ScratchDir dir;
    std::vector<std::string> names;
    // Records each path and writes its bytes.
    auto add = [&](const std::string &leaf, const Bytes &bytes) {
        names.push_back(dir / leaf);
        write_file(names.back(), bytes);
    };
    add("good.las", header_bytes("LASF", 1, 2, 3, 34));
    // One file per outcome: accepted, code 0, each header refusal, too short, wrong extension,
    // then missing, directory and FIFO.
    add("zero.las", header_bytes("LASF", 1, 0, 2, 26));
    add("sig.las", header_bytes("lasf", 1, 2, 3, 34));
    add("major.las", header_bytes("LASF", 2, 0, 3, 34));
    add("minor.las", header_bytes("LASF", 1, 3, 3, 34));
    add("format.las", header_bytes("LASF", 1, 2, 4, 34));
    add("length.las", header_bytes("LASF", 1, 2, 3, 36));
    add("short.las", Bytes{'L', 'A', 'S', 'F'});
    add("good.txt", header_bytes("LASF", 1, 2, 3, 34));
    names.push_back(dir / "missing.las");
    names.push_back(dir / "folder.las");
    ASSERT_TRUE(std::filesystem::create_directory(names.back()));
    names.push_back(dir / "fifo.las");
    ASSERT_EQ(mkfifo(names.back().c_str(), 0600), 0);

    // Counted before stdout capture starts and again after it ends, so descriptors used by the
    // capture are in neither count.
    const std::size_t before = open_descriptors();
    alarm(120);
    testing::internal::CaptureStdout();
    // Fifty rounds make even one descriptor left behind per call a clearly visible difference.
    for (int round = 0; round < 50; ++round)
        for (const auto &name : names) (void)check_las(name.c_str());
    (void)testing::internal::GetCapturedStdout();
    alarm(0);
    EXPECT_EQ(open_descriptors(), before);
}

TEST(CheckLas, SharedFilesClassifyAsTheirNamesSay) {
    // Rows whose files are absent are passed over by the loop below.
    TESTDATA_OR_SKIP();
    const struct {
        const char *leaf;
        int code;
    } cases[] = {
        {"v10_f0.las", 1},          {"v10_f1_terrascan.las", 2},    {"v11_f0_scale1.las", 3},
        {"v11_f1_390vlrs.las", 4},  {"v12_f0_garbage_vlrcount.las", 5}, {"v12_f1_1815.las", 6},
        {"v12_f2_autzen1065.las", 7}, {"v12_f3_count1065_norecords.las", 8},
        {"refuse_v12_f1_reclen34.las", -1}, {"refuse_v12_f3_reclen61.las", -1},
        {"refuse_v13_f0_empty.las", -1},    {"refuse_v14_f6.las", -1},
        {"refuse_v12_f3.laz", -1},
    };
    for (const auto &c : cases) {
        const std::string name = data + "/" + c.leaf;
        if (!std::filesystem::exists(name)) continue;
        const LasOutcome r = classify_file(name);
        EXPECT_EQ(r.code, c.code) << c.leaf << ": " << r.out;
        // Only accepted files must be silent; refusals in the loop are checked by code alone, and
        // three of their messages are compared afterwards.
        if (c.code > 0) {
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(classify_file(data + "/refuse_v13_f1.las").out, "\nCannot handle las files of version 1.3\n");
    EXPECT_EQ(classify_file(data + "/refuse_v14_f6.las").out, "\nCannot handle las files of version 1.4\n");
    // A real file whose record length 61 matches none of the four accepted lengths, checked for
    // the full length message.
    const std::string reclen = data + "/refuse_v12_f3_reclen61.las";
    EXPECT_EQ(classify_file(reclen).out,
              "\nData format of " + reclen + " (3) is incompatible with Length of Data Record (61)\n");
}

}  // namespace
