#pragma once
#include "LibAVHeaders.h"
#include "LoaderApi.h"

// One entry per line, in resolve order; new entries go at the end.
// clang-format off
#define LAV_AVFILTER_ENTRIES(X) \
    X(avfilter_get_by_name) \
    X(avfilter_graph_alloc) \
    X(avfilter_graph_create_filter) \
    X(avfilter_graph_parse_ptr) \
    X(avfilter_graph_config) \
    X(avfilter_inout_alloc) \
    X(avfilter_inout_free) \
    X(avfilter_link) \
    X(av_buffersrc_add_frame_flags) \
    X(av_buffersrc_parameters_alloc) \
    X(av_buffersrc_parameters_set) \
    X(av_buffersink_get_frame) \
    X(av_buffersink_get_frame_flags) \
    X(av_buffersink_get_time_base) \
    X(av_buffersink_get_w) \
    X(av_buffersink_get_h) \
    X(av_buffersink_get_format) \
    X(av_buffersink_get_sample_aspect_ratio) \
    X(av_buffersink_get_frame_rate) \
    X(avfilter_graph_free) \
    X(av_buffersrc_close) \
    /* new entries above this line */
// clang-format on

namespace lav {
LAV_AVFILTER_ENTRIES(LAV_DECLARE_ENTRY)
}

LAV_LOADER_DECLARE(AVFilter)
bool BindAVFilter(std::string& ErrMsg, const std::string& Path, bool Versioned, bool RegisterAll);
