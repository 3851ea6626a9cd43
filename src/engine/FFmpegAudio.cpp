// Audio output: decoded samples of an input stream become encoded packets of an output stream, through
// one resampler (rate, channels and sample format), the drift correction and a FIFO of encoder frames.
#include "AVCodecHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "MediaInline.h"
#include "SwResampleHlpr.h"
#include "SysUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {
// The most input, silence included, one correction may hand on.
constexpr int64_t SilenceCapBytes = 131072;
} // namespace

// Decides how one input buffer corrects the output's drift. Delta is in encoder samples: positive
// asks for silence, negative for dropped input. Below 50 samples nothing happens. At the stream's
// start, or past DriftThreshold seconds, Delta is rescaled to decoder samples. For example, Delta
// -4800 at 44100 Hz in and 48000 Hz out gives -4410, so a 1024-sample buffer is dropped whole.
// Smaller drifts only nudge the resampler, and only when SyncMethod is above 1.
TAudioSyncStep AudioSyncStep(long double Delta, int DecoderRate, int EncoderRate, int InputSamples,
                             int FrameBytes, bool IsStart, int SyncMethod, float DriftThreshold) {
    TAudioSyncStep step;
    const long double magnitude = std::fabs(Delta);
    // The rate and frame-size checks also keep the divisions by EncoderRate and FrameBytes below
    // from dividing by zero.
    if (magnitude <= 50 || EncoderRate <= 0 || FrameBytes <= 0) return step;
    if (IsStart || magnitude > static_cast<long double>(DriftThreshold) * EncoderRate) {
        const long double scaled = std::trunc(Delta * DecoderRate / EncoderRate);
        const int64_t samples = SaturateToInt64(static_cast<double>(scaled));
        // A negative count means the output runs ahead, so input is removed. The drop never
        // exceeds the buffer's InputSamples.
        if (samples < 0) {
            step.Kind = TAudioSyncStep::Drop;
            step.Samples = samples < -static_cast<int64_t>(InputSamples) ? InputSamples : -samples;
            // A buffer dropped whole leaves the stream at its start.
            step.ClearIsStart = step.Samples < InputSamples;
        } else {
            step.Kind = TAudioSyncStep::Insert;
            // The cap counts the silence together with the buffer. For example, 4-byte frames give
            // 32768 samples; with 1024 input samples at most 31744 are inserted.
            const int64_t capSamples = SilenceCapBytes / FrameBytes;
            // Only a gap that fits entirely ends the start phase. A larger gap keeps IsStart, so
            // the following buffers insert the rest.
            if (samples <= capSamples - InputSamples) {
                step.Samples = samples;
                step.ClearIsStart = true;
            } else {
                // The rest of the gap is filled by the next buffers.
                step.Samples = capSamples - InputSamples > 0 ? capSamples - InputSamples : 0;
            }
        }
    } else if (SyncMethod > 1) {
        // The compensation is Delta truncated and clipped to plus or minus SyncMethod. For
        // example, Delta 7.9 with SyncMethod 4 gives 4.
        step.Kind = TAudioSyncStep::Compensate;
        step.Compensation =
            ClipInt(SaturateToInt32(static_cast<double>(std::trunc(Delta))), -SyncMethod, SyncMethod);
    }
    return step;
}

// The source is emptied, so its destructor has no layout left to release.
TChannelLayout::TChannelLayout(TChannelLayout&& From) noexcept : Layout(From.Layout) {
    From.Layout = {};
}

// The self-check keeps the layout from being uninitialized before it is copied onto itself.
TChannelLayout& TChannelLayout::operator=(TChannelLayout&& From) noexcept {
    if (this != &From) {
        lav::av_channel_layout_uninit(&Layout);
        Layout = From.Layout;
        From.Layout = {};
    }
    return *this;
}

TChannelLayout::~TChannelLayout() {
    lav::av_channel_layout_uninit(&Layout);
}

