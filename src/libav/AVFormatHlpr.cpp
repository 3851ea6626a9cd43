#include "AVFormatHlpr.h"

namespace lav {
LAV_AVFORMAT_ENTRIES(LAV_DEFINE_ENTRY)
}

TLibraryLoader& AVFormatLoader() {
    static TLibraryLoader Loader("avformat", LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MINOR, true,
                                 "avformat_version", {LAV_AVFORMAT_ENTRIES(LAV_ENTRY_SLOT)});
    return Loader;
}

LAV_LOADER_DEFINE(AVFormat)

bool BindAVFormat(std::string& ErrMsg, const std::string& Path, bool Versioned, bool /*RegisterAll*/) {
    return AVFormatLoader().Bind(ErrMsg, Path, Versioned);
}
