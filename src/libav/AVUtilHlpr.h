/*
 * Declares the utility library's function table and how it is bound. LAV_AVUTIL_ENTRIES applies a
 * given macro X to each function name in turn, so the one list drives both the declarations here
 * and the loader unit in AVUtilHlpr.cpp. The file also declares SubRational and DoubleToRational.
 * Both call the table's av_reduce, so they depend on BindAVUtil having bound that table first.
 */
#pragma once
#include "LibAVHeaders.h"
#include "LoaderApi.h"

// One entry per line, in resolve order; new entries go at the end.
// clang-format off
#define LAV_AVUTIL_ENTRIES(X) \
    X(av_log_set_callback) \
    X(av_log_default_callback) \
    X(av_log_get_level) \
    X(av_log_set_level) \
    X(av_log) \
    X(av_vlog) \
    X(av_malloc) \
    X(av_mallocz) \
    X(av_realloc) \
    X(av_fast_realloc) \
    X(av_free) \
    X(av_freep) \
    X(av_strdup) \
    X(av_strlcpy) \
    X(av_strstart) \
    X(av_strerror) \
    X(av_reduce) \
    X(av_gcd) \
    X(av_rescale) \
    X(av_rescale_q) \
    X(av_rescale_q_rnd) \
    X(av_compare_ts) \
    X(av_d2q) \
    X(av_gettime) \
    X(av_gettime_relative) \
    X(av_parse_time) \
    X(av_parse_video_size) \
    X(av_parse_video_rate) \
    X(av_opt_find) \
    X(av_opt_set) \
    X(av_opt_get) \
    X(av_opt_set_int) \
    X(av_opt_get_int) \
    X(av_opt_set_double) \
    X(av_opt_get_double) \
    X(av_opt_set_bin) \
    X(av_opt_set_defaults2) \
    X(av_opt_next) \
    X(av_opt_is_set_to_default) \
    X(av_opt_free) \
    X(av_dict_set) \
    X(av_dict_get) \
    X(av_dict_copy) \
    X(av_dict_free) \
    X(av_dict_count) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_unref) \
    X(av_frame_ref) \
    X(av_frame_get_buffer) \
    X(av_frame_make_writable) \
    X(av_frame_copy) \
    X(av_frame_copy_props) \
    X(av_image_alloc) \
    X(av_image_fill_arrays) \
    X(av_image_get_buffer_size) \
    X(av_image_copy) \
    X(av_pix_fmt_desc_get) \
    X(av_get_pix_fmt) \
    X(av_get_pix_fmt_name) \
    X(av_get_pix_fmt_string) \
    X(av_get_picture_type_char) \
    X(av_get_sample_fmt) \
    X(av_get_sample_fmt_name) \
    X(av_get_sample_fmt_string) \
    X(av_get_bytes_per_sample) \
    X(av_sample_fmt_is_planar) \
    X(av_samples_set_silence) \
    X(av_samples_alloc) \
    X(av_samples_get_buffer_size) \
    X(av_channel_layout_default) \
    X(av_channel_layout_uninit) \
    X(av_channel_layout_copy) \
    X(av_channel_layout_compare) \
    X(av_channel_layout_describe) \
    X(av_audio_fifo_alloc) \
    X(av_audio_fifo_free) \
    X(av_audio_fifo_write) \
    X(av_audio_fifo_read) \
    X(av_audio_fifo_size) \
    X(av_audio_fifo_realloc) \
    X(av_frame_is_writable) \
    X(av_frame_move_ref) \
    X(av_display_rotation_get) \
    X(av_display_rotation_set) \
    X(av_display_matrix_flip) \
    X(av_opt_copy) \
    /* new entries above this line */
// clang-format on

namespace lav {
// Expands LAV_DECLARE_ENTRY once per listed name, which gives each function an entry in namespace
// lav. Callers write lav::av_frame_alloc(...) instead of linking the library, and LibFree
// dereferences such an entry when an owned object goes.
LAV_AVUTIL_ENTRIES(LAV_DECLARE_ENTRY)
}

// Declares the AVUtil loader that BindAVUtil binds through. Unlike the codec, filter and format
// Bind functions, BindAVUtil takes no RegisterAll flag.
LAV_LOADER_DECLARE(AVUtil)
bool BindAVUtil(std::string& ErrMsg, const std::string& Path, bool Versioned);

// A - B, reduced by the library; products and difference in 64 bits.
void SubRational(AVRational A, AVRational B, AVRational& R);
// The rational nearest to D whose numerator and denominator do not exceed Max.
void DoubleToRational(int Max, AVRational& R, double D);