namespace {

// A layout the resampler can work with: an unspecified order takes the usual one for its channel count.
void UsableLayout(AVChannelLayout& Out, const AVChannelLayout& In) {
    // An unspecified order, or a failed copy, falls back to the default layout for the same
    // channel count. Both layouts then compare against the encoder's by content.
    if (In.order == AV_CHANNEL_ORDER_UNSPEC || lav::av_channel_layout_copy(&Out, &In) < 0)
        lav::av_channel_layout_default(&Out, In.nb_channels);
}

const char* SampleFmtName(int Fmt) {
    const char* n = lav::av_get_sample_fmt_name(static_cast<AVSampleFormat>(Fmt));
    // The fallback keeps the error messages printable for unknown formats.
    return n ? n : "none";
}

int PlaneCount(int Fmt, int Channels) {
    // A planar format has one pointer per channel; an interleaved one has a single pointer.
    return lav::av_sample_fmt_is_planar(static_cast<AVSampleFormat>(Fmt)) ? Channels : 1;
}

// Room for Samples samples in the encoder's format.
void EnsureConverted(TAudioOutState& A, int Samples, const AVCodecContext* Enc) {
    // The buffer only grows, so a smaller request reuses the existing block. The old block is
    // released before the new allocation.
    if (Samples <= A.ConvertedCapacity) return;
    A.ConvertedBlock.reset();
    A.ConvertedCapacity = 0;
    const int channels = Enc->ch_layout.nb_channels;
    A.Converted.assign(static_cast<size_t>(PlaneCount(Enc->sample_fmt, channels)), nullptr);
    if (lav::av_samples_alloc(A.Converted.data(), nullptr, channels, Samples, Enc->sample_fmt, 0) < 0)
        throw FFMpegException("av_malloc failed");
    // One block holds every plane; the first plane begins it.
    A.ConvertedBlock.reset(A.Converted[0]);
    A.ConvertedCapacity = Samples;
}

} // namespace

void TCustomFFmpeg::WriteAudioFifo(TOutputStream& Ost, uint8_t** Data, int Samples) {
    const AVCodecContext* enc = Ost.Encoder;
    // The FIFO is created on first use with room for 1024 samples. The write grows it as needed; a
    // short write throws.
    if (!Ost.Audio.Fifo)
        Ost.Audio.Fifo.reset(lav::av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
    if (!Ost.Audio.Fifo) throw FFMpegException("av_fifo_init fail");
    if (lav::av_audio_fifo_write(Ost.Audio.Fifo.get(), reinterpret_cast<void**>(Data), Samples) < Samples)
        throw FFMpegException("av_fifo_realloc2() failed");
}

// Returns how many of Samples still fit before the recording limit, with the limit expressed in
// encoder samples. For example, a limit of 48000, SyncOpts 47000, 512 queued and 1024 offered
// gives 488, and RecordingEnded is set. Later calls return 0.
int TCustomFFmpeg::SamplesBeforeRecordingEnd(TOutputStream& Ost, int Samples) {
    const int64_t limit = RecordingLimit(AVRational{1, Ost.Encoder->sample_rate});
    if (limit == INT64_MAX || Samples <= 0) return Samples;
    // The first of these samples goes out after all the encoder was given and the FIFO holds.
    const int64_t at = Ost.SyncOpts + (Ost.Audio.Fifo ? lav::av_audio_fifo_size(Ost.Audio.Fifo.get()) : 0);
    if (at + Samples < limit) return Samples;
    Ost.RecordingEnded = true;
    return static_cast<int>(std::clamp<int64_t>(limit - at, 0, Samples));
}

void TCustomFFmpeg::FlushResampler(TOutputStream& Ost) {
    TAudioOutState& a = Ost.Audio;
    // Null input makes the resampler drain what it holds. The loop ends when nothing comes out or
    // the recording limit is reached.
    while (!Ost.RecordingEnded) {
        const int cap = lav::swr_get_out_samples(Ost.Audio.Resampler.get(), 0);
        if (cap <= 0) return;
        EnsureConverted(a, cap, Ost.Encoder);
        const int n = SamplesBeforeRecordingEnd(
            Ost, lav::swr_convert(Ost.Audio.Resampler.get(), a.Converted.data(), cap, nullptr, 0));
        if (n <= 0) return;
        WriteAudioFifo(Ost, a.Converted.data(), n);
    }
}

void TCustomFFmpeg::ConfigureResampler(TOutputStream& Ost, const AVFrame* Frame) {
    TAudioOutState& a = Ost.Audio;
    AVCodecContext* enc = Ost.Encoder;
    TChannelLayout in;
    UsableLayout(in.Layout, Frame->ch_layout);
    // The resampler is rebuilt only when the frame's format, rate or normalized layout differs
    // from the one it was built for.
    if (Ost.Audio.Resampler && a.InFormat == Frame->format && a.InRate == Frame->sample_rate &&
        lav::av_channel_layout_compare(&a.InLayout.Layout, &in.Layout) == 0)
        return;
    // A decoder that changes its format mid-stream: what the old resampler holds goes out first.
    if (Ost.Audio.Resampler) {
        FlushResampler(Ost);
        Ost.Audio.Resampler.reset();
    }
    SwrContext* s = nullptr;
    // The resampler's filter grows with the rates' ratio: a damaged header's rate of a gigahertz makes
    // it take seconds and gigabytes. No real sound comes near the bound.
    const int maxRate = 2000000;
    const bool rateUsable = Frame->sample_rate == enc->sample_rate ||
                            (Frame->sample_rate <= maxRate && enc->sample_rate <= maxRate);
    // A failed allocation frees the context itself.
    int r = !rateUsable ? AVERROR(EINVAL)
                        : lav::swr_alloc_set_opts2(&s, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                                   &in.Layout, static_cast<AVSampleFormat>(Frame->format),
                                                   Frame->sample_rate, 0, nullptr);
    // Ownership is taken even when allocation failed, so every exit releases the context.
    ResamplerPtr resampler(s);
    if (r >= 0) r = lav::swr_init(resampler.get());
    // A rate or channel mismatch is reported as a resampling failure; any other failure is
    // reported as a sample-format failure.
    if (r < 0) {
        if (Frame->sample_rate != enc->sample_rate ||
            Frame->ch_layout.nb_channels != enc->ch_layout.nb_channels)
            throw FFMpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                         Frame->ch_layout.nb_channels, Frame->sample_rate,
                                         enc->ch_layout.nb_channels, enc->sample_rate));
        throw FFMpegException(Format("Cannot convert %s sample format to %s sample format",
                                     SampleFmtName(Frame->format), SampleFmtName(enc->sample_fmt)));
    }
    // The input description is recorded only after a successful init. After a failure the old
    // resampler is already gone, so the next frame tries again.
    Ost.Audio.Resampler = std::move(resampler);
    a.InFormat = Frame->format;
    a.InRate = Frame->sample_rate;
    a.InLayout = std::move(in);
}

