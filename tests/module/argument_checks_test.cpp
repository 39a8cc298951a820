// check_numeric_argument, check_DEM and check_YN: what each accepts, the
// exact messages, and the exit status of a rejection.
#include "child_process.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// The message a refused numeric argument produces, with the argument quoted exactly as given.
std::string invalid(const std::string &s) { return "\nInvalid argument value (" + s + ")\n"; }

const std::string kDemExtension =
    "\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point binary)\n";
const std::string kDemHeader = "\nFloating point binary DEM files also require a ASCII header file ('.hdr')\n";
// check_DEM tests the name against '.asc' first and '.flt' second, and each test that does not
// match prints this line. So a '.flt' name shows the '.asc' line, and an unknown extension shows
// both lines.
std::string not_ext(const std::string &name, const char *ext) {
    return "\nFile extension of " + name + " is not ." + ext + "\n";
}

}  // namespace

TEST(CheckNumericArgument, AcceptsPlainDecimalNumbersOnly) {
    // Every character is a digit, with at most one '-' and one '.' anywhere in the string. The
    // empty string, "5-", "1-2" and "-." pass, while a lone "." or "-" is refused.
    const char *accepted[] = {"250", "5", "-5", "-0", "-1.5", ".5", "5.", "5-", "1-2", "-.", "", "0123456789"};
    for (const char *s : accepted) {
        SCOPED_TRACE(std::string("'") + s + "'");
        // in_child runs the call in a separate process. returned_with("") means the call returned
        // normally and printed nothing.
        EXPECT_EQ(in_child([&] { check_numeric_argument(s); }), returned_with(""));
    }
    const char *refused[] = {".", "-", "..", "1.2.3", "-5.5.", "--", "--5", "-.-", "+5", " 5", "5 ",
                             "1e5", "0x10", "1,5", "\x80", "5\xC3\xA9", "\xFF", "/", ":"};
    for (const char *s : refused) {
        SCOPED_TRACE(std::string("'") + s + "'");
        // A refusal ends the child through failed_with, after printing the argument back inside
        // the message.
        EXPECT_EQ(in_child([&] { check_numeric_argument(s); }), failed_with(invalid(s)));
    }
}

// Far beyond 65,535 characters the tests still cover the whole string: a
// second dot or a letter at the very end is found, and the check ends.
TEST(CheckNumericArgument, VeryLongArguments) {
    const std::string digits(70000, '7');
    // 65,536 ones push the second dot just past a 16-bit count of characters.
    const std::string ones(65536, '1');
    struct Case {
        std::string arg;
        bool accepted;
    };
    // Each refused case puts its fault at the very end, after more than 65,535 good characters.
    const Case cases[] = {
        {digits, true},
        {"-" + digits + "." + digits, true},
        {digits + "x", false},
        {"." + ones + ".", false},
        {ones + "--", false},
        {"-" + digits + "-", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.arg.size()));
        // The whole 70,000-character argument is expected back in the message.
        EXPECT_EQ(in_child([&] { check_numeric_argument(c.arg.c_str()); }),
                  c.accepted ? returned_with("") : failed_with(invalid(c.arg)));
    }
}

