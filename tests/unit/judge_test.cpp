// The judge of a merge list: what each reading finds about each file and
// about the list, in the order of precedence, the references each check
// compares with, the coordinate-system rule through a rule given in place
// of today's, and every finding of a file for a tool that reads it once.
#include "judge.h"
#include "test_support.h"

#include <limits>

namespace {

using namespace testing_support;
using kelvane::CrsDeclaration;
using zandrel::Finding;
using zandrel::Judge;
using zandrel::ListedFile;
using zandrel::Mismatch;
using Kind = Finding::Kind;

// ---------------------------------------------------------------- fixtures

// A header whose layout the third reading accepts: points from byte 227.
LAS12Header header_with(std::uint32_t points, double x_scale = 0.01) {
    LAS12Header h{};
    h.HeaderSize = 227;
    h.OffsetToData = 227;
    h.PointDataFormatID = 3;
    h.PointDataRecordLength = 34;
    h.NumberOfPointReturns = points;
    h.XScaleFactor = x_scale;
    h.YScaleFactor = h.ZScaleFactor = 0.01;
    return h;
}

// Declarations as the reader gives them: GeoKeys that name an EPSG code, a
// WKT text alone, nothing, or records that cannot be read.
CrsDeclaration epsg(std::uint16_t code) {
    CrsDeclaration d;
    d.state = CrsDeclaration::State::Declared;
    kelvane::GeoKey key;
    key.id = 3072;
    key.code = code;
    d.keys.push_back(key);
    return d;
}
CrsDeclaration wkt(const std::string &text) {
    CrsDeclaration d;
    d.state = CrsDeclaration::State::Declared;
    d.wkt = text;
    return d;
}
const CrsDeclaration kNone;
CrsDeclaration unreadable() {
    CrsDeclaration d;
    d.state = CrsDeclaration::State::Unreadable;
    return d;
}

// A file of the third reading that holds its records and declares crs;
// *reads counts the reads of its declaration.
ListedFile listed(const std::string &name, std::size_t place, const CrsDeclaration &crs, int *reads = nullptr,
                  std::uint32_t points = 4) {
    ListedFile f;
    f.name = name;
    f.place = place;
    f.type = 8;
    f.header = header_with(points);
    f.size = 227 + 34 * static_cast<std::int64_t>(points);
    f.read_system = [crs, reads](CrsDeclaration &out) {
        if (reads) ++*reads;
        out = crs;
        return 0;
    };
    return f;
}

std::vector<Kind> kinds(const std::vector<Finding> &findings) {
    std::vector<Kind> k;
    for (const Finding &f : findings) k.push_back(f.kind);
    return k;
}

// ---------------------------------------------------------------- the first reading

TEST(JudgeTypes, EachFileAgainstTheFirstThenTheCount) {
    const struct {
        const char *what;
        std::vector<LASType> codes;
        std::vector<std::vector<Kind>> files;
        std::vector<Kind> list;
    } cases[] = {
        {"an empty list", {}, {}, {Kind::NoFiles}},
        {"one file", {8}, {{}}, {Kind::OneFile}},
        {"two of one type", {8, 8}, {{}, {}}, {}},
        {"another type second", {8, 5}, {{}, {Kind::TypeDiffers}}, {}},
        {"a file check_las refuses, and one it gives 0",
         {-1, 0, 8},
         {{Kind::NotLas}, {Kind::NotLas}, {}},
         {}},
        // The first file with a type code is the reference: a refused file never is.
        {"a refused first file", {-1, 6, 8, 6}, {{Kind::NotLas}, {}, {Kind::TypeDiffers}, {}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Judge judge;
        for (std::size_t i = 0; i < c.codes.size(); ++i)
            EXPECT_EQ(kinds(judge.type({.name = std::string("f").append(std::to_string(i)), .type = c.codes[i]})), c.files[i]) << i;
        EXPECT_EQ(kinds(judge.after_types()), c.list);
    }
    Judge judge;
    judge.type({.name = "a.las", .type = 8});
    const std::vector<Finding> f = judge.type({.name = "b.las", .type = 4});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].file, "b.las");
    EXPECT_EQ(f[0].reference, "a.las");
    EXPECT_EQ(f[0].type, 4);
    EXPECT_EQ(f[0].reference_type, 8);
    EXPECT_TRUE(f[0].refuses());
}

// ---------------------------------------------------------------- the second reading

TEST(JudgeHeaders, EveryDifferingFieldInTheOrderCompared) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const LAS12Header first = header_with(4);
    LAS12Header all = first;
    all.XScaleFactor = 0.001, all.YScaleFactor = 0.001, all.ZScaleFactor = 0.001;
    all.XOffset = 1, all.YOffset = 2, all.ZOffset = 3;
    all.PointDataRecordLength = 36;
    LAS12Header y_and_length = first;
    y_and_length.YScaleFactor = 0.1;
    y_and_length.PointDataRecordLength = 20;
    LAS12Header signed_zero = first;
    signed_zero.XOffset = -0.0;
    LAS12Header nan_z = first;
    nan_z.ZScaleFactor = nan;
    LAS12Header other_fields = first;
    other_fields.NumberOfPointReturns = 99, other_fields.MaxX = 1e9, other_fields.OffsetToData = 500;
    const struct {
        const char *what;
        LAS12Header h;
        std::vector<Mismatch> fields;
    } cases[] = {
        {"all seven",
         all,
         {Mismatch::XScale, Mismatch::YScale, Mismatch::ZScale, Mismatch::XOffset, Mismatch::YOffset, Mismatch::ZOffset,
          Mismatch::RecordLength}},
        {"a scale and the record length", y_and_length, {Mismatch::YScale, Mismatch::RecordLength}},
        {"-0.0 against +0.0", signed_zero, {}},
        {"a NaN equals nothing", nan_z, {Mismatch::ZScale}},
        {"fields outside the seven", other_fields, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Judge judge;
        EXPECT_TRUE(judge.header({.name = "a.las", .header = first}).empty());
        const std::vector<Finding> f = judge.header({.name = "b.las", .header = c.h});
        if (c.fields.empty()) {
            EXPECT_TRUE(f.empty());
            continue;
        }
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].kind, Kind::FieldsDiffer);
        EXPECT_EQ(f[0].file, "b.las");
        EXPECT_EQ(f[0].reference, "a.las");
        EXPECT_EQ(f[0].fields, c.fields);
    }
}