void TCustomFFmpeg::SendAudioFrame(AVFormatContext* Output, TOutputStream& Ost, int Samples) {
    AVCodecContext* enc = Ost.Encoder;
    TAudioOutState& a = Ost.Audio;
    if (!a.Frame) a.Frame.reset(lav::av_frame_alloc());
    AVFrame* f = a.Frame.get();
    if (!f) throw FFMpegException("av_malloc failed");
    // Each frame gets a fresh buffer, because the previous one was unreferenced after sending.
    lav::av_frame_unref(f);
    f->nb_samples = Samples;
    f->format = enc->sample_fmt;
    f->sample_rate = enc->sample_rate;
    if (lav::av_channel_layout_copy(&f->ch_layout, &enc->ch_layout) < 0 || lav::av_frame_get_buffer(f, 0) < 0)
        throw FFMpegException("av_malloc failed");
    lav::av_audio_fifo_read(Ost.Audio.Fifo.get(), reinterpret_cast<void**>(f->extended_data), Samples);
    // The pts is the running output sample count, so consecutive frames have contiguous
    // timestamps.
    f->pts = Ost.SyncOpts;
    Ost.SyncOpts += Samples;
    const int r = lav::avcodec_send_frame(enc, f);
    lav::av_frame_unref(f);
    if (r < 0) throw FFMpegException("Audio encoding failed");
    // Packets are collected after each frame, so the encoder never holds more than one pending
    // input.
    ReceiveEncodedPackets(Output, Ost);
}

