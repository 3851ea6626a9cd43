#include "SwResampleHlpr.h"

namespace lav {
LAV_SWRESAMPLE_ENTRIES(LAV_DEFINE_ENTRY)
}

TLibraryLoader& SwResampleLoader() {
    static TLibraryLoader Loader("swresample", LIBSWRESAMPLE_VERSION_MAJOR, LIBSWRESAMPLE_VERSION_MINOR, true,
                                 "swresample_version", {LAV_SWRESAMPLE_ENTRIES(LAV_ENTRY_SLOT)});
    return Loader;
}

LAV_LOADER_DEFINE(SwResample)

bool BindSwResample(std::string& ErrMsg, const std::string& Path, bool Versioned) {
    return SwResampleLoader().Bind(ErrMsg, Path, Versioned);
}
