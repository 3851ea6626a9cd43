// The load facade on folders where one library is a small fake of the build: same file name,
// SONAME and version entry as the real one, but a missing entry or a wrong version.
#include "LoadFacade.h"
#include "LoaderTestSupport.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

namespace {

std::string FakeFolder(const std::string& Name) {
    return std::string(ZELK_FAKELIB_DIR) + "/" + Name;
}

struct TFakeCase {
    const char* Folder;
    std::string Error; // what GetLoadError must say, with "%s" for the folder
};

const TFakeCase FakeCases[] = {
    {"avutil-missing-entry",
     "Load function av_audio_fifo_alloc@libavutil.so.57 error: %s/libavutil.so.57: undefined symbol: "
     "av_audio_fifo_alloc"},
    // The version is checked before any other entry is looked up: this fake has no other entry.
    {"avutil-wrong-major",
     Format("Load libraray libavutil.so.57 error: version %d.70.100, need %d.%d or later "
            "of major %d",
            LIBAVUTIL_VERSION_MAJOR - 1, LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR,
            LIBAVUTIL_VERSION_MAJOR)},
    {"avutil-old-minor",
     Format("Load libraray libavutil.so.57 error: version %d.%d.0, need %d.%d or later of "
            "major %d",
            LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR - 1, LIBAVUTIL_VERSION_MAJOR,
            LIBAVUTIL_VERSION_MINOR, LIBAVUTIL_VERSION_MAJOR)},
    // Four real libraries and the optional one are open when this fails: all must go again.
    {"avformat-missing-entry",
     "Load function avio_open2@libavformat.so.59 error: %s/libavformat.so.59: undefined symbol: avio_open2"},
};

void PrintTo(const TFakeCase& C, std::ostream* Os) {
    *Os << C.Folder;
}

class LoadWithFakeLibrary : public TLoaderCaseWithParam<TFakeCase> {};

TEST_P(LoadWithFakeLibrary, ReportsTheFirstFailureAndLeavesNothingLoaded) {
    const TFakeCase& c = GetParam();
    std::string folder = FakeFolder(c.Folder);
    std::string expected = c.Error;
    size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, folder);

    EXPECT_FALSE(LoadLibraries(folder, true));
    EXPECT_EQ(GetLoadError(), expected);
    EXPECT_NOTHING_LOADED();
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadWithFakeLibrary, ::testing::ValuesIn(FakeCases), [](const auto& info) {
    std::string n = info.param.Folder;
    for (auto& ch : n)
        if (ch == '-') ch = '_';
    return n;
});

class LoaderWithFakeLibrary : public TLoaderCase {};

// One loader on its own: a missing entry leaves the module open and unbound; Unbind closes it.
TEST_F(LoaderWithFakeLibrary, MissingEntryLeavesModuleOpenUntilUnbind) {
    std::string err = "untouched";
    EXPECT_FALSE(BindAVUtil(err, FakeFolder("avutil-missing-entry"), true));
    EXPECT_EQ(err.rfind("Load function av_audio_fifo_alloc@", 0), 0u) << err;
    EXPECT_TRUE(AVUtilLoader().IsOpen());
    EXPECT_FALSE(AVUtilBound());
    // Entries before the missing one were resolved, in list order.
    EXPECT_NE(lav::av_log_set_callback, nullptr);
    UnbindAVUtil();
    EXPECT_FALSE(AVUtilLoader().IsOpen());
    EXPECT_TRUE(MappedMediaObjects().empty()) << JoinLines(MappedMediaObjects());
}

} // namespace