// ---------------------------------------------------------------- the third reading

TEST(JudgeContents, OutputLayoutThenTheSystemOfAFileNothingElseRefuses) {
    const kelvane::io::FileId output{.volume = 1, .index = 7, .valid = true};
    const kelvane::io::FileId other{.volume = 1, .index = 8, .valid = true};
    int reads = 0;
    Judge judge({}, output, other);
    EXPECT_TRUE(judge.contents(listed("a.las", 0, epsg(26915), &reads)).empty());
    EXPECT_EQ(reads, 1);

    // The output and a short file at once: both refusals, the output first;
    // the system of a refused file is never read.
    ListedFile both = listed("b.las", 1, epsg(26910), &reads);
    both.id = output;
    both.size -= 1;
    const std::vector<Finding> f = judge.contents(both);
    EXPECT_EQ(kinds(f), (std::vector<Kind>{Kind::OutputIsInput, Kind::ShorterThanRecords}));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(f[1].needed, 227 + 4 * 34);
    EXPECT_EQ(f[1].size, 227 + 4 * 34 - 1);
    EXPECT_EQ(f[1].points, 4u);
    EXPECT_EQ(f[1].record_length, 34u);
    EXPECT_EQ(f[1].offset_to_data, 227u);

    ListedFile inside = listed("c.las", 2, epsg(26915));
    inside.header->OffsetToData = 100;
    EXPECT_EQ(kinds(judge.contents(inside)), std::vector<Kind>{Kind::DataInsideHeader});

    // A file of another system, refused, and compared with a.las.
    const std::vector<Finding> d = judge.contents(listed("d.las", 3, epsg(26910), &reads));
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(kinds(d), std::vector<Kind>{Kind::SystemDiffers});
    EXPECT_EQ(d[0].reference, "a.las");
    EXPECT_EQ(d[0].system, "EPSG 26910");
    EXPECT_EQ(d[0].reference_system, "EPSG 26915");
    EXPECT_EQ(d[0].key, 3072u);
    EXPECT_TRUE(judge.after_contents().empty());
}