void TCustomFFmpeg::EncodeAudioFifo(AVFormatContext* Output, TOutputStream& Ost, bool Last) {
    if (!Ost.Audio.Fifo) return;
    const int frameSize = Ost.Encoder->frame_size;
    // Only whole encoder frames are sent during the stream. A remainder stays queued until Last.
    if (frameSize > 1) {
        while (lav::av_audio_fifo_size(Ost.Audio.Fifo.get()) >= frameSize)
            SendAudioFrame(Output, Ost, frameSize);
        // Every encoder takes a short last frame (the library pads it where the encoder needs it).
        if (Last && lav::av_audio_fifo_size(Ost.Audio.Fifo.get()) > 0)
            SendAudioFrame(Output, Ost, lav::av_audio_fifo_size(Ost.Audio.Fifo.get()));
    } else if (const int n = lav::av_audio_fifo_size(Ost.Audio.Fifo.get()); n > 0) {
        // An encoder without a frame size takes what there is.
        SendAudioFrame(Output, Ost, n);
    }
}

void TCustomFFmpeg::DoAudioOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist,
                               AVFrame* Frame) {
    AVCodecContext* enc = Ost.Encoder;
    TAudioOutState& a = Ost.Audio;
    const int inFormat = Frame->format, inRate = Frame->sample_rate,
              inChannels = Frame->ch_layout.nb_channels;
    const int sampleBytes = lav::av_get_bytes_per_sample(static_cast<AVSampleFormat>(inFormat));
    const int encRate = enc->sample_rate;
    // Empty frames, and anything after the recording limit, are ignored before the format checks.
    if (Frame->nb_samples <= 0 || Ost.RecordingEnded) return;
    if (inRate <= 0 || inChannels <= 0 || sampleBytes <= 0 || encRate <= 0 ||
        enc->ch_layout.nb_channels <= 0) {
        SkipOrRaise(Format("Input stream #%d.%d: audio without a sample rate, channel count or sample format",
                           Ist.FileIndex, Ist.Index));
        return;
    }
    // A channel-count mismatch sets AudioResample, which stays on for the rest of the stream.
    if (enc->ch_layout.nb_channels != inChannels) Ost.AudioResample = 1;
    // Once a resampler exists it stays in the path, so the samples it holds keep their order.
    bool convert =
        Ost.AudioResample || Ost.Audio.Resampler || inFormat != enc->sample_fmt || inRate != encRate;
    if (!convert) {
        TChannelLayout in;
        UsableLayout(in.Layout, Frame->ch_layout);
        convert = lav::av_channel_layout_compare(&in.Layout, &enc->ch_layout) != 0;
    }
    if (convert) ConfigureResampler(Ost, Frame);

    const bool planar = lav::av_sample_fmt_is_planar(static_cast<AVSampleFormat>(inFormat));
    const int planes = planar ? inChannels : 1;
    // For example, interleaved 16-bit stereo uses one plane with a 4-byte step, while planar float
    // uses one plane per channel with a 4-byte step.
    const int step = planar ? sampleBytes : sampleBytes * inChannels; // bytes of one sample in a plane
    a.Input.assign(Frame->extended_data, Frame->extended_data + planes);
    int samples = Frame->nb_samples;

    // Samples converted from earlier input that the encoder has not taken yet: the FIFO's, and those
    // the resampler still holds (in the encoder's rate).
    const int64_t heldSamples =
        (Ost.Audio.Fifo ? lav::av_audio_fifo_size(Ost.Audio.Fifo.get()) : 0) +
        (Ost.Audio.Resampler ? lav::swr_get_delay(Ost.Audio.Resampler.get(), encRate) : 0);
    if (AudioSyncMethod) {
        // The delta is the clock's position in encoder samples minus what has been produced or
        // queued. For example, 2.0 s at 48000 Hz is 96000; minus SyncOpts 94000 and 1000 held
        // leaves 1000 samples behind.
        const long double delta = static_cast<long double>(GetSyncTime(Ost, StartTime)) * encRate -
                                  static_cast<long double>(Ost.SyncOpts) - heldSamples;
        const TAudioSyncStep sync = AudioSyncStep(delta, inRate, encRate, samples, sampleBytes * inChannels,
                                                  Ist.IsStart != 0, AudioSyncMethod, AudioDriftThreshold);
        switch (sync.Kind) {
        case TAudioSyncStep::Drop:
            // Dropping advances every plane pointer past the discarded samples; the frame's data
            // is not modified.
            for (uint8_t*& p : a.Input) p += static_cast<ptrdiff_t>(sync.Samples) * step;
            samples -= static_cast<int>(sync.Samples);
            if (Verbose > 2)
                LogF(1, "discarding %d audio samples", SaturateToInt32(static_cast<double>(-delta)));
            // A buffer dropped entirely produces no output.
            if (samples == 0) return;
            break;
        // Each plane is copied into the scratch buffer behind room for the silence. The silence is
        // written into that gap, so the frame itself stays untouched.
        case TAudioSyncStep::Insert: {
            const size_t silence = static_cast<size_t>(sync.Samples) * static_cast<size_t>(step);
            const size_t planeBytes = silence + static_cast<size_t>(samples) * static_cast<size_t>(step);
            const size_t need = planeBytes * static_cast<size_t>(planes);
            TLibBuffer& buffer = FState->Scratch.SilenceBuffer;
            if (!buffer.Grow(need)) throw FFMpegException("av_malloc failed");
            for (size_t p = 0; p < a.Input.size(); ++p) {
                uint8_t* dst = buffer.Data.get() + p * planeBytes;
                std::memcpy(dst + silence, a.Input[p], planeBytes - silence);
                a.Input[p] = dst;
            }
            lav::av_samples_set_silence(a.Input.data(), 0, static_cast<int>(sync.Samples), inChannels,
                                        static_cast<AVSampleFormat>(inFormat));
            samples += static_cast<int>(sync.Samples);
            if (Verbose > 2)
                LogF(1, "adding %d audio samples of silence", SaturateToInt32(static_cast<double>(delta)));
            break;
        }
        case TAudioSyncStep::Compensate:
            if (Verbose > 2)
                LogF(1, "compensating audio timestamp drift:%.2f compensation:%d in:%d",
                     static_cast<double>(delta), sync.Compensation, encRate);
            // Without a resampler there is nothing to stretch, so the drift is only logged.
            if (Ost.Audio.Resampler)
                lav::swr_set_compensation(Ost.Audio.Resampler.get(), sync.Compensation, encRate);
            break;
        case TAudioSyncStep::None:
            break;
        }
        if (sync.ClearIsStart) Ist.IsStart = 0;
    } else {
        // Without drift correction the sample counter follows the clock directly. The samples
        // already held are subtracted so they are not counted twice.
        Ost.SyncOpts = Round64(GetSyncTime(Ost, StartTime) * encRate) - heldSamples;
    }

    uint8_t** work = a.Input.data();
    if (Ost.Audio.Resampler) {
        // The capacity covers the new input plus anything the resampler still holds.
        const int cap = lav::swr_get_out_samples(Ost.Audio.Resampler.get(), samples);
        int n = -1;
        if (cap >= 0) {
            EnsureConverted(a, cap, enc);
            n = lav::swr_convert(Ost.Audio.Resampler.get(), a.Converted.data(), cap,
                                 const_cast<const uint8_t**>(work), samples);
        }
        if (n < 0) {
            SkipOrRaise("av_audio_convert() failed");
            return;
        }
        work = a.Converted.data();
        samples = n;
    }
    // The limit is applied in encoder samples, after conversion.
    samples = SamplesBeforeRecordingEnd(Ost, samples);
    if (samples > 0) WriteAudioFifo(Ost, work, samples);
    EncodeAudioFifo(Output, Ost, false);
}

void TCustomFFmpeg::FlushAudioOutput(AVFormatContext* Output, TOutputStream& Ost) {
    // Order matters: the resampler's tail goes into the FIFO, the FIFO is emptied with a short
    // last frame, and only then does a null frame start the encoder's drain. AVERROR_EOF means
    // draining had already begun.
    if (Ost.Audio.Resampler) FlushResampler(Ost);
    EncodeAudioFifo(Output, Ost, true);
    const int r = lav::avcodec_send_frame(Ost.Encoder, nullptr);
    if (r < 0 && r != AVERROR_EOF) throw FFMpegException("Audio encoding failed");
    ReceiveEncodedPackets(Output, Ost);
}
