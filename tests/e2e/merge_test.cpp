// End-to-end runs of the built Zandrel on small fixtures: what it prints,
// its exit status and the bytes of the file it writes.
#include "geokey_writer.h"
#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include <sys/stat.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif

using namespace testing_support;

namespace {

void put(const ScratchDir &dir, const std::string &name, const LasFile &f) { write_file(dir / name, f.bytes()); }

// Compares byte by byte up to the shorter length, so a failure names the first differing offset
// instead of printing two whole vectors. The size is checked only after the common prefix matches.
// For example, an output of 230 bytes whose first 227 agree with a 227-byte expectation reports
// "size 230, want 227".
testing::AssertionResult same_bytes(const Bytes &got, const Bytes &want) {
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i)
        if (got[i] != want[i])
            return testing::AssertionFailure() << "first difference at byte " << i << " (got " << int(got[i])
                                               << ", want " << int(want[i]) << ")";
    // Reached only when the common prefix agrees, so an output cut short or carrying extra
    // trailing bytes still fails here.
    if (got.size() != want.size())
        return testing::AssertionFailure() << "size " << got.size() << ", want " << want.size();
    return testing::AssertionSuccess();
}

// Temporary outputs left in a folder.
std::vector<std::string> leftovers(const ScratchDir &dir) {
    // Collects names starting with ".zandrel-". Tests use an empty result to show that no
    // temporary output survived a refused or failed run.
    std::vector<std::string> found;
    // rfind(prefix, 0) == 0 is a starts-with test: the search may begin only at position 0, so a
    // match anywhere later in the name is not counted.
    for (const auto &e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind(".zandrel-", 0) == 0) found.push_back(e.path().filename().string());
    return found;
}

// A variable-length record (the merge carries it without reading it).
Bytes vlr(std::uint16_t record_id, std::size_t payload_bytes, unsigned char fill) {
    // The payload holds fill, fill+1, … and the unsigned char cast wraps it modulo 256. A VLR of
    // 16 bytes with fill 'a' carries 'a' to 'p', so each VLR's bytes differ from its neighbours'
    // and a shifted byte shows up in same_bytes.
    Bytes payload(payload_bytes);
    for (std::size_t k = 0; k < payload_bytes; ++k) payload[k] = static_cast<unsigned char>(fill + k);
    // Every VLR built here shares the user id "LASF_Projection"; only the record id and the
    // payload vary.
    return vlr_record("LASF_Projection", record_id, payload);
}

// Joins the parts in the order given. Tests use it to lay out an expected file as header, gap,
// then the records of each input in list order.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a LAS 1.minor file of the given point format holding `points` records. The seed is handed
// to the recipe unchanged, and gap becomes the bytes between the 227-byte header and the first
// record; an empty gap puts the records right behind the header.
LasFile las(int minor, int format, std::uint32_t points, unsigned seed, Bytes gap = {}) {
    LasRecipe s;
    s.minor = minor;
    s.format = format;
    s.points = points;
    s.seed = seed;
    s.gap = std::move(gap);
    return make_las(s);
}

// Sets all six extents in one statement with the comma operator. The arguments go min then max for
// each axis, not all minima first.
void set_box(LAS12Header &h, double min_x, double max_x, double min_y, double max_y, double min_z, double max_z) {
    h.MinX = min_x, h.MaxX = max_x, h.MinY = min_y, h.MaxY = max_y, h.MinZ = min_z, h.MaxZ = max_z;
}

// Header fields that the merged header takes from the first file alone.
void mark_identity(LAS12Header &h, unsigned k) {
    // Each value depends on k, so files 0, 1 and 2 differ in every one of these fields. The
    // expected header is copied from file 0, so a merged header that took any of them from a later
    // file fails the byte comparison.
    h.FileSourceID = static_cast<std::uint16_t>(100 + k);
    h.GUIDData1 = 0xA0000000u + k;
    h.GUIDData4[7] = static_cast<std::uint8_t>(k);
    // snprintf writes at most the field's size including its terminating NUL, so the text never
    // runs into the next header field.
    std::snprintf(h.SystemIdentifier, sizeof h.SystemIdentifier, "system %u", k);
    std::snprintf(h.GeneratingSoftware, sizeof h.GeneratingSoftware, "software %u", k);
    h.FileCreationDay = static_cast<std::uint16_t>(10 + k);
    h.FileCreationYear = static_cast<std::uint16_t>(2000 + k);
}

#if defined(__linux__)
// Tells whether a file was opened, from the kernel's own record of the
// opening (inotify, Linux only): the events of a run are queued before it
// ends, so nothing needs to wait.
class OpenWatch {
public:
    // IN_NONBLOCK makes was_opened's read return at once when nothing is queued instead of
    // waiting. IN_CLOEXEC keeps the descriptor out of the child process that runs the merge. Only
    // IN_OPEN on the one path is watched, and a failed init or watch throws, so the test cannot
    // pass without a working watch.
    explicit OpenWatch(const std::string &path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("cannot watch " + path);
    }
    // Copying is deleted so that exactly one object owns fd_ and closes it.
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;
    // Any positive byte count means at least one open of the watched file was queued. The buffer
    // is aligned for inotify_event because the kernel fills it with whole event structures. The
    // read consumes the events it gets, so a second call finds only opens made after the first.
    bool was_opened() const {
        alignas(inotify_event) char events[4096];
        return ::read(fd_, events, sizeof events) > 0;
    }

private:
    int fd_;
};
#endif

// Two consistent 1.2 format-3 files a.las and b.las, and list.txt naming them.
void two_inputs(const ScratchDir &dir) {
    // 5 + 7 records make the total of 12 that OutputThatCannotBeCreated expects to see printed.
    put(dir, "a.las", las(2, 3, 5, 1));
    put(dir, "b.las", las(2, 3, 7, 2));
    write_text(dir / "list.txt", "a.las\nb.las\n");
}

