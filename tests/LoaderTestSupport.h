#pragma once
// What the loader suites look at: the media objects mapped into this process and the loaders' state.
#include "AVCodecHlpr.h"
#include "AVFilterHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "LoadFacade.h"
#include "MyUtilHlpr.h"
#include "SwResampleHlpr.h"
#include "SwScaleHlpr.h"
#include "TestSupport.h"

#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

inline const bool PixmanPinned = KeepPixmanMapped();

// Each case starts with nothing of the set loaded, whatever an earlier case of the process left.
class TLoaderCase : public ::testing::Test {
  protected:
    void SetUp() override { UnloadLibraries(); }
};
template <class T>
class TLoaderCaseWithParam : public TLoaderCase, public ::testing::WithParamInterface<T> {};

inline bool IsMediaObjectName(const std::string& Base) {
    for (const char* p : {"libav", "libsw", "libpostproc", "libmyutil"})
        if (Base.rfind(p, 0) == 0) return true;
    return false;
}

// Paths of the media library files (and the support library) mapped into this process.
inline std::set<std::string> MappedMediaObjects() {
    std::set<std::string> out;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        std::string path = line.substr(slash);
        if (IsMediaObjectName(std::filesystem::path(path).filename().string())) out.insert(path);
    }
    return out;
}

inline std::string JoinLines(const std::set<std::string>& Items) {
    std::string s;
    for (const auto& i : Items) s += i + "\n";
    return s;
}

inline size_t CountMapped(const std::set<std::string>& Objects, const std::string& Prefix) {
    size_t n = 0;
    for (const auto& p : Objects)
        if (std::filesystem::path(p).filename().string().rfind(Prefix, 0) == 0) n++;
    return n;
}

inline std::vector<TLibraryLoader*> AllLoaders() {
    return {&AVUtilLoader(),   &SwResampleLoader(), &SwScaleLoader(), &AVCodecLoader(),
            &AVFormatLoader(), &AVFilterLoader(),   &MyUtilLoader()};
}

inline bool AnyLoaderOpen() {
    for (auto* l : AllLoaders())
        if (l->IsOpen() || l->Bound()) return true;
    return false;
}

// The system's own text for a failed open of Path, as the loader must report it.
inline std::string DlopenErrorText(const std::string& Path) {
    dlerror();
    void* h = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) {
        dlclose(h);
        return "(opened)";
    }
    const char* e = dlerror();
    return e ? e : "";
}

// Expects nothing of the set to be loaded any more: no loader open and no media object mapped.
#define EXPECT_NOTHING_LOADED()                                                                              \
    do {                                                                                                     \
        EXPECT_FALSE(LibrariesLoaded());                                                                     \
        EXPECT_FALSE(AnyLoaderOpen());                                                                       \
        auto mapped_ = MappedMediaObjects();                                                                 \
        EXPECT_TRUE(mapped_.empty()) << "still mapped:\n" << JoinLines(mapped_);                             \
    } while (0)
