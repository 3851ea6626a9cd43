#pragma once
#include "LibAVHeaders.h"
#include "LoaderApi.h"

// One entry per line, in resolve order; new entries go at the end.
// clang-format off
#define LAV_SWRESAMPLE_ENTRIES(X) \
    X(swr_alloc_set_opts2) \
    X(swr_init) \
    X(swr_convert) \
    X(swr_set_compensation) \
    X(swr_get_out_samples) \
    X(swr_get_delay) \
    X(swr_free) \
    /* new entries above this line */
// clang-format on

namespace lav {
LAV_SWRESAMPLE_ENTRIES(LAV_DECLARE_ENTRY)
}

LAV_LOADER_DECLARE(SwResample)
bool BindSwResample(std::string& ErrMsg, const std::string& Path, bool Versioned);