// ---------------------------------------------------------------- command line

TEST(MergeCommandLine, WrongArgumentCountPrintsTheUsageAndThenTheBanner) {
    // On this failure the usage text comes before the banner, unlike every other failure here,
    // where the banner comes first.
    const std::string expected = "\nMissing, or excessive number of, arguments\nUsage:\n"
                                 "Zandrel <ASCII List> <LAS Output>\n\n" +
                                 banner();
    // No argument, one argument and three arguments after the program name; the program takes
    // exactly two.
    const std::vector<std::vector<std::string>> cases = {
        {}, {"list.txt"}, {"list.txt", "out.las", "extra.las"}};
    for (const auto &extra : cases) {
        SCOPED_TRACE(extra.size());
        ScratchDir dir;
        two_inputs(dir);
        // argv[0] is the executable's path, and the case's arguments follow it.
        std::vector<std::string> argv{zandrel_exe()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        RunResult r = run(argv, dir.path().string());
        EXPECT_EQ(r.status, kFailed);
        EXPECT_EQ(r.out, expected);
        EXPECT_FALSE(fs::exists(dir / "out.las"));
    }
}

TEST(MergeCommandLine, OutputNameIsCheckedAfterTheList) {
    struct Case {
        std::string out, reason;
    };
    // The cases cover a wrong extension, an upper-case ".LAS" (refused, so the extension test is
    // case-sensitive), a name with no dot, and a name that is only the extension. Each reason is
    // followed by the same closing line.
    const std::vector<Case> cases = {
        {"out.txt", "\nFile extension of out.txt is not .las\n"},
        {"out.LAS", "\nFile extension of out.LAS is not .las\n"},
        {"outlas", "\nExtension of file outlas should be preceeded by a dot (.)\n"},
        {".las", "\nFile name (.las) is too short\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        ScratchDir dir;
        two_inputs(dir);
        RunResult r = merge(dir, "list.txt", c.out);
        EXPECT_EQ(r.status, kFailed);
        EXPECT_EQ(r.out, banner() + c.reason + "\nOutput file should have .las extension\n");
        EXPECT_FALSE(fs::exists(dir / c.out));
        EXPECT_TRUE(leftovers(dir).empty());
        // A list that is refused is the only failure reported.
        r = merge(dir, "missing.txt", c.out);
        // With the list missing, only the list message is printed. The output name is never
        // examined, which shows that the list is checked first.
        EXPECT_EQ(r.status, kFailed);
        EXPECT_EQ(r.out, banner() + "\nCannot open input ASCII file missing.txt for reading\n");
    }
}

// ---------------------------------------------------------------- the list

TEST(MergeList, RefusedListsAndListedFiles) {
    struct Case {
        const char *what;
        // nullopt leaves the list file uncreated. An empty string creates it with no content, so
        // these two cases produce different messages.
        std::optional<std::string> list;  // none: no list file
        std::string message;
    };
    const std::string L = "list.txt";
    const std::vector<Case> cases = {
        {"no list", std::nullopt, "\nCannot open input ASCII file list.txt for reading\n"},
        {"empty list", "", "\nFile list.txt contains no valid .las files\n"},
        {"blanks only", " \n\t  \n\n \r\n", "\nFile list.txt contains no valid .las files\n"},
        {"one name", "a.las\n", "\nAt least two .las files required in list.txt\n"},
        {"a NUL byte", std::string("a.las\nb\0c.las\n", 14), "\nList file list.txt holds a NUL byte: it is not a text list of names\n"},
        {"format differs", "a.las\nb1.las\n", "\nType of file b1.las differs from that of previous files in list.txt\n"},
        {"version differs", "a.las\nv11.las\n",
         "\nType of file v11.las differs from that of previous files in list.txt\n"},
        {"missing file", "a.las\ngone.las\n",
         "Unable to open file gone.las in file_access()\n\nFile gone.las does NOT exist\n"
         "gone.las (listed in list.txt) is not a valid LAS file\n"},
        {"missing file, wrong extension", "a.las\ngone.txt\n",
         "Unable to open file gone.txt in file_access()\n\nFile gone.txt does NOT exist\n"
         "gone.txt (listed in list.txt) is not a valid LAS file\n"},
        {"wrong extension", "a.las\na.txt\n",
         "\nFile extension of a.txt is not .las\na.txt (listed in list.txt) is not a valid LAS file\n"},
        {"no signature", "a.las\nnotlas.las\n",
         "\nnotlas.las is not a valid .las file\n\nnotlas.las (listed in list.txt) is not a valid LAS file\n"},
        {"version 1.3", "v13.las\na.las\n",
         "\nCannot handle las files of version 1.3\nv13.las (listed in list.txt) is not a valid LAS file\n"},
        {"1.0 with format 2 is refused silently", "a.las\nold.las\n",
         "old.las (listed in list.txt) is not a valid LAS file\n"},
        {"record length off its format", "a.las\nlen.las\n",
         "\nData format of len.las (3) is incompatible with Length of Data Record (36)\n"
         "len.las (listed in list.txt) is not a valid LAS file\n"},
        {"too short to classify", "a.las\nshort.las\n",
         "\nshort.las is too short to be a valid .las file (50 bytes)\n"
         "short.las (listed in list.txt) is not a valid LAS file\n"},
        {"one byte short of the record length", "a.las\nb106.las\n",
         "\nb106.las is too short to be a valid .las file (106 bytes)\n"
         "b106.las (listed in list.txt) is not a valid LAS file\n"},
        {"an empty file", "a.las\nzero.las\n",
         "\nzero.las is too short to be a valid .las file (0 bytes)\n"
         "zero.las (listed in list.txt) is not a valid LAS file\n"},
        {"classified, but no whole header", "a.las\nb107.las\n",
         "\nb107.las is too short to hold a LAS header (107 bytes, 227 needed)\n"},
        {"a folder", "a.las\nfolder.las\n",
         "\nfolder.las is not a regular file\nfolder.las (listed in list.txt) is not a valid LAS file\n"},
    };
    // Each case rebuilds the whole fixture folder, and only the list's content changes. Every
    // refusal must leave out.las uncreated.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        put(dir, "a.las", las(2, 3, 3, 1));
        // a.txt holds a valid LAS file, so its refusal can come only from its extension.
        put(dir, "a.txt", las(2, 3, 3, 1));
        // b1.las differs from a.las only in point format (1 against 3). v11.las is version 1.1
        // format 0.
        put(dir, "b1.las", las(2, 1, 3, 2));
        put(dir, "v11.las", las(1, 0, 3, 3));
        // 300 bytes are enough for a header, but they carry no LAS signature.
        write_text(dir / "notlas.las", std::string(300, 'x'));
        LasFile v13 = las(2, 0, 3, 4);
        // The minor version is patched after the file is built, so the header says 1.3 over a 1.2
        // layout.
        v13.header.VersionMinor = 3;
        put(dir, "v13.las", v13);
        put(dir, "old.las", las(0, 2, 3, 5));
        LasFile len = las(2, 3, 3, 6);
        // 36 is not the record length of format 3; other tests in this file show that format 3
        // records take 34 bytes.
        len.header.PointDataRecordLength = 36;
        put(dir, "len.las", len);
        Bytes short_file = las(2, 3, 0, 7).bytes();
        short_file.resize(50);
        write_file(dir / "short.las", short_file);
        // The 106-byte file is one byte short of the record-length field, so it cannot be
        // classified. At 107 bytes the file can be classified and then fails only the whole-header
        // check against 227 bytes, as the two expected messages show.
        for (std::size_t n : {106, 107}) {
            short_file = las(2, 3, 0, 7).bytes();
            short_file.resize(n);
            write_file(dir / (n == 106 ? "b106.las" : "b107.las"), short_file);
        }
        write_file(dir / "zero.las", {});
        fs::create_directory(dir / "folder.las");
        // The list is written only when the case supplies one, so the "no list" case leaves it
        // absent.
        if (c.list) write_text(dir / L, *c.list);

        RunResult r = merge(dir);
        EXPECT_EQ(r.status, kFailed);
        EXPECT_EQ(r.out, banner() + c.message);
        EXPECT_FALSE(fs::exists(dir / "out.las"));
    }
}

TEST(MergeList, NamesAreSeparatedByAnyWhiteSpaceAndTheLastNeedsNoLineEnd) {
    ScratchDir dir;
    LasFile a = las(2, 0, 4, 1), b = las(2, 0, 6, 2);
    put(dir, "a.las", a);
    put(dir, "b.las", b);
    // Tabs, spaces, a CRLF, a blank line and a final name with no line end. The list names a.las
    // twice, giving three names and 4 + 6 + 4 = 14 points.
    write_text(dir / "list.txt", "  a.las\t\tb.las \r\n\n a.las");
    RunResult r = merge(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, success_out(14, {"a.las", "b.las", "a.las"}));
    Bytes out = read_file(dir / "out.las");
    // These inputs have no gap, so everything after the 227-byte header is their records in list
    // order, with a's records appearing twice.
    EXPECT_TRUE(same_bytes(Bytes(out.begin() + 227, out.end()), cat({a.records, b.records, a.records})));
}

// A list saved by Notepad starts with a UTF-8 byte-order mark: each of the
// four passes reads the first name without it, so the merge is whole.
TEST(MergeList, AByteOrderMarkAtTheStartOfTheListIsSkippedByEveryPass) {
    ScratchDir dir;
    LasFile a = las(2, 1, 4, 1), b = las(2, 1, 6, 2);
    put(dir, "a.las", a);
    put(dir, "b.las", b);
    // The mark is a separate literal because "\xBF" followed directly by "a" would be read as one
    // longer hex escape that swallows the 'a'.
    write_text(dir / "list.txt", "\xEF\xBB\xBF" "a.las\r\nb.las\r\n");
    RunResult r = merge(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, success_out(10, {"a.las", "b.las"}));
    Bytes out = read_file(dir / "out.las");
    // ASSERT_GE stops the test before header_of reads past a short output.
    ASSERT_GE(out.size(), 227u);
    EXPECT_EQ(field(header_of(out).NumberOfPointReturns), 10u);
    EXPECT_TRUE(same_bytes(Bytes(out.begin() + 227, out.end()), cat({a.records, b.records})));
}

TEST(MergeList, NamesAreTakenFromTheWorkingFolderAndPrintedAsWritten) {
    ScratchDir dir;
    fs::create_directory(dir / "lists");
    LasFile a = las(1, 0, 4, 1), b = las(1, 0, 6, 2);
    put(dir, "a.las", a);
    // The name holds printf directives. success_out expects it printed literally, so names are
    // never used as format strings.
    put(dir, "p%d%s.las", b);
    // A file of the same name beside the list is not the one listed.
    put(dir, "lists/a.las", las(1, 0, 9, 3));
    write_text(dir / "lists/list.txt", "a.las\np%d%s.las\n");
    RunResult r = merge(dir, "lists/list.txt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, success_out(10, {"a.las", "p%d%s.las"}));
    Bytes out = read_file(dir / "out.las");
    EXPECT_TRUE(same_bytes(Bytes(out.begin() + 227, out.end()), cat({a.records, b.records})));
}

#if defined(__linux__)
// Linux only: the files a run opens are known from inotify.
TEST(MergeList, RefusalOfTheThirdOfFiveLeavesTheRestUnopened) {
    // c.las is never created, so the third name fails to open.
    ScratchDir dir;
    put(dir, "a.las", las(2, 3, 3, 1));
    put(dir, "b.las", las(2, 3, 3, 2));
    put(dir, "d.las", las(2, 3, 3, 4));
    put(dir, "e.las", las(2, 3, 3, 5));
    // The second is examined: the watch sees that.
    const OpenWatch second(dir / "b.las"), fourth(dir / "d.las"), fifth(dir / "e.las");
    write_text(dir / "list.txt", "a.las\nb.las\nc.las\nd.las\ne.las\n");
    RunResult r = merge(dir);
    EXPECT_EQ(r.status, kFailed);
    EXPECT_EQ(r.out, banner() + "Unable to open file c.las in file_access()\n\nFile c.las does NOT exist\n"
                                "c.las (listed in list.txt) is not a valid LAS file\n");
    // b.las was examined before the refusal; d.las and e.las, listed after the missing c.las, were
    // never opened.
    EXPECT_TRUE(second.was_opened());
    EXPECT_FALSE(fourth.was_opened());
    EXPECT_FALSE(fifth.was_opened());
}
#endif

// ---------------------------------------------------------------- consistency

TEST(MergeConsistency, EachDifferingFieldIsNamedWithTheFileAndTheList) {
    struct Case {
        const char *field;
        std::size_t offset;
    };
    // Byte offsets of the six 8-byte doubles in the 227-byte header, each 8 bytes after the last.
    const std::vector<Case> cases = {
        {"XScaleFactor", 131}, {"YScaleFactor", 139}, {"ZScaleFactor", 147},
        {"XOffset", 155},      {"YOffset", 163},      {"ZOffset", 171},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        ScratchDir dir;
        put(dir, "a.las", las(2, 1, 3, 1));
        put(dir, "b.las", las(2, 1, 3, 2));
        LasFile third = las(2, 1, 3, 3);
        // Adding 0.5 makes this one field differ from what a.las and b.las hold.
        set_double_at(third.header, c.offset, double_at(third.header, c.offset) + 0.5);
        // The fields after this one differ too: only the first is reported.
        for (const Case &later : cases)
            if (&later > &c) set_double_at(third.header, later.offset, 7.0);
        // Every field after this one was also set to 7.0, so the expected message shows that only
        // the first differing field, in header order, is named.
        put(dir, "c.las", third);
        write_text(dir / "list.txt", "a.las\nb.las\nc.las\n");
        RunResult r = merge(dir);
        EXPECT_EQ(r.status, kFailed);
        EXPECT_EQ(r.out, banner() + "\n" + c.field +
                             " in c.las differs from that in previous .las files included in list.txt\n");
        EXPECT_FALSE(fs::exists(dir / "out.las"));
    }
}

// NaN never compares equal, even to NaN, so b.las is refused whether it holds 0.01 or NaN as well.
// This shows the fields are compared by value and not by bits.
TEST(MergeConsistency, NanInTheFirstZScaleRefusesTheSecondWhateverItHolds) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double second : {0.01, nan}) {
        SCOPED_TRACE(second);
        ScratchDir dir;
        LasFile a = las(2, 0, 3, 1), b = las(2, 0, 3, 2);
        a.header.ZScaleFactor = nan;
        b.header.ZScaleFactor = second;
        put(dir, "a.las", a);
        put(dir, "b.las", b);
        write_text(dir / "list.txt", "a.las\nb.las\n");
        RunResult r = merge(dir);
        EXPECT_EQ(r.status, kFailed);
        EXPECT_EQ(r.out,
                  banner() + "\nZScaleFactor in b.las differs from that in previous .las files included in list.txt\n");
    }
}

