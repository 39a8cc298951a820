// The fuzz targets, built without libFuzzer, over the inputs kept in
// fuzz/regressions/: the edge inputs for every target, and for each target
// any input that once broke it. A target aborts when an invariant breaks;
// the sanitized build also catches memory errors here.
#include "test_support.h"

using namespace testing_support;

extern "C" int fuzz_check_las(const std::uint8_t *data, std::size_t size);
extern "C" int fuzz_update_header(const std::uint8_t *data, std::size_t size);
extern "C" int fuzz_header_merge(const std::uint8_t *data, std::size_t size);
extern "C" int fuzz_name_reader(const std::uint8_t *data, std::size_t size);
extern "C" int fuzz_las_crs(const std::uint8_t *data, std::size_t size);
#if ZANDREL_WITH_PROJ
extern "C" int fuzz_crs_resolver(const std::uint8_t *data, std::size_t size);
#endif

namespace {

using Target = int (*)(const std::uint8_t *, std::size_t);

const fs::path kKept = fs::path(ZANDREL_SOURCE_DIR) / "fuzz" / "regressions";

// Replays every file of a folder; the number replayed.
std::size_t replay_folder(const fs::path &folder, Target target) {
    std::size_t replayed = 0;
    for (const auto &entry : fs::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        const Bytes b = read_file(entry.path().string());
        EXPECT_EQ(target(b.data(), b.size()), 0);
        ++replayed;
    }
    return replayed;
}

void replay(const char *target_name, Target target) {
    // The edge inputs are part of the sources: a folder lost or renamed fails here.
    ASSERT_TRUE(fs::is_directory(kKept / "edges")) << kKept / "edges";
    EXPECT_EQ(replay_folder(kKept / "edges", target), 24u);
    if (fs::is_directory(kKept / target_name)) replay_folder(kKept / target_name, target);
}

TEST(FuzzRegressions, CheckLas) { replay("check_las", fuzz_check_las); }
TEST(FuzzRegressions, UpdateHeader) { replay("update_header", fuzz_update_header); }
TEST(FuzzRegressions, HeaderMerge) { replay("header_merge", fuzz_header_merge); }
TEST(FuzzRegressions, NameReader) { replay("name_reader", fuzz_name_reader); }
TEST(FuzzRegressions, LasCrs) { replay("las_crs", fuzz_las_crs); }
#if ZANDREL_WITH_PROJ
TEST(FuzzRegressions, CrsResolver) { replay("crs_resolver", fuzz_crs_resolver); }
#endif

}  // namespace
