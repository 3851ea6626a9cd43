/*
 * A loader unit for libswscale, checking swscale_version against the headers' major and minor
 * version.
 */
#include "SwScaleHlpr.h"

LAV_MEDIA_LOADER_UNIT(SwScale, LAV_SWSCALE_ENTRIES, "swscale", LIBSWSCALE_VERSION_MAJOR,
                      LIBSWSCALE_VERSION_MINOR, "swscale_version")

bool BindSwScale(std::string& ErrMsg, const std::string& Path, bool Versioned) {
    return SwScaleLoader().Bind(ErrMsg, Path, Versioned);
}
