#pragma once
#include "LibAVHeaders.h"
#include "LoaderApi.h"

// One entry per line, in resolve order; new entries go at the end.
// clang-format off
#define LAV_SWSCALE_ENTRIES(X) \
    X(sws_getContext) \
    X(sws_getCachedContext) \
    X(sws_scale) \
    X(sws_freeContext) \
    X(sws_alloc_context) \
    X(sws_get_class) \
    /* new entries above this line */
// clang-format on

namespace lav {
LAV_SWSCALE_ENTRIES(LAV_DECLARE_ENTRY)
}

LAV_LOADER_DECLARE(SwScale)
bool BindSwScale(std::string& ErrMsg, const std::string& Path, bool Versioned);