// 0.0 and -0.0 compare equal as values, so this pair passes the consistency check. 4 + 5 = 9
// points.
TEST(MergeConsistency, SignedZeroOffsetsAndUnequalAxesAreAccepted) {
    ScratchDir dir;
    LasFile a = las(1, 1, 4, 1), b = las(1, 1, 5, 2);
    a.header.XOffset = 0.0, a.header.YOffset = 0.0, a.header.ZOffset = 300.5;
    b.header.XOffset = -0.0, b.header.YOffset = -0.0, b.header.ZOffset = 300.5;
    // Both files get the same X scale of 0.001, so they still agree with each other.
    a.header.XScaleFactor = b.header.XScaleFactor = 0.001;
    put(dir, "a.las", a);
    put(dir, "b.las", b);
    write_text(dir / "list.txt", "a.las\nb.las\n");
    RunResult r = merge(dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, success_out(9, {"a.las", "b.las"}));
    // The merged XOffset is +0.0, the first file's sign, not b's -0.0.
    EXPECT_EQ(std::signbit(header_of(read_file(dir / "out.las")).XOffset), false);
}

// ---------------------------------------------------------------- output bytes

TEST(MergeOutput, HeaderGapAndRecordsForEveryVersionAndFormat) {
    // Every version from 1.0 to 1.2 with formats 0 and 1, plus formats 2 and 3 for 1.2 only.
    // MergeList shows that 1.0 with format 2 is refused.
    const std::vector<std::pair<int, int>> kinds = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}, {2, 3}};
    for (auto [minor, format] : kinds) {
        SCOPED_TRACE("1." + std::to_string(minor) + " format " + std::to_string(format));
        ScratchDir dir;
        // The first carries two VLRs and a writer's own bytes before its
        // points; the second has a VLR and padding of its own; the third none.
        const Bytes first_vlrs = cat({vlr(34735, 16, 'a'), vlr(2112, 5, 'k')});
        // The gap is two VLRs followed by 13 bytes of 0xEE, and the VLR count written in the
        // header matches the two VLRs.
        LasFile a = las(minor, format, 6, 1, cat({first_vlrs, Bytes(13, 0xEE)}));
        a.header.NumberOfVariableLengthRecords = 2;
        // b's own VLR and padding must not appear in the output: the expected file holds only a's
        // gap.
        LasFile b = las(minor, format, 4, 2, cat({vlr(34736, 8, 'q'), Bytes(3, 0x77)}));
        b.header.NumberOfVariableLengthRecords = 1;
        LasFile c = las(minor, format, 5, 3);
        LasFile *files[] = {&a, &b, &c};
        for (unsigned k = 0; k < 3; ++k) mark_identity(files[k]->header, k);
        // b widens the box low in X and Z and high in Y; c lies inside the box.
        set_box(a.header, 10, 20, 10, 20, 10, 20);
        set_box(b.header, 5, 15, 12, 30, -4, 18);
        set_box(c.header, 11, 19, 11, 19, 11, 19);
        const std::uint32_t by_return[3][5] = {
            {4294967000u, 1, 2, 0, 3}, {1000, 0, 1, 1, 2}, {0, 2, 0, 3, 0}};
        for (unsigned k = 0; k < 3; ++k)
            for (int r = 0; r < 5; ++r) files[k]->header.NumberOfPointsByReturn[r] = by_return[k][r];
        put(dir, "a.las", a);
        put(dir, "b.las", b);
        put(dir, "c.las", c);
        write_text(dir / "list.txt", "a.las\nb.las\nc.las\n");

        RunResult r = merge(dir);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out, success_out(15, {"a.las", "b.las", "c.las"}));

        // The expected header starts as a's, so its identity fields, offsets, VLR count and
        // OffsetToData all come from the first file.
        LAS12Header want = a.header;
        want.NumberOfPointReturns = 15;
        // For the first return, 4294967000 + 1000 + 0 = 4294968000, and minus 2^32 (4294967296)
        // that leaves 704. The other returns add up plainly: 1+0+2, 2+1+0, 0+1+3 and 3+2+0.
        const std::uint32_t sums[5] = {704, 3, 3, 4, 5};  // the first wraps past 2^32
        for (int r = 0; r < 5; ++r) want.NumberOfPointsByReturn[r] = sums[r];
        // The union of the three boxes: X runs from min(10,5,11) to max(20,15,19), Y from 10 to
        // 30, Z from -4 to 20. c lies inside and changes nothing.
        set_box(want, 5, 20, 10, 30, -4, 20);
        const Bytes out = read_file(dir / "out.las");
        // The whole file is compared: the header rebuilt from want, a's gap, then all three files'
        // records in list order.
        EXPECT_TRUE(same_bytes(out, cat({encoded(want), first_vlrs, Bytes(13, 0xEE), a.records, b.records, c.records})));
    }
}

