// lashdr --update: headers repaired from the files' own records through the
// module's update_header, and refusals that leave a file as it was.
#include "test_support.h"

using namespace testing_support;

namespace {

// A tile whose writer left the counts by return unset and a box too large.
LasFile stale_tile(unsigned seed) {
    LasRecipe r;
    r.points = 40;
    r.seed = seed;
    r.offset[0] = 500000, r.offset[1] = 4000000;
    LasFile f = make_las(r);
    for (int k = 0; k < 5; ++k) f.header.NumberOfPointsByReturn[k] = 0;
    f.header.MinX -= 1000, f.header.MaxX += 1000;
    f.header.MinY -= 1000, f.header.MaxZ += 50;
    return f;
}

TEST(LashdrUpdate, CountsAndBoxComeBackFromTheRecords) {
    ScratchDir dir;
    const LasFile a = stale_tile(1), b = stale_tile(2);
    write_file(dir / "a.las", a.bytes());
    write_file(dir / "b.las", b.bytes());
    const RunResult r = run({LASHDR_EXE, "--update", "a.las", "b.las"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.out;
    for (const auto &[name, f] : {std::pair{"a.las", a}, std::pair{"b.las", b}}) {
        SCOPED_TRACE(name);
        const Bytes after = read_file(dir / name);
        const LAS12Header h = header_of(after);
        // What the records hold, by the test's own reading of them.
        const RecordSummary sum = summarize_records(f.records.data(), f.records.size(), 34);
        EXPECT_EQ(field(h.NumberOfPointReturns), 40u);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(field(h.NumberOfPointsByReturn[k]), sum.by_return[k]) << k;
        EXPECT_EQ(field(h.MinX), 500000 + 0.01 * sum.lo[0]);
        EXPECT_EQ(field(h.MaxX), 500000 + 0.01 * sum.hi[0]);
        EXPECT_EQ(field(h.MinY), 4000000 + 0.01 * sum.lo[1]);
        EXPECT_EQ(field(h.MaxY), 4000000 + 0.01 * sum.hi[1]);
        EXPECT_EQ(field(h.MinZ), 0.01 * sum.lo[2]);
        EXPECT_EQ(field(h.MaxZ), 0.01 * sum.hi[2]);
        // The records and every header byte but the counts and extents are kept.
        const Bytes before = f.bytes();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(Bytes(after.begin(), after.begin() + 107), Bytes(before.begin(), before.begin() + 107));
        EXPECT_EQ(Bytes(after.begin() + 131, after.begin() + 179), Bytes(before.begin() + 131, before.begin() + 179));
        EXPECT_EQ(Bytes(after.begin() + 227, after.end()), Bytes(before.begin() + 227, before.end()));
        // The header is shown before and after the repair.
        const std::size_t before_at = r.out.find("Before:\n" + std::string(name) + " (");
        const std::size_t done_at = r.out.find("\rHeader of file " + std::string(name) + " has been updated    \nAfter:\n" +
                                               std::string(name) + " (");
        EXPECT_NE(before_at, std::string::npos);
        EXPECT_NE(done_at, std::string::npos);
        EXPECT_LT(before_at, done_at);
    }
    EXPECT_NE(r.out.find("  points by return      0 0 0 0 0\n"), std::string::npos);
}

// Run as an ordinary user, to whom the file is read-only: update_header's
// own refusal, and the file as it was.
TEST(LashdrUpdate, AReadOnlyFileIsRefusedAndLeftAlone) {
    ScratchDir dir;
    open_to_ordinary_user(dir.path());
    const Bytes before = stale_tile(3).bytes();
    write_file(dir / "ro.las", before);
    fs::permissions(dir / "ro.las", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const RunResult r = run(as_ordinary_user({LASHDR_EXE, "--update", "ro.las"}), dir.path().string());
    EXPECT_EQ(r.status, 255);
    const std::string refusal = "\nCannot open binary file ro.las for header update\n\n";
    ASSERT_GE(r.out.size(), refusal.size());
    EXPECT_EQ(r.out.substr(r.out.size() - refusal.size()), refusal);
    EXPECT_EQ(read_file(dir / "ro.las"), before);
}

TEST(LashdrUpdate, WhatTheModuleRefusesEndsTheRun) {
    ScratchDir dir;
    const Bytes good = stale_tile(4).bytes();
    write_file(dir / "good.las", good);
    write_text(dir / "notes.txt", "not a LAS file");
    const RunResult r = run({LASHDR_EXE, "--update", "notes.txt", "good.las"}, dir.path().string());
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("\nFile extension of notes.txt is not .las\n"), std::string::npos) << r.out;
    // The run ended there: the file after it is untouched.
    EXPECT_EQ(read_file(dir / "good.las"), good);
}

}  // namespace
