// The load facade on real library folders: the build's LibAV folder of links, a folder of its own
// copies, and folders that lack something.
#include "LoadFacade.h"
#include "LoaderTestSupport.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TMediaFile {
    std::string Versioned, Unversioned;
};

// Load order, and the names each flag chooses.
const std::vector<TMediaFile> MediaFiles = {
    {"libavutil.so.57", "libavutil.so"},    {"libswresample.so.4", "libswresample.so"},
    {"libswscale.so.6", "libswscale.so"},   {"libpostproc.so.56", "libpostproc.so"},
    {"libavcodec.so.59", "libavcodec.so"},  {"libavformat.so.59", "libavformat.so"},
    {"libavfilter.so.8", "libavfilter.so"},
};

std::vector<std::string> LoaderFileNames() {
    return {AVUtilFileName(),   SwResampleFileName(), SwScaleFileName(),        AVCodecFileName(),
            AVFormatFileName(), AVFilterFileName(),   MyUtilLoader().FileName()};
}

bool SameFile(const std::string& A, const std::string& B) {
    struct stat sa, sb;
    return stat(A.c_str(), &sa) == 0 && stat(B.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Fills Dir from the LibAV folder: Copy gives files of its own (hard links where possible), otherwise
// symbolic links. Skip names a library left out; Unversioned adds the short names as links.
void FillFolder(const std::string& Dir, bool Copy, const std::string& Skip = "", bool Unversioned = true) {
    for (const auto& f : MediaFiles) {
        if (!Skip.empty() && f.Versioned.rfind(Skip, 0) == 0) continue;
        std::string real = fs::canonical(LibAVDir() + "/" + f.Versioned).string();
        std::string dest = Dir + "/" + f.Versioned;
        std::error_code ec;
        if (Copy) {
            fs::create_hard_link(real, dest, ec);
            if (ec) fs::copy_file(real, dest);
        } else {
            fs::create_symlink(real, dest);
        }
        if (Unversioned) fs::create_symlink(f.Versioned, Dir + "/" + f.Unversioned);
    }
    fs::copy_file(LibAVDir() + "/libmyutil.so", Dir + "/libmyutil.so");
}

// Every mapped media object lies in Dir (by path), and exactly one libavutil is mapped.
void ExpectAllMappedFrom(const std::string& Dir) {
    auto mapped = MappedMediaObjects();
    EXPECT_EQ(CountMapped(mapped, "libavutil"), 1u) << JoinLines(mapped);
    for (const auto& p : mapped) EXPECT_EQ(p.rfind(Dir + "/", 0), 0u) << p << " is not from " << Dir;
}

// The LibAV folder: each flag opens the names it chooses, every object mapped is a file of the folder,
// one libavutil only, and the threshold is read back in the engine's scale.
class LoadFromLibAVFolder : public TLoaderCaseWithParam<bool> {};

TEST_P(LoadFromLibAVFolder, BindsEveryLibraryFromTheFolder) {
    bool versioned = GetParam();
    ASSERT_TRUE(LoadLibraries(LibAVDir(), versioned)) << GetLoadError();
    EXPECT_TRUE(LibrariesLoaded());
    EXPECT_EQ(GetLoadError(), "");
    for (auto* l : AllLoaders()) EXPECT_TRUE(l->Bound()) << l->FileName();

    std::vector<std::string> expected;
    for (const auto& f : MediaFiles)
        if (f.Versioned.rfind("libpostproc", 0) != 0)
            expected.push_back(versioned ? f.Versioned : f.Unversioned);
    expected.push_back("libmyutil.so");
    EXPECT_EQ(LoaderFileNames(), expected);

    auto mapped = MappedMediaObjects();
    EXPECT_EQ(CountMapped(mapped, "libavutil"), 1u) << JoinLines(mapped);
    for (const auto& p : mapped) {
        bool inFolder = false;
        for (const auto& e : fs::directory_iterator(LibAVDir())) inFolder = inFolder || SameFile(p, e.path());
        EXPECT_TRUE(inFolder) << p << " is no file of " << LibAVDir();
    }
    // The library answers AV_LOG_INFO by default: 1 in the engine's scale.
    EXPECT_EQ(MediaLogThreshold.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Names, LoadFromLibAVFolder, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Versioned" : "Unversioned"; });

class LoadFacade : public TLoaderCase {};

// A folder of real files: glibc must meet every library's own needs from the folder, so the load
// order is right only when no system copy is mapped at all.
TEST_F(LoadFacade, FolderOfOwnCopiesServesEveryDependency) {
    TTempDir dir;
    FillFolder(dir.Path(), true);
    ASSERT_TRUE(LoadLibraries(dir.Path(), true)) << GetLoadError();
    ExpectAllMappedFrom(dir.Path());
    EXPECT_EQ(CountMapped(MappedMediaObjects(), "libpostproc"), 1u)
        << "libpostproc is preloaded from the folder";
}

TEST_F(LoadFacade, SecondLoadAfterSuccessTouchesNothing) {
    ASSERT_TRUE(LoadLibraries(LibAVDir(), true)) << GetLoadError();
    TModuleHandle avutil = AVUtilLoader().Module(), myutil = MyUtilLoader().Module();
    auto mapped = MappedMediaObjects();

    TTempDir other;
    EXPECT_TRUE(LoadLibraries(other.Path() + "/missing", false));
    EXPECT_TRUE(LibrariesLoaded());
    EXPECT_EQ(GetLoadError(), "");
    EXPECT_EQ(AVUtilLoader().Module(), avutil);
    EXPECT_EQ(MyUtilLoader().Module(), myutil);
    EXPECT_EQ(AVUtilFileName(), "libavutil.so.57");
    EXPECT_EQ(MappedMediaObjects(), mapped);
}

TEST_F(LoadFacade, UnloadThenLoadTakesTheNewArguments) {
    ASSERT_TRUE(LoadLibraries(LibAVDir(), true)) << GetLoadError();
    UnloadLibraries();
    EXPECT_NOTHING_LOADED();

    TTempDir dir;
    FillFolder(dir.Path(), true);
    ASSERT_TRUE(LoadLibraries(dir.Path(), false)) << GetLoadError();
    EXPECT_EQ(AVUtilFileName(), "libavutil.so");
    EXPECT_EQ(AVFilterFileName(), "libavfilter.so");
    ExpectAllMappedFrom(dir.Path());
    UnloadLibraries();
    EXPECT_NOTHING_LOADED();
}

// Folders the load cannot use: the first file that fails is named with the system's own text, and
// nothing of the set stays open, whatever was opened before it.
struct TBadFolder {
    const char* Name;
    // Lays the folder out in the temporary folder and returns the folder argument.
    std::string (*Make)(const std::string& Tmp);
    bool Versioned;
    const char* FailingFile;
};

const TBadFolder BadFolders[] = {
    {"MissingFolder", [](const std::string& Tmp) { return Tmp + "/no-such-folder"; }, true,
     "libavutil.so.57"},
    {"WithoutCodecLibrary",
     [](const std::string& Tmp) {
         FillFolder(Tmp, false, "libavcodec");
         return Tmp;
     },
     true, "libavcodec.so.59"},
    // There is no fallback to the other form of the name.
    {"VersionedNamesOnlyLoadedUnversioned",
     [](const std::string& Tmp) {
         FillFolder(Tmp, false, "", false);
         return Tmp;
     },
     false, "libavutil.so"},
    // No folder: plain names by the system's search, which finds the media libraries but not ours.
    {"EmptyFolderArgument", [](const std::string&) { return std::string(); }, true, "libmyutil.so"},
};

void PrintTo(const TBadFolder& C, std::ostream* Os) {
    *Os << C.Name;
}

class LoadFromBadFolder : public TLoaderCaseWithParam<TBadFolder> {};

TEST_P(LoadFromBadFolder, ReportsTheFileAndFreesEverything) {
    const TBadFolder& c = GetParam();
    TTempDir tmp;
    std::string folder = c.Make(tmp.Path());
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    std::string cwd = fs::current_path().string();

    EXPECT_FALSE(LoadLibraries(folder, c.Versioned));
    std::string target = folder.empty() ? std::string(c.FailingFile) : folder + "/" + c.FailingFile;
    EXPECT_EQ(GetLoadError(),
              Format("Load libraray %s error: %s", c.FailingFile, DlopenErrorText(target).c_str()));
    EXPECT_NOTHING_LOADED();
    EXPECT_EQ(getenv("PATH") ? getenv("PATH") : "", path);
    EXPECT_EQ(fs::current_path().string(), cwd);

    // The text stays until the next load; a good folder then loads.
    UnloadLibraries();
    EXPECT_NE(GetLoadError(), "");
    EXPECT_TRUE(LoadLibraries(LibAVDir(), true)) << GetLoadError();
    EXPECT_EQ(GetLoadError(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadFromBadFolder, ::testing::ValuesIn(BadFolders),
                         [](const auto& info) { return std::string(info.param.Name); });

// The version check, on the real libavutil: the headers' major and at least their minor.
struct TVersionCase {
    const char* Name;
    int Major, Minor;
    bool Ok;
};

const TVersionCase VersionCases[] = {
    {"SameMinor", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR, true},
    {"OlderMinorNeeded", LIBAVUTIL_VERSION_MAJOR, 0, true},
    {"NewerMinorNeeded", LIBAVUTIL_VERSION_MAJOR, LIBAVUTIL_VERSION_MINOR + 1, false},
    {"NextMajor", LIBAVUTIL_VERSION_MAJOR + 1, 0, false},
    {"PreviousMajor", LIBAVUTIL_VERSION_MAJOR - 1, 0, false},
};

void PrintTo(const TVersionCase& C, std::ostream* Os) {
    *Os << C.Name;
}

class LibraryVersionCheck : public ::testing::TestWithParam<TVersionCase> {};

TEST_P(LibraryVersionCheck, NeedsSameMajorAndAtLeastTheMinor) {
    const TVersionCase& c = GetParam();
    void* h = dlopen((LibAVDir() + "/libavutil.so.57").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    unsigned v = reinterpret_cast<unsigned (*)()>(dlsym(h, "avutil_version"))();

    // The short name, so a loader built for another major still finds the real file.
    TLibraryLoader probe("avutil", c.Major, c.Minor, false, "avutil_version", {});
    std::string err;
    EXPECT_EQ(probe.Bind(err, LibAVDir(), true), c.Ok);
    if (c.Ok) {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_EQ(
            err, Format("Load libraray libavutil.so error: version %u.%u.%u, need %d.%d or later of major %d",
                        v >> 16, (v >> 8) & 0xFF, v & 0xFF, c.Major, c.Minor, c.Major));
        EXPECT_FALSE(probe.Bound());
        EXPECT_TRUE(probe.IsOpen()) << "a failed check leaves the module open until Unbind";
    }
    probe.Unbind();
    EXPECT_FALSE(probe.IsOpen());
    dlclose(h);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibraryVersionCheck, ::testing::ValuesIn(VersionCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Engine levels -1..3 against the library's scale, both ways.
TEST(LogLevelMapping, EngineToLibrary) {
    const std::pair<int, int> cases[] = {
        {-1, AV_LOG_QUIET}, {0, AV_LOG_ERROR}, {1, AV_LOG_INFO}, {2, AV_LOG_DEBUG}, {3, AV_LOG_TRACE}};
    for (auto [engine, library] : cases) {
        EXPECT_EQ(EngineToLibraryLogLevel(engine), library) << engine;
        EXPECT_EQ(LibraryToEngineLogLevel(library), engine) << library;
    }
}

TEST(LogLevelMapping, LibraryToEngine) {
    const std::pair<int, int> cases[] = {
        {AV_LOG_QUIET, -1},
        {AV_LOG_PANIC, 0},
        {AV_LOG_FATAL, 0},
        {AV_LOG_ERROR, 0},
        {AV_LOG_ERROR + 1, 1},
        {AV_LOG_WARNING, 1},
        {AV_LOG_INFO, 1},
        {AV_LOG_VERBOSE, 2},
        {AV_LOG_DEBUG, 2},
        {AV_LOG_TRACE, 3},
        // A message level with colour bits still counts by its level.
        {AV_LOG_C(134) | AV_LOG_ERROR, 0},
        {AV_LOG_C(255) | AV_LOG_WARNING, 1},
        {AV_LOG_C(1) | AV_LOG_TRACE, 3},
    };
    for (auto [library, engine] : cases) EXPECT_EQ(LibraryToEngineLogLevel(library), engine) << library;
}

} // namespace