TEST(CheckDEM, NamesAndCompanionHeaders) {
    ScratchDir dir;
    write_text(dir / "dem.hdr", "ncols 1\n");
    write_text(dir / "a.b.hdr", "ncols 1\n");
    // The header of "a.b.flt" is "a.b.hdr", so only the last extension gives way to '.hdr'.
    const std::string with_hdr = dir / "dem.flt", dotted = dir / "a.b.flt";
    const std::string without_hdr = dir / "lone.flt";
    const std::string asc = dir / "nowhere.asc";  // never looked for
    const std::string upper_hdr = dir / "DEM.flt";   // DEM.hdr does not exist: case is kept
    struct Case {
        std::string name;
        ChildResult expected;
    };
    // A '.asc' name is accepted without opening anything, even when the file is missing. A '.flt'
    // name is accepted only once its '.hdr' file opens.
    const Case cases[] = {
        {asc, returned_with(not_ext(asc, "flt"))},
        {"x.asc", returned_with(not_ext("x.asc", "flt"))},
        {with_hdr, returned_with(not_ext(with_hdr, "asc"))},
        {dotted, returned_with(not_ext(dotted, "asc"))},
        {without_hdr, failed_with(not_ext(without_hdr, "asc") + "Unable to open file " + dir / "lone.hdr" +
                                  " in file_access()\n" + kDemHeader)},
        {upper_hdr, failed_with(not_ext(upper_hdr, "asc") + "Unable to open file " + dir / "DEM.hdr" +
                                " in file_access()\n" + kDemHeader)},
        {"dem.txt", failed_with(not_ext("dem.txt", "asc") + not_ext("dem.txt", "flt") + kDemExtension)},
        {"dem.ASC", failed_with(not_ext("dem.ASC", "asc") + not_ext("dem.ASC", "flt") + kDemExtension)},
        {"dem.FLT", failed_with(not_ext("dem.FLT", "asc") + not_ext("dem.FLT", "flt") + kDemExtension)},
        {".asc", failed_with("\nFile name (.asc) is too short\n\nFile name (.asc) is too short\n" + kDemExtension)},
        {"", failed_with("\nFile name () is too short\n\nFile name () is too short\n" + kDemExtension)},
        {"demasc",
         failed_with("\nExtension of file demasc should be preceeded by a dot (.)\n"
                     "\nExtension of file demasc should be preceeded by a dot (.)\n" +
                     kDemExtension)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_child([&] { check_DEM(c.name.c_str()); }), c.expected);
    }
}

// A name far beyond 79 characters, with its header beside it, is served
// whole; without its header it is refused with the header's full name.
TEST(CheckDEM, LongFloatingPointNames) {
    ScratchDir dir;
    const std::string core = dir / std::string(150, 'd');
    write_text(core + ".hdr", "ncols 1\n");
    const std::string flt = core + ".flt";
    // This guards that the name really is longer than 79 characters, so a fixed 80-byte buffer
    // could not hold it.
    ASSERT_GT(flt.size(), 79u);
    EXPECT_EQ(in_child([&] { check_DEM(flt.c_str()); }), returned_with(not_ext(flt, "asc")));
    const std::string missing = dir / (std::string(120, 'm') + ".flt");
    EXPECT_EQ(in_child([&] { check_DEM(missing.c_str()); }),
              failed_with(not_ext(missing, "asc") + "Unable to open file " + missing.substr(0, missing.size() - 4) +
                          ".hdr in file_access()\n" + kDemHeader));
}

TEST(CheckYN, OneLetterFlagsOnly) {
    for (const char *s : {"Y", "N", "y", "n"}) {
        SCOPED_TRACE(s);
        // The status starts at -2, so the expected 0 can only come from check_YN's return value.
        std::int16_t status = -2;
        EXPECT_EQ(captured_stdout([&] { status = check_YN(s); }), "");
        EXPECT_EQ(status, 0);
    }
    // A 70,000-letter flag made only of 'Y' must still be refused.
    const std::string long_flag(70000, 'Y');
    for (const char *s : {"yes", "YES", "Yes", "Nn", "x", "", "Y ", " Y", "YY", "\xD9", long_flag.c_str()}) {
        // The trace is cut to ten characters to keep the 70,000-letter flag out of test logs.
        SCOPED_TRACE(std::string(s).substr(0, 10));
        // The status starts at 0, so the expected -1 can only come from the refusal.
        std::int16_t status = 0;
        // check_YN writes its refusal to standard output and returns -1 instead of ending the
        // process.
        EXPECT_EQ(captured_stdout([&] { status = check_YN(s); }), "\nASCII Header Flag should be either Y (y) or N (n)\n");
        EXPECT_EQ(status, -1);
    }
    // The process goes on after a refusal.
    EXPECT_EQ(in_child([] { check_YN("q"); }),
              returned_with("\nASCII Header Flag should be either Y (y) or N (n)\n"));
}