// Every byte from 227 up to the first file's OffsetToData is carried as it
// stands, whatever the VLR count says of it.
TEST(MergeOutput, BytesBetweenHeaderAndPointsAreTheFirstFiles) {
    struct Case {
        const char *what;
        Bytes gap;  // the first file's bytes 227 to OffsetToData
        std::uint32_t vlr_count;
        std::uint16_t header_size;
    };
    const Bytes v1 = vlr(34735, 40, '0'), v2 = vlr(34737, 3, 'A');
    const Bytes cc_dd = {0xCC, 0xDD}, dd_cc = {0xDD, 0xCC};
    // The cases pair counts with gaps that do not match them, up to 1069128089 VLRs over 10 bytes.
    // The last case has a 240-byte header, which is 227 bytes plus the 13 bytes of extension.
    const std::vector<Case> cases = {
        {"points right behind the header", {}, 0, 227},
        {"padding only", Bytes(40, 0x5A), 0, 227},
        {"VLR-like bytes that no count announces", v1, 0, 227},
        {"two VLRs", cat({v1, v2}), 2, 227},
        {"VLR, signature CC DD, user-defined bytes", cat({v1, cc_dd, Bytes(9, 0x31)}), 1, 227},
        {"VLR, signature DD CC", cat({v1, dd_cc}), 1, 227},
        {"signature without VLR", cc_dd, 0, 227},
        {"a second VLR cut short", cat({v1, Bytes(v2.begin(), v2.begin() + 30)}), 2, 227},
        {"a count larger than the chain", cat({v1, Bytes(60, 0x44)}), 5, 227},
        {"a count far beyond the bytes there", Bytes(10, 0x45), 1069128089u, 227},
        {"header extension, then a VLR", cat({Bytes(13, 0x6B), v2}), 1, 240},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        LasFile a = las(2, 2, 3, 1, c.gap);
        a.header.NumberOfVariableLengthRecords = c.vlr_count;
        a.header.HeaderSize = c.header_size;
        // b's VLR and signature bytes must not reach the output; only a's gap is carried.
        LasFile b = las(2, 2, 2, 2, cat({vlr(1, 20, 'z'), cc_dd}));
        b.header.NumberOfVariableLengthRecords = 1;
        put(dir, "a.las", a);
        put(dir, "b.las", b);
        write_text(dir / "list.txt", "a.las\nb.las\n");
        RunResult r = merge(dir);
        ASSERT_EQ(r.status, 0);
        const Bytes out = read_file(dir / "out.las");
        const LAS12Header h = header_of(out);
        // The VLR count, OffsetToData and HeaderSize are copied unchanged from the first file,
        // even where they disagree with the bytes actually present.
        EXPECT_EQ(field(h.NumberOfVariableLengthRecords), c.vlr_count);
        EXPECT_EQ(field(h.OffsetToData), field(a.header.OffsetToData));
        EXPECT_EQ(field(h.HeaderSize), c.header_size);
        EXPECT_TRUE(same_bytes(Bytes(out.begin() + 227, out.end()), cat({c.gap, a.records, b.records})));
    }
}

