/*
 * A loader unit for libswresample, checked against the major and minor version of the headers it
 * is built with.
 */
#include "SwResampleHlpr.h"

LAV_MEDIA_LOADER_UNIT(SwResample, LAV_SWRESAMPLE_ENTRIES, "swresample", LIBSWRESAMPLE_VERSION_MAJOR,
                      LIBSWRESAMPLE_VERSION_MINOR, "swresample_version")

bool BindSwResample(std::string& ErrMsg, const std::string& Path, bool Versioned) {
    return SwResampleLoader().Bind(ErrMsg, Path, Versioned);
}
