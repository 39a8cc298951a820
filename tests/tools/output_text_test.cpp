// How tilemap's outputs show names: valid UTF-8 as it stands, any other
// byte (and control characters, and U+FFFE, U+FFFF) as \xNN, then escaped
// for XML or JSON.
#include "output_text.h"

#include <gtest/gtest.h>

namespace {

TEST(OutputText, NamesShownAsValidUtf8) {
    const struct {
        std::string raw, shown;
    } cases[] = {
        {"tile_01.las", "tile_01.las"},
        {"caf\xc3\xa9.las", "caf\xc3\xa9.las"},                          // é
        {"\xe6\x9d\xb1\xe4\xba\xac.las", "\xe6\x9d\xb1\xe4\xba\xac.las"},  // 東京
        {"\xf0\x9f\x97\xba.las", "\xf0\x9f\x97\xba.las"},                  // U+1F5FA
        {"caf\xe9.las", "caf\\xE9.las"},                                    // Latin-1
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xc3", "\\xC3"},                                                  // cut short
        {"\xc3(", "\\xC3("},
        {"\xc0\xaf", "\\xC0\\xAF"},                                         // overlong /
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},                                // overlong /
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                                // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                       // beyond U+10FFFF
        {"\xef\xbf\xbe", "\\xEF\\xBF\\xBE"},                                // U+FFFE
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},                                   // U+FFFD stands
        {std::string("a\0b", 3), "a\\x00b"},
        {"a\tb\x1b\x7f", "a\\x09b\\x1B\\x7F"},
        // The C1 controls U+0080 to U+009F, CSI (U+009B) among them; U+00A0 stands.
        {"csi\xc2\x9b" "2J.las", "csi\\xC2\\x9B" "2J.las"},
        {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xC2\\x80\\xC2\\x9F\xc2\xa0"},
    };
    for (const auto &c : cases) EXPECT_EQ(output_text::shown(c.raw), c.shown) << c.raw;
}

TEST(OutputText, EscapedForXmlAndJson) {
    EXPECT_EQ(output_text::xml_text("a&b<c>\"d'\xff"), "a&amp;b&lt;c&gt;&quot;d&apos;\\xFF");
    EXPECT_EQ(output_text::json_string("we\"ird\\name\xff.las"), "\"we\\\"ird\\\\name\\\\xFF.las\"");
    EXPECT_EQ(output_text::json_string("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
    EXPECT_EQ(output_text::base_name("a/b\\c.las"), "c.las");
    EXPECT_EQ(output_text::count_of(1, "file", "files"), "1 file");
    EXPECT_EQ(output_text::count_of(0, "file", "files"), "0 files");
    EXPECT_EQ(output_text::count_of(2, "pair of tiles overlaps", "pairs of tiles overlap"), "2 pairs of tiles overlap");
}

}  // namespace
