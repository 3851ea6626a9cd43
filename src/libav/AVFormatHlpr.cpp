/*
 * Binds the format library's function table, LAV_AVFORMAT_ENTRIES, from the library file at a
 * given path.
 */
#include "AVFormatHlpr.h"

LAV_MEDIA_LOADER_UNIT(AVFormat, LAV_AVFORMAT_ENTRIES, "avformat", LIBAVFORMAT_VERSION_MAJOR,
                      LIBAVFORMAT_VERSION_MINOR, "avformat_version")

bool BindAVFormat(std::string& ErrMsg, const std::string& Path, bool Versioned, bool /*RegisterAll*/) {
    return AVFormatLoader().Bind(ErrMsg, Path, Versioned);
}
