#pragma once
#include "LibAVHeaders.h"
#include "LoaderApi.h"

// One entry per line, in resolve order; new entries go at the end.
// clang-format off
#define LAV_AVCODEC_ENTRIES(X) \
    X(avcodec_find_encoder) \
    X(avcodec_find_decoder) \
    X(avcodec_find_encoder_by_name) \
    X(avcodec_find_decoder_by_name) \
    X(avcodec_get_name) \
    X(avcodec_descriptor_get) \
    X(av_codec_iterate) \
    X(av_codec_is_encoder) \
    X(av_codec_is_decoder) \
    X(avcodec_alloc_context3) \
    X(avcodec_free_context) \
    X(avcodec_get_class) \
    X(avcodec_parameters_alloc) \
    X(avcodec_parameters_free) \
    X(avcodec_parameters_to_context) \
    X(avcodec_parameters_from_context) \
    X(avcodec_parameters_copy) \
    X(avcodec_open2) \
    X(avcodec_close) \
    X(avcodec_is_open) \
    X(avcodec_flush_buffers) \
    X(avcodec_send_packet) \
    X(avcodec_receive_frame) \
    X(avcodec_send_frame) \
    X(avcodec_receive_packet) \
    X(avcodec_decode_subtitle2) \
    X(avcodec_encode_subtitle) \
    X(avsubtitle_free) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_ref) \
    X(av_packet_unref) \
    X(av_packet_move_ref) \
    X(av_packet_make_refcounted) \
    X(av_packet_rescale_ts) \
    X(av_packet_get_side_data) \
    X(av_new_packet) \
    X(av_bsf_get_by_name) \
    X(av_bsf_alloc) \
    X(av_bsf_init) \
    X(av_bsf_send_packet) \
    X(av_bsf_receive_packet) \
    X(av_bsf_free) \
    X(av_bsf_list_parse_str) \
    X(av_get_bits_per_sample) \
    X(av_get_audio_frame_duration2) \
    X(avcodec_string) \
    /* new entries above this line */
// clang-format on

namespace lav {
LAV_AVCODEC_ENTRIES(LAV_DECLARE_ENTRY)
}

LAV_LOADER_DECLARE(AVCodec)
// RegisterAll is kept for callers; the libraries of this generation register everything themselves.
bool BindAVCodec(std::string& ErrMsg, const std::string& Path, bool Versioned, bool RegisterAll);