TEST(MergeOutput, ListShapes) {
    struct Case {
        const char *what;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"a file listed twice is copied twice", {"a.las", "a.las"}},
        {"a file without points", {"a.las", "none.las", "b.las"}},
        {"without points first", {"none.las", "a.las"}},
        {"inputs with their own offsets", {"b.las", "a.las", "b.las"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // std::map's operator[] would insert an empty LasFile for a name it lacks, but every name
        // in the cases is filled in first.
        std::map<std::string, LasFile> files;
        files["a.las"] = las(2, 0, 7, 1);
        files["b.las"] = las(2, 0, 3, 2, Bytes(101, 0x99));
        files["none.las"] = las(2, 0, 0, 3, Bytes(10, 0x42));
        std::string list;
        Bytes records;
        std::uint64_t total = 0;
        for (const auto &n : c.names) {
            list += n + "\n";
            // The expected records follow list order, so a name listed twice contributes its
            // records twice.
            records.insert(records.end(), files[n].records.begin(), files[n].records.end());
            // The total is summed in 64 bits, so the expected count cannot wrap.
            total += files[n].header.NumberOfPointReturns;
        }
        for (const auto &[name, f] : files) put(dir, name, f);
        write_text(dir / "list.txt", list);
        RunResult r = merge(dir);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out, success_out(total, c.names));
        const LasFile &first = files[c.names[0]];
        const Bytes out = read_file(dir / "out.las");
        EXPECT_EQ(field(header_of(out).NumberOfPointReturns), total);
        // The header bytes are taken from the output itself, so this checks only what follows
        // them: the first listed file's gap, then the records. In "without points first" that is
        // none.las's ten 0x42 bytes followed by a's 7 records.
        EXPECT_TRUE(same_bytes(out, cat({Bytes(out.begin(), out.begin() + 227), first.gap, records})));
    }
}