// The verdicts of the list rule, each naming the file the rule compared
// with: the first file, the GeoKey reference or the WKT reference.
TEST(JudgeContents, CoordinateSystemsNameTheirReference) {
    struct Step {
        std::string name;
        CrsDeclaration crs;
        std::vector<Kind> kinds;
        std::string reference, reference_system, system;
    };
    const struct {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"undeclared and unreadable after a declaration",
         {{"a.las", epsg(26915), {}, "", "", ""},
          {"b.las", kNone, {Kind::SystemUndeclared}, "a.las", "EPSG 26915", "none"},
          {"c.las", unreadable(), {Kind::SystemUnreadable}, "a.las", "EPSG 26915", "unreadable"}}},
        {"a first file without: the first with GeoKeys is the reference",
         {{"a.las", kNone, {}, "", "", ""},
          {"b.las", epsg(26910), {Kind::SystemAlone}, "a.las", "none", "EPSG 26910"},
          {"c.las", epsg(26915), {Kind::SystemDiffers}, "b.las", "EPSG 26910", "EPSG 26915"}}},
        {"WKT texts",
         {{"a.las", wkt("X"), {}, "", "", ""},
          {"b.las", epsg(26915), {Kind::SystemIncomparable}, "a.las", "WKT", "EPSG 26915"},
          {"c.las", wkt("Y"), {Kind::SystemIncomparable}, "b.las", "EPSG 26915", "WKT"}}},
        {"a WKT text that differs", {{"a.las", wkt("X"), {}, "", "", ""}, {"b.las", wkt("Y"), {Kind::WktDiffers}, "a.las", "WKT", "WKT"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Judge judge;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            SCOPED_TRACE(s.name);
            const std::vector<Finding> f = judge.contents(listed(s.name, i, s.crs));
            ASSERT_EQ(kinds(f), s.kinds);
            if (f.empty()) continue;
            EXPECT_EQ(f[0].file, s.name);
            EXPECT_EQ(f[0].reference, s.reference);
            EXPECT_EQ(f[0].reference_system, s.reference_system);
            EXPECT_EQ(f[0].system, s.system);
            EXPECT_EQ(f[0].refuses(), f[0].kind == Kind::SystemDiffers);
        }
    }
}

// The comparison and the names of systems come from the rules the judge
// is given: a rule that knows more systems changes this one place.
TEST(JudgeContents, SystemsComparedAndNamedByTheRulesGiven) {
    zandrel::SystemRules rules;
    rules.compare = [](const CrsDeclaration &a, const CrsDeclaration &b) {
        kelvane::CrsComparison c;
        // Codes within 100 of each other are one system here.
        const int da = *a.epsg(), db = *b.epsg();
        if (da - db > 100 || db - da > 100) c = {kelvane::CrsComparison::Outcome::KeysDiffer, 9999};
        return c;
    };
    rules.name = [](const CrsDeclaration &d) { return d.epsg() ? "code " + std::to_string(*d.epsg()) : "nothing"; };
    Judge judge(rules);
    EXPECT_TRUE(judge.contents(listed("a.las", 0, epsg(26915))).empty());
    EXPECT_TRUE(judge.contents(listed("b.las", 1, epsg(26910))).empty());
    const std::vector<Finding> f = judge.contents(listed("c.las", 2, epsg(32615)));
    ASSERT_EQ(kinds(f), std::vector<Kind>{Kind::SystemDiffers});
    EXPECT_EQ(f[0].key, 9999u);
    EXPECT_EQ(f[0].system, "code 32615");
    EXPECT_EQ(f[0].reference_system, "code 26915");
    const std::vector<Finding> g = judge.contents(listed("d.las", 3, kNone));
    ASSERT_EQ(kinds(g), std::vector<Kind>{Kind::SystemUndeclared});
    EXPECT_EQ(g[0].system, "nothing");
}

// Rules that resolve systems, faked: codes from 26900 to 26999 are one
// system, any other code its own, code 1 and WKT texts cannot be resolved.
// Every file that declares a system is judged against the first that does;
// declarations with the same bytes are never handed to resolve.
TEST(JudgeContents, SystemsThatResolveAreJudgedAsSystemsAndTheRestByTheirKeys) {
    int resolves = 0;
    zandrel::SystemRules rules;
    rules.name = [](const CrsDeclaration &d) { return d.epsg() ? "code " + std::to_string(*d.epsg()) : "text"; };
    rules.resolve = [&resolves](const CrsDeclaration &a, const CrsDeclaration &b) {
        ++resolves;
        const auto why = [](const CrsDeclaration &d) {
            return !d.epsg() ? std::string("a text") : *d.epsg() == 1 ? std::string("code 1") : std::string();
        };
        zandrel::Sameness s;
        s.first_why = why(a), s.second_why = why(b);
        const auto family = [](const CrsDeclaration &d) { return *d.epsg() / 100 == 269 ? 269 : *d.epsg(); };
        if (!s.first_why.empty() || !s.second_why.empty()) s.outcome = zandrel::Sameness::Outcome::Unresolved;
        else if (family(a) != family(b)) s.outcome = zandrel::Sameness::Outcome::Different;
        return s;
    };
    Judge judge(rules);
    EXPECT_TRUE(judge.contents(listed("n.las", 0, kNone)).empty());
    // The first file that declares a system: its verdict is the key rule's.
    ASSERT_EQ(kinds(judge.contents(listed("a.las", 1, epsg(26915)))), std::vector<Kind>{Kind::SystemAlone});
    EXPECT_EQ(kinds(judge.contents(listed("a2.las", 2, epsg(26915)))), std::vector<Kind>{Kind::SystemAlone});
    EXPECT_EQ(resolves, 0);
    // Other keys, one system: only that the output declares nothing.
    EXPECT_EQ(kinds(judge.contents(listed("b.las", 3, epsg(26910)))), std::vector<Kind>{Kind::SystemAlone});
    EXPECT_EQ(resolves, 1);
    // Another system: refused as two systems, with no key.
    const std::vector<Finding> c = judge.contents(listed("c.las", 4, epsg(32615)));
    ASSERT_EQ(kinds(c), std::vector<Kind>{Kind::SystemDiffers});
    EXPECT_EQ(c[0].key, 0u);
    EXPECT_EQ(c[0].reference, "a.las");
    EXPECT_EQ(c[0].system, "code 32615");
    EXPECT_EQ(c[0].reference_system, "code 26915");
    // Unresolved: the key rule judges it, and says why it was not resolved.
    const std::vector<Finding> d = judge.contents(listed("d.las", 5, epsg(1)));
    ASSERT_EQ(kinds(d), (std::vector<Kind>{Kind::SystemDiffers, Kind::SystemUnresolved}));
    EXPECT_EQ(d[0].key, 3072u);
    EXPECT_EQ(d[1].unresolved, "d.las");
    EXPECT_EQ(d[1].why, "code 1");
    const std::vector<Finding> e = judge.contents(listed("e.las", 6, wkt("PROJCS[\"x\"]")));
    ASSERT_EQ(kinds(e), (std::vector<Kind>{Kind::SystemAlone, Kind::SystemUnresolved}));
    EXPECT_EQ(e[1].why, "a text");
}

// A first system that cannot be resolved is said once; files whose keys
// agree with it are merged, those whose keys differ refused by key.
TEST(JudgeContents, AReferenceThatCannotBeResolvedIsToldOnce) {
    zandrel::SystemRules rules;
    rules.resolve = [](const CrsDeclaration &, const CrsDeclaration &) {
        return zandrel::Sameness{zandrel::Sameness::Outcome::Unresolved, "not known", ""};
    };
    Judge judge(rules);
    CrsDeclaration first = epsg(26915);
    first.wkt = "a text";
    EXPECT_TRUE(judge.contents(listed("a.las", 0, first)).empty());
    const std::vector<Finding> b = judge.contents(listed("b.las", 1, epsg(26915)));
    ASSERT_EQ(kinds(b), std::vector<Kind>{Kind::SystemUnresolved});
    EXPECT_EQ(b[0].unresolved, "a.las");
    EXPECT_EQ(b[0].why, "not known");
    EXPECT_TRUE(judge.contents(listed("c.las", 2, epsg(26915))).empty());
    const std::vector<Finding> d = judge.contents(listed("d.las", 3, epsg(26910)));
    ASSERT_EQ(kinds(d), std::vector<Kind>{Kind::SystemDiffers});
    EXPECT_EQ(d[0].key, 3072u);
}

TEST(JudgeContents, AFailedReadOfTheSystemRefusesTheFile) {
    Judge judge;
    ListedFile f = listed("a.las", 0, kNone);
    f.read_system = [](CrsDeclaration &) { return 5; };  // EIO
    const std::vector<Finding> found = judge.contents(f);
    ASSERT_EQ(kinds(found), std::vector<Kind>{Kind::SystemUnread});
    EXPECT_EQ(found[0].err, 5);
}

// The point total as each file is added, and what the list comes to.
TEST(JudgeList, PointLimitOutputAndSize) {
    const struct {
        const char *what;
        std::vector<std::uint32_t> points;
        int limit_at;  // the file with which the total reaches 2,147,483,647; -1: never
        bool size_warning;
    } cases[] = {
        {"below the limit", {1000000000, 1147483646}, -1, true},
        {"at the limit", {1000000000, 1147483647}, 1, true},
        {"past it with the second of three", {2000000000, 200000000, 1}, 1, true},
        {"a small list", {4, 4}, -1, false},
        // Records of 34 bytes behind a 227-byte header: 63,161,277 points
        // make 2,147,483,645 bytes, 63,161,278 points 2,147,483,679.
        {"just below the size warning", {63161277}, -1, false},
        {"just past it", {63161278}, -1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Judge judge;
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            ListedFile f;
            f.header = header_with(c.points[i]);
            const std::vector<Finding> found = judge.points(f);
            EXPECT_EQ(!found.empty(), static_cast<int>(i) >= c.limit_at && c.limit_at >= 0) << i;
            for (const Finding &x : found) EXPECT_EQ(x.kind, Kind::PointLimit);
        }
        const std::vector<Finding> list = judge.after_contents();
        EXPECT_EQ(!list.empty(), c.size_warning);
        if (list.empty()) continue;
        ASSERT_EQ(kinds(list), std::vector<Kind>{Kind::SizeLimit});
        EXPECT_FALSE(list[0].refuses());
    }
    Judge judge;
    ListedFile f;
    f.header = header_with(63161278);
    judge.points(f);
    ASSERT_EQ(judge.after_contents().size(), 1u);
    EXPECT_EQ(judge.after_contents()[0].bytes, 2147483679.0);

    // The output that is the list comes before the size.
    const kelvane::io::FileId id{.volume = 3, .index = 4, .valid = true};
    Judge same({}, id, id);
    same.points(f);
    EXPECT_EQ(kinds(same.after_contents()), (std::vector<Kind>{Kind::OutputIsList, Kind::SizeLimit}));
    EXPECT_TRUE(same.after_contents()[0].refuses());
}

// ---------------------------------------------------------------- every finding of a file

TEST(JudgeEveryFinding, EachReadingInTurnAndTheTotalOfTheFilesTaken) {
    Judge judge;
    int reads = 0;
    std::vector<std::vector<Kind>> found;
    auto add = [&](ListedFile f) { found.push_back(kinds(judge.every_finding(f))); };
    add(listed("a.las", 0, epsg(26915), &reads));
    ListedFile missing;  // check_las refuses it: nothing more is judged
    missing.name = "missing.las";
    missing.place = 1;
    add(missing);
    ListedFile old_type = listed("old.las", 2, epsg(26915), &reads);
    old_type.type = 4;
    old_type.header->PointDataRecordLength = 28;
    old_type.size = 227 + 4 * 28 - 1;
    add(old_type);
    ListedFile other_scale = listed("scale.las", 3, epsg(26910), &reads);
    other_scale.header->XScaleFactor = 0.001;
    add(other_scale);
    add(listed("other.las", 4, epsg(26910), &reads, 2000000000));
    add(listed("b.las", 5, kNone, &reads, 7));
    add(listed("c.las", 6, epsg(26915), &reads, 2147483640));
    const std::vector<std::vector<Kind>> expected = {
        {},
        {Kind::NotLas},
        {Kind::TypeDiffers, Kind::FieldsDiffer, Kind::ShorterThanRecords},
        {Kind::FieldsDiffer},
        {Kind::SystemDiffers},
        {Kind::SystemUndeclared},
        {Kind::PointLimit},
    };
    EXPECT_EQ(found, expected);
    // Only the files nothing else refuses have their system read.
    EXPECT_EQ(reads, 4);
    // The total counts the files the merge takes: a.las, b.las and c.las.
    EXPECT_EQ(judge.merge().total_points(), 4u + 7u + 2147483640u);
    EXPECT_TRUE(judge.after_types().empty());
}

}  // namespace
