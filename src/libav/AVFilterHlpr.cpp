#include "AVFilterHlpr.h"

namespace lav {
LAV_AVFILTER_ENTRIES(LAV_DEFINE_ENTRY)
}

TLibraryLoader& AVFilterLoader() {
    static TLibraryLoader Loader("avfilter", LIBAVFILTER_VERSION_MAJOR, LIBAVFILTER_VERSION_MINOR, true,
                                 "avfilter_version", {LAV_AVFILTER_ENTRIES(LAV_ENTRY_SLOT)});
    return Loader;
}

LAV_LOADER_DEFINE(AVFilter)

bool BindAVFilter(std::string& ErrMsg, const std::string& Path, bool Versioned, bool /*RegisterAll*/) {
    return AVFilterLoader().Bind(ErrMsg, Path, Versioned);
}