TEST(MergeOutput, OutputThatCannotBeCreated) {
    // One output name is an existing folder, and the other sits in folders that do not exist.
    for (const std::string out : {"folder.las", "no/such/folder/out.las"}) {
        SCOPED_TRACE(out);
        ScratchDir dir;
        two_inputs(dir);
        fs::create_directory(dir / "folder.las");
        RunResult r = merge(dir, "list.txt", out);
        EXPECT_EQ(r.status, kFailed);
        // The total and the file count are printed before the output is opened, so the open
        // failure comes after the list has been fully read.
        EXPECT_EQ(r.out, banner() + "12 points in all input .las files\n\n2 files to be merged into " + out +
                             "\n\nCannot open binary file " + out + " for writing\n");
        // The folder that blocked the output is still there afterwards.
        EXPECT_TRUE(fs::is_directory(dir / "folder.las"));
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

TEST(MergeOutput, CopyThroughTheBufferAcrossFileSystems) {
    // Between two file systems the kernel copy is refused and the records go
    // through the copy buffer, a power of two of at most 8 MiB cut to whole
    // records: 52,428 records of 20 bytes fill 1 MiB and 419,430 fill 8 MiB,
    // so the inputs end on a block's end, within one, and one record past it.
    struct stat shm, tmp;
    // Equal st_dev values mean both paths are on one file system, so the buffer path could not be
    // forced and the test is skipped.
    if (stat("/dev/shm", &shm) != 0 || stat(fs::temp_directory_path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    // mkdtemp overwrites the XXXXXX in place, so the pattern has to be a writable char array and
    // not a string literal.
    char pattern[] = "/dev/shm/zandrel-e2e-XXXXXX";
    if (!mkdtemp(pattern)) GTEST_SKIP() << "cannot write /dev/shm";
    const fs::path inputs = pattern;
    ScratchDir dir;
    std::string list;
    Bytes records;
    const std::pair<const char *, std::uint32_t> files[] = {
        {"blocks.las", 104856}, {"small.las", 3}, {"full.las", 419430}, {"over.las", 419431}};
    unsigned seed = 1;
    for (const auto &[name, points] : files) {
        // Every input has a 7-byte gap of 0x21, but only the first one's gap should appear in the
        // output.
        const LasFile f = las(2, 0, points, seed++, Bytes(7, 0x21));
        write_file((inputs / name).string(), f.bytes());
        list += (inputs / name).string() + "\n";
        records.insert(records.end(), f.records.begin(), f.records.end());
    }
    write_text(dir / "list.txt", list);
    RunResult r = merge(dir);
    // The inputs are removed before any assertion, so a failing ASSERT does not leave roughly 19
    // MB on /dev/shm.
    fs::remove_all(inputs);
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes out = read_file(dir / "out.las");
    EXPECT_TRUE(same_bytes(Bytes(out.begin() + 227, out.end()), cat({Bytes(7, 0x21), records})));
    // 104856 + 3 + 419430 + 419431 = 943720.
    EXPECT_EQ(field(header_of(out).NumberOfPointReturns), 943720u);
}

// ---------------------------------------------------------------- no damage

TEST(MergeSafety, FailedCopyRemovesItsTemporaryFileAndKeepsTheOldOutput) {
    ScratchDir dir;
    put(dir, "a.las", las(2, 3, 100, 1));
    put(dir, "b.las", las(2, 3, 100, 2));
    write_text(dir / "list.txt", "a.las\nb.las\n");
    // The 5000 bytes of 0x3C stand for an earlier output that a failed run must leave as it is.
    const Bytes old(5000, 0x3C);
    write_file(dir / "out.las", old);
    // A file size limit of 512 or 1024 bytes stops the first input's copy.
    RunResult r = merge_after(dir, "ulimit -f 1");
    EXPECT_EQ(r.status, kFailed);
    // Only a.las's progress line is printed before the write fails. The old out.las stays intact
    // and no ".zandrel-" file remains.
    EXPECT_EQ(r.out, banner() + "200 points in all input .las files\n\n2 files to be merged into out.las\n" +
                         "\ra.las (1 / 2)" + k20Blanks + "\nFailed to write out.las: File too large\n");
    EXPECT_TRUE(same_bytes(read_file(dir / "out.las"), old));
    EXPECT_TRUE(leftovers(dir).empty());
}

TEST(MergeSafety, RefusedRunsLeaveAnExistingOutputAlone) {
    ScratchDir dir;
    put(dir, "a.las", las(2, 3, 3, 1));
    LasFile b = las(2, 3, 3, 2);
    // A differing XOffset fails the consistency check, so the run is refused before anything is
    // written.
    b.header.XOffset = 1.0;
    put(dir, "b.las", b);
    write_text(dir / "list.txt", "a.las\nb.las\n");
    write_text(dir / "out.las", "previous output");
    RunResult r = merge(dir);
    EXPECT_EQ(r.status, kFailed);
    EXPECT_EQ(read_file(dir / "out.las"), Bytes({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's', ' ', 'o', 'u', 't', 'p',
                                                'u', 't'}));
    EXPECT_TRUE(leftovers(dir).empty());
}

// Files whose records are not where their headers say are refused, after
// the pass that reads the headers has printed its total.
TEST(MergeSafety, InputsShorterThanTheirHeaderSaysAreRefused) {
    struct Case {
        const char *what;
        bool broken_first;
        std::function<Bytes(LasFile)> make;  // the broken file's bytes
        std::string message;                 // %s: the broken file's name
    };
    const std::vector<Case> cases = {
        {"records cut short", false,
         [](LasFile f) {
             Bytes b = f.bytes();
             // Cutting 34 bytes removes one format-3 record: the header still says 10 records,
             // needing 227 + 340 = 567 bytes, while the file holds 533.
             b.resize(b.size() - 34);
             return b;
         },
         "20 points in all input .las files\n"
         "\n%s is shorter than its header says: 10 point records of 34 bytes from byte 227 need 567 bytes, the "
         "file holds 533\n"},
        {"count larger than the records", true,
         [](LasFile f) {
             // 11 records need 227 + 374 = 601 bytes, and the file holds 567. The printed total is
             // 11 + 10 = 21, because this pass reads only the headers.
             f.header.NumberOfPointReturns = 11;
             return f.bytes();
         },
         "21 points in all input .las files\n"
         "\n%s is shorter than its header says: 11 point records of 34 bytes from byte 227 need 601 bytes, the "
         "file holds 567\n"},
        {"point data inside the header", false,
         [](LasFile f) {
             f.header.OffsetToData = 200;
             return f.bytes();
         },
         "20 points in all input .las files\n\nOffsetToData of %s (200) lies inside its 227-byte header\n"},
        {"first file without points, data inside the header", true,
         [](LasFile f) {
             f.header.NumberOfPointReturns = 0;
             // With zero points, an OffsetToData inside the header is still refused in the first
             // file. The expected total of 10 is b's alone.
             f.header.OffsetToData = 226;
             return f.bytes();
         },
         "10 points in all input .las files\n\nOffsetToData of %s (226) lies inside its 227-byte header\n"},
        {"header cut short", true,
         [](LasFile f) {
             Bytes b = f.bytes();
             // A file cut to 150 bytes is refused before any total is printed.
             b.resize(150);
             return b;
         },
         "\n%s is too short to hold a LAS header (150 bytes, 227 needed)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string broken = c.broken_first ? "a.las" : "b.las";
        const std::string good = c.broken_first ? "b.las" : "a.las";
        put(dir, good, las(2, 3, 10, 1));
        write_file(dir / broken, c.make(las(2, 3, 10, 2)));
        write_text(dir / "list.txt", "a.las\nb.las\n");
        RunResult r = merge(dir);
        EXPECT_EQ(r.status, kFailed);
        std::string message = c.message;
        // Replaces the %s placeholder with whichever file the case broke.
        message.replace(message.find("%s"), 2, broken);
        EXPECT_EQ(r.out, banner() + message);
        EXPECT_FALSE(fs::exists(dir / "out.las"));
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

// A file without points has no records to read: whatever its OffsetToData,
// a later one merges. The first one's bytes up to its OffsetToData are
// carried as far as it holds them, and zeros stand for the rest.
TEST(MergeSafety, FilesWithoutPointsMergeWhateverTheirDataOffset) {
    struct Case {
        const char *what;
        bool empty_first;
        std::uint32_t offset;  // the empty file's OffsetToData
    };
    const std::vector<Case> cases = {
        {"later, data past its end", false, 600},
        {"later, data inside its header", false, 100},
        {"later, data at 2^32 - 1", false, 4294967295u},
        {"first, data past its end", true, 600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // The empty file still holds ten records' bytes behind its header.
        LasFile empty = las(2, 3, 10, 1);
        empty.header.NumberOfPointReturns = 0;
        for (int r = 0; r < 5; ++r) empty.header.NumberOfPointsByReturn[r] = 0;
        // 4294967295 is the largest value a 32-bit OffsetToData can hold.
        empty.header.OffsetToData = c.offset;
        const LasFile full = las(2, 3, 7, 2);
        put(dir, "e.las", empty);
        put(dir, "f.las", full);
        write_text(dir / "list.txt", c.empty_first ? "e.las\nf.las\n" : "f.las\ne.las\n");
        RunResult r = merge(dir);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, success_out(7, c.empty_first ? std::vector<std::string>{"e.las", "f.las"}
                                                       : std::vector<std::string>{"f.las", "e.las"}));
        const Bytes out = read_file(dir / "out.las");
        // The merged header comes from the first listed file, with the counts and box taken from
        // the only file that has points.
        LAS12Header want = c.empty_first ? empty.header : full.header;
        want.NumberOfPointReturns = 7;
        for (int r = 0; r < 5; ++r) want.NumberOfPointsByReturn[r] = full.header.NumberOfPointsByReturn[r];
        set_box(want, full.header.MinX, full.header.MaxX, full.header.MinY, full.header.MaxY, full.header.MinZ,
                full.header.MaxZ);
        // First and empty: 340 record bytes it holds (227 to 567), then 33 zeros up to 600.
        const Bytes carried = c.empty_first ? cat({empty.records, Bytes(600 - 567, 0)}) : Bytes{};
        // When the empty file is listed second, nothing of its own follows the header, so full's
        // records come right after it.
        EXPECT_TRUE(same_bytes(out, cat({encoded(want), carried, full.records})));
    }
}

TEST(MergeSafety, OutputThatIsAnInputOrTheListIsRefused) {
    struct Case {
        const char *what;
        std::string list_name, output;
        std::function<void(const ScratchDir &)> prepare;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"input by another spelling", "list.txt", "./a.las", [](const ScratchDir &) {},
         "\nOutput file ./a.las is the input file a.las; an input is never overwritten\n"},
        {"hard link to the second input", "list.txt", "hard.las",
         [](const ScratchDir &d) { fs::create_hard_link(d / "b.las", d / "hard.las"); },
         "\nOutput file hard.las is the input file b.las; an input is never overwritten\n"},
        {"symbolic link to an input", "list.txt", "sym.las",
         [](const ScratchDir &d) { fs::create_symlink("b.las", d / "sym.las"); },
         "\nOutput file sym.las is the input file b.las; an input is never overwritten\n"},
        {"the list itself", "list.las", "list.las", [](const ScratchDir &) {},
         "\nOutput file list.las is the list file list.las; it would be overwritten\n"},
        {"symbolic link to the list", "list.las", "out.las",
         [](const ScratchDir &d) { fs::create_symlink("list.las", d / "out.las"); },
         "\nOutput file out.las is the list file list.las; it would be overwritten\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        put(dir, "a.las", las(2, 3, 4, 1));
        put(dir, "b.las", las(2, 3, 4, 2));
        write_text(dir / c.list_name, "a.las\nb.las\n");
        c.prepare(dir);
        const Bytes a = read_file(dir / "a.las"), b = read_file(dir / "b.las"), list = read_file(dir / c.list_name);
        RunResult r = merge(dir, c.list_name, c.output);
        EXPECT_EQ(r.status, kFailed);
        // The refusal comes after the total of 4 + 4 = 8 points has been printed.
        EXPECT_EQ(r.out, banner() + "8 points in all input .las files\n" + c.message);
        // The inputs and the list are compared with their contents from before the run, so nothing
        // was overwritten.
        EXPECT_EQ(read_file(dir / "a.las"), a);
        EXPECT_EQ(read_file(dir / "b.las"), b);
        EXPECT_EQ(read_file(dir / c.list_name), list);
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

// Files without points leave the merged box alone. When every file is empty, the first file's box
// stands: the expected result is e1's box, not e2's zeros and not their union.
TEST(MergeSafety, InputsWithoutPointsDoNotMoveTheBox) {
    struct Case {
        const char *what;
        std::vector<std::string> names;
        double want[6];  // min x, max x, min y, max y, min z, max z
    };
    const std::vector<Case> cases = {
        {"first empty", {"e1.las", "p.las", "q.las"}, {1, 8, 2, 9, 3, 12}},
        {"middle empty", {"p.las", "e1.las", "q.las"}, {1, 8, 2, 9, 3, 12}},
        {"all empty", {"e1.las", "e2.las"}, {-500, 500, -600, 600, -700, 700}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::map<std::string, LasFile> files;
        files["p.las"] = las(2, 1, 3, 1);
        set_box(files["p.las"].header, 1, 5, 2, 6, 3, 7);
        files["q.las"] = las(2, 1, 2, 2);
        set_box(files["q.las"].header, 4, 8, 5, 9, 6, 12);
        files["e1.las"] = las(2, 1, 0, 3);
        set_box(files["e1.las"].header, -500, 500, -600, 600, -700, 700);
        files["e2.las"] = las(2, 1, 0, 4);
        set_box(files["e2.las"].header, 0, 0, 0, 0, 0, 0);
        std::string list;
        for (const auto &n : c.names) list += n + "\n";
        for (const auto &[name, f] : files) put(dir, name, f);
        write_text(dir / "list.txt", list);
        RunResult r = merge(dir);
        ASSERT_EQ(r.status, 0);
        const LAS12Header h = header_of(read_file(dir / "out.las"));
        const double got[6] = {h.MinX, h.MaxX, h.MinY, h.MaxY, h.MinZ, h.MaxZ};
        // The extra text names the extent by its index in the got/want order: min x, max x, min y,
        // max y, min z, max z.
        for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], c.want[k]) << "extent " << k;
    }
}

TEST(MergeSafety, NamesOfAnyLength) {
    ScratchDir dir;
    // Long names in a deep folder, inputs and output alike.
    fs::path deep = dir.path();
    // Four nested folders with names of 60 characters each.
    for (char ch : {'p', 'q', 'r', 's'}) deep /= std::string(60, ch);
    fs::create_directories(deep);
    // Each file name is 196 characters plus ".las", 200 in all.
    const std::string in1 = (deep / (std::string(196, 'x') + ".las")).string();
    const std::string in2 = (deep / (std::string(196, 'y') + ".las")).string();
    const std::string out = (deep / (std::string(196, 'z') + ".las")).string();
    LasFile a = las(2, 3, 3, 1), b = las(2, 3, 2, 2);
    write_file(in1, a.bytes());
    write_file(in2, b.bytes());
    write_text(dir / "list.txt", in1 + "\n" + in2 + "\n");
    RunResult r = merge(dir, "list.txt", out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, success_out(5, {in1, in2}, out));
    const Bytes merged = read_file(out);
    EXPECT_TRUE(same_bytes(Bytes(merged.begin() + 227, merged.end()), cat({a.records, b.records})));

    // A name far longer than any path the system takes is reported in full.
    const std::string huge = "/" + std::string(5000, 'n') + ".las";
    write_text(dir / "list2.txt", in1 + "\n" + huge + "\n");
    r = merge(dir, "list2.txt", "out.las");
    EXPECT_EQ(r.status, kFailed);
    EXPECT_EQ(r.out, banner() + "Unable to open file " + huge + " in file_access()\n\nFile " + huge +
                         " does NOT exist\n" + huge + " (listed in list2.txt) is not a valid LAS file\n");
}

}  // namespace
