#include "SwScaleHlpr.h"

namespace lav {
LAV_SWSCALE_ENTRIES(LAV_DEFINE_ENTRY)
}

TLibraryLoader& SwScaleLoader() {
    static TLibraryLoader Loader("swscale", LIBSWSCALE_VERSION_MAJOR, LIBSWSCALE_VERSION_MINOR, true,
                                 "swscale_version", {LAV_SWSCALE_ENTRIES(LAV_ENTRY_SLOT)});
    return Loader;
}

LAV_LOADER_DEFINE(SwScale)

bool BindSwScale(std::string& ErrMsg, const std::string& Path, bool Versioned) {
    return SwScaleLoader().Bind(ErrMsg, Path, Versioned);
}
