/*
 * Binds the filter library's function table, LAV_AVFILTER_ENTRIES, from the library file at a
 * given path.
 */
#include "AVFilterHlpr.h"

LAV_MEDIA_LOADER_UNIT(AVFilter, LAV_AVFILTER_ENTRIES, "avfilter", LIBAVFILTER_VERSION_MAJOR,
                      LIBAVFILTER_VERSION_MINOR, "avfilter_version")

bool BindAVFilter(std::string& ErrMsg, const std::string& Path, bool Versioned, bool /*RegisterAll*/) {
    // RegisterAll goes unused; only the path and the Versioned flag reach the loader.
    return AVFilterLoader().Bind(ErrMsg, Path, Versioned);
}
