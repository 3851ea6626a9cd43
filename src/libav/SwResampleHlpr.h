#pragma once
#include "LibAVHeaders.h"
#include "LoaderApi.h"

#define LAV_SWRESAMPLE_ENTRIES(X)                                                                            \
    X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) X(swr_set_compensation) X(swr_get_out_samples)         \
    X(swr_get_delay) X(swr_free)

namespace lav {
LAV_SWRESAMPLE_ENTRIES(LAV_DECLARE_ENTRY)
}

LAV_LOADER_DECLARE(SwResample)
bool BindSwResample(std::string& ErrMsg, const std::string& Path, bool Versioned);
