#pragma once
#include "LibAVHeaders.h"
#include "LoaderApi.h"

// One entry per line, in resolve order; new entries go at the end.
// clang-format off
#define LAV_AVFORMAT_ENTRIES(X) \
    X(av_find_input_format) \
    X(avformat_alloc_context) \
    X(avformat_open_input) \
    X(avformat_find_stream_info) \
    X(avformat_close_input) \
    X(av_seek_frame) \
    X(avformat_seek_file) \
    X(av_read_frame) \
    X(av_read_pause) \
    X(av_read_play) \
    X(av_guess_format) \
    X(avformat_alloc_output_context2) \
    X(avformat_new_stream) \
    X(avformat_free_context) \
    X(avformat_get_class) \
    X(av_guess_codec) \
    X(av_filename_number_test) \
    X(av_codec_get_id) \
    X(av_codec_get_tag) \
    X(avformat_query_codec) \
    X(av_muxer_iterate) \
    X(av_demuxer_iterate) \
    X(avio_open2) \
    X(avio_closep) \
    X(avio_seek) \
    X(avio_size) \
    X(avio_feof) \
    X(avio_flush) \
    X(avio_enum_protocols) \
    X(avformat_write_header) \
    X(av_interleaved_write_frame) \
    X(av_write_trailer) \
    X(av_stream_get_end_pts) \
    X(av_dump_format) \
    X(av_pkt_dump_log2) \
    X(av_sdp_create) \
    X(av_find_program_from_stream) \
    X(av_guess_frame_rate) \
    X(av_guess_sample_aspect_ratio) \
    X(av_stream_get_codec_timebase) \
    X(av_index_search_timestamp) \
    X(avformat_index_get_entry) \
    X(av_stream_get_side_data) \
    X(av_stream_new_side_data) \
    X(avio_find_protocol_name) \
    X(avio_alloc_context) \
    X(avio_context_free) \
    /* new entries above this line */
// clang-format on

namespace lav {
LAV_AVFORMAT_ENTRIES(LAV_DECLARE_ENTRY)
}

LAV_LOADER_DECLARE(AVFormat)
bool BindAVFormat(std::string& ErrMsg, const std::string& Path, bool Versioned, bool RegisterAll);

// The header's inline avio_tell reaches the library directly; this goes through the table.
inline int64_t AvioTell(AVIOContext* s) {
    return lav::avio_seek(s, 0, SEEK_CUR);
}
