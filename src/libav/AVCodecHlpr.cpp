#include "AVCodecHlpr.h"

namespace lav {
LAV_AVCODEC_ENTRIES(LAV_DEFINE_ENTRY)
}

TLibraryLoader& AVCodecLoader() {
    static TLibraryLoader Loader("avcodec", LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR, true,
                                 "avcodec_version", {LAV_AVCODEC_ENTRIES(LAV_ENTRY_SLOT)});
    return Loader;
}

LAV_LOADER_DEFINE(AVCodec)

bool BindAVCodec(std::string& ErrMsg, const std::string& Path, bool Versioned, bool /*RegisterAll*/) {
    return AVCodecLoader().Bind(ErrMsg, Path, Versioned);
}
