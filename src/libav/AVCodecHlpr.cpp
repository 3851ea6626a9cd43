/*
 * Binds the codec library's function table, LAV_AVCODEC_ENTRIES, from the library file at a given
 * path.
 */
#include "AVCodecHlpr.h"

LAV_MEDIA_LOADER_UNIT(AVCodec, LAV_AVCODEC_ENTRIES, "avcodec", LIBAVCODEC_VERSION_MAJOR,
                      LIBAVCODEC_VERSION_MINOR, "avcodec_version")

bool BindAVCodec(std::string& ErrMsg, const std::string& Path, bool Versioned, bool /*RegisterAll*/) {
    return AVCodecLoader().Bind(ErrMsg, Path, Versioned);
}
