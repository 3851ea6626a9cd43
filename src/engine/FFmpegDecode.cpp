// One packet of an input stream: decode or copy it, and hand what comes out to the output streams.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "MediaInline.h"
#include "MyUtilHlpr.h"
#include "SysUtils.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {
// Every time kept by the run is in microseconds; stream, packet and frame times are rescaled to
// this base before they are compared or added.
constexpr AVRational MicrosecondBase{1, 1000000};
// Size of the one scratch buffer each subtitle is encoded into; the encoder's output for one
// subtitle must fit in it.
constexpr int SubtitleBufferSize = 65536;

// Clamps in 64 bits before narrowing, so a scaled sample saturates instead of wrapping: an S16
// sample 30000 at Volume 512 gives (30000*512+128)>>8 = 60000, stored as 32767.
template <typename T> T ClampTo(int64_t V, int64_t Lo, int64_t Hi) {
    return static_cast<T>(V < Lo ? Lo : (V > Hi ? Hi : V));
}

// Duration of one frame of a stream that is not decoded, in microseconds; 0 when unknown.
int64_t VideoFrameDuration(const AVStream* St, const AVPacket* Pkt) {
    // A packet duration wins over the stream's rate; 1001 ticks of 1/30000 rescale to 33367
    // microseconds.
    if (Pkt && Pkt->duration > 0) return lav::av_rescale_q(Pkt->duration, St->time_base, MicrosecondBase);
    // The average rate is used only when both its parts are positive, else the base rate
    // r_frame_rate.
    AVRational rate =
        St->avg_frame_rate.num > 0 && St->avg_frame_rate.den > 0 ? St->avg_frame_rate : St->r_frame_rate;
    // One frame is 1000000*den/num microseconds: 25/1 gives 40000, 30000/1001 gives 33367.
    if (rate.num > 0 && rate.den > 0) return lav::av_rescale(1000000, rate.den, rate.num);
    return 0;
}
} // namespace

// Scales a frame's samples in place by Volume/256, so 256 leaves them as they are and returns at
// once. Integer formats round (+128 before >>8) and clamp to their range; float and double samples
// are multiplied with no clamp.
void ApplyVolume(AVFrame* Frame, int Volume) {
    if (!Frame || Volume == 256) return;
    const auto fmt = static_cast<AVSampleFormat>(Frame->format);
    // A planar frame has one plane per channel of nb_samples values; a packed one has a single
    // plane with the channels interleaved, so stereo packed 1024 samples is one plane of 2048
    // values.
    const bool planar = lav::av_sample_fmt_is_planar(fmt);
    const int channels = Frame->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    const int64_t count = static_cast<int64_t>(Frame->nb_samples) * (planar ? 1 : channels);
    for (int p = 0; p < planes; ++p) {
        // Past eight channels the planes are only in extended_data.
        uint8_t* data = Frame->extended_data ? Frame->extended_data[p]
                                             : (p < AV_NUM_DATA_POINTERS ? Frame->data[p] : nullptr);
        if (!data) continue;
        for (int64_t i = 0; i < count; ++i) {
            switch (fmt) {
            case AV_SAMPLE_FMT_U8:
            case AV_SAMPLE_FMT_U8P: {
                // Unsigned 8-bit sound is centred on 128: 200 at Volume 128 gives s = 72,
                // (72*128+128)>>8 = 36, stored as 164.
                int64_t s = data[i] - 128;
                data[i] = ClampTo<uint8_t>(((s * Volume + 128) >> 8) + 128, 0, 255);
                break;
            }
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P: {
                auto* d = reinterpret_cast<int16_t*>(data);
                d[i] = ClampTo<int16_t>((static_cast<int64_t>(d[i]) * Volume + 128) >> 8, -32768, 32767);
                break;
            }
            case AV_SAMPLE_FMT_S32:
            case AV_SAMPLE_FMT_S32P: {
                auto* d = reinterpret_cast<int32_t*>(data);
                d[i] =
                    ClampTo<int32_t>((static_cast<int64_t>(d[i]) * Volume + 128) >> 8, INT32_MIN, INT32_MAX);
                break;
            }
            case AV_SAMPLE_FMT_S64:
            case AV_SAMPLE_FMT_S64P: {
                auto* d = reinterpret_cast<int64_t*>(data);
                // A 64-bit sample times Volume can pass the 64-bit range, so the product is formed
                // in 128 bits and clamped afterwards.
                __int128 v = (static_cast<__int128>(d[i]) * Volume + 128) >> 8;
                d[i] = v > INT64_MAX ? INT64_MAX : (v < INT64_MIN ? INT64_MIN : static_cast<int64_t>(v));
                break;
            }
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP:
                reinterpret_cast<float*>(data)[i] *= static_cast<float>(Volume) / 256.0f;
                break;
            case AV_SAMPLE_FMT_DBL:
            case AV_SAMPLE_FMT_DBLP:
                reinterpret_cast<double*>(data)[i] *= Volume / 256.0;
                break;
            // Any other sample format leaves the frame unscaled: the return comes before the first
            // sample is written.
            default:
                return;
            }
        }
    }
}

// Seconds from StartTime to the current time of the stream's SyncInput, from microsecond values:
// Pts 3500000 with StartTime 1000000 gives 2.5.
double GetSyncTime(const TOutputStream& Ost, int64_t StartTime) {
    // In doubles: a far start time and a far input time may not have a 64-bit difference.
    return (static_cast<double>(Ost.SyncInput->Pts) - static_cast<double>(StartTime)) / 1000000.0;
}

// Paces reading to real time when RateEmu is set: frame N is due N*den/num seconds after
// Ist.Start, and the call waits only when more than 50 ms ahead. At 25/1, frame 100 is due at
// 4000000 microseconds; with 3900000 gone it is 100000 ahead, and ahead/1000 passes 100 to Sleep.
// The frame count goes up even when the rate is unknown.
void TCustomFFmpeg::EmulateRate(TInputStream& Ist) {
    if (!Ist.RateEmu) return;
    AVRational rate = Ist.Stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        int64_t target = lav::av_rescale(static_cast<int64_t>(Ist.Frame) * rate.den, 1000000, rate.num);
        int64_t ahead = target - (lav::av_gettime() - Ist.Start);
        if (ahead > 50000) Sleep(static_cast<unsigned>(ahead / 1000));
    }
    Ist.Frame++;
}

// Moves NextPts on by one packet's span for a stream that is not decoded, so its clock still runs.
// Audio uses frame_size/sample_rate, else the packet duration; 1152 samples at 44100 Hz add 26122
// microseconds. Multiplying by 1000000 first keeps the quotient from truncating to 0. A video span
// of 0 leaves NextPts unchanged, and other media types are not advanced.
void TCustomFFmpeg::AdvanceWithoutDecoding(TInputStream& Ist, AVPacket* Pkt) {
    const AVCodecParameters* par = Ist.Stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (par->frame_size > 0 && par->sample_rate > 0)
            Ist.NextPts =
                AddTimes(Ist.NextPts, static_cast<int64_t>(1000000) * par->frame_size / par->sample_rate);
        else if (Pkt && Pkt->duration > 0)
            Ist.NextPts =
                AddTimes(Ist.NextPts, RescaleTime(Pkt->duration, Ist.Stream->time_base, MicrosecondBase));
    } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        Ist.NextPts = AddTimes(Ist.NextPts, VideoFrameDuration(Ist.Stream, Pkt));
    }
}

int64_t TCustomFFmpeg::FirstPacketTime(const TInputStream& Ist, const AVPacket* Pkt) const {
    if (!Pkt || Pkt->dts != AV_NOPTS_VALUE || Pkt->pts == AV_NOPTS_VALUE) return Ist.Pts;
    // A stream whose first packets carry no decoding time (Matroska with B-frames) is decoded that
    // many frames before its first picture is shown.
    const AVCodecParameters* par = Ist.Stream->codecpar;
    int64_t ahead = 0;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->video_delay > 0)
        ahead = SaturateToInt64(static_cast<double>(VideoFrameDuration(Ist.Stream, Pkt)) * par->video_delay);
    return SubtractTimes(RescaleTime(Pkt->pts, Ist.Stream->time_base, MicrosecondBase), ahead);
}

// Handles one packet of input stream IstIndex, or end of input when Pkt is null; it then also
// drains the decoder, flushes the filters and drains the encoders. Returns -1 when decoding fails
// or the stream type has no handler, 0 otherwise.
int TCustomFFmpeg::OutputPacket(TInputStream& Ist, int IstIndex, AVPacket* Pkt) {
    // AV_NOPTS_VALUE in NextPts marks that no packet of this stream has been seen yet.
    if (Ist.NextPts == AV_NOPTS_VALUE) Ist.NextPts = FirstPacketTime(Ist, Pkt);
    // A packet's own decoding time resets both clocks and overrides any value predicted from
    // earlier packets.
    if (Pkt && Pkt->dts != AV_NOPTS_VALUE)
        Ist.Pts = Ist.NextPts = RescaleTime(Pkt->dts, Ist.Stream->time_base, MicrosecondBase);
    // What a copy is stamped with when the packet has no decoding time of its own.
    const int64_t packetPts = Ist.NextPts;
    const int type = Ist.Stream->codecpar->codec_type;

    // Pictures or sound that no encoder takes any more are not decoded either.
    if (!Ist.DecodingNeeded ||
        ((type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) && !FeedsEncoder(IstIndex))) {
        // Pts takes this packet's time before NextPts moves on past it.
        Ist.Pts = Ist.NextPts;
        AdvanceWithoutDecoding(Ist, Pkt);
        EmulateRate(Ist);
    } else if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) {
        // The decoded frame is allocated once in scratch state and reused for every packet.
        FramePtr& decoded = FState->Scratch.DecodedFrame;
        if (!decoded) decoded.reset(lav::av_frame_alloc());
        AVFrame* frame = decoded.get();
        if (!frame) return -1;
        // A null packet starts the decoder's draining; EAGAIN and EOF are not failures, because
        // the loop below takes out what the decoder holds.
        int r = lav::avcodec_send_packet(Ist.Decoder, Pkt);
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) return -1;
        // Frames are taken until the decoder needs more input or is drained; passes counts frames
        // that came from one packet.
        for (int passes = 0;; ++passes) {
            r = lav::avcodec_receive_frame(Ist.Decoder, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) return -1;
            AVFrame* picture = frame;
            // Where the stream's packets have brought it.
            const int64_t packetTime = Ist.NextPts;
            Ist.Pts = packetTime;
            if (passes > 0 && Verbose > 0 && Pkt)
                LogF(0, "Multiple frames in a packet from stream %d", Pkt->stream_index);
            if (type == AVMEDIA_TYPE_AUDIO) {
                // NextPts moves on by the frame's samples: 1024 samples at 48000 Hz add 21333
                // microseconds. A sample rate of 0 adds nothing.
                if (frame->sample_rate > 0)
                    Ist.NextPts = AddTimes(Ist.NextPts, static_cast<int64_t>(frame->nb_samples) * 1000000 /
                                                            frame->sample_rate);
                // Volume is applied in place before serving, so every audio output of this input
                // gets the same scaled samples.
                ApplyVolume(frame, AudioVolume);
            } else {
                // A decoder with frame threads hands a picture back packets after the one that carried
                // it, so the picture is timed by its own frame while it is served, not by the packet just
                // fed; one without a time of its own follows the picture before it.
                if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                    Ist.Pts =
                        RescaleTime(frame->best_effort_timestamp, Ist.Stream->time_base, MicrosecondBase);
                else if (Ist.NextPicturePts != AV_NOPTS_VALUE)
                    Ist.Pts = Ist.NextPicturePts;
                Ist.Quality = static_cast<float>(frame->quality);
                // The span comes from the frame's packet duration, else from the decoder's rate
                // counted in half frames, else from the stream's rate. At 30000/1001 with
                // repeat_pict 1 it is 1000000*3*1001/(2*30000) = 50050 microseconds.
                int64_t duration = 0;
                if (frame->pkt_duration > 0)
                    duration = RescaleTime(frame->pkt_duration, Ist.Stream->time_base, MicrosecondBase);
                else if (Ist.Decoder->framerate.num > 0 && Ist.Decoder->framerate.den > 0)
                    duration = lav::av_rescale(1000000LL * (2 + frame->repeat_pict),
                                               Ist.Decoder->framerate.den, 2LL * Ist.Decoder->framerate.num);
                else
                    duration = VideoFrameDuration(Ist.Stream, nullptr);
                // NextPts is the packet clock; NextPicturePts is where a next picture without a
                // time of its own is placed.
                Ist.NextPts = AddTimes(Ist.NextPts, duration);
                Ist.NextPicturePts = AddTimes(Ist.Pts, duration);
                // Hooks, filters and the encoder all take the picture as it is to be shown.
                if (Ist.Rotation) picture = TurnUpright(Ist, frame);
                if (picture) FState->Hook.Process(*this, picture, Ist.Pts);
            }
            EmulateRate(Ist);
            // Frames before StartTime are decoded but not served; a StartTime of 0 skips none.
            if (picture && (StartTime == 0 || Ist.Pts >= StartTime))
                ServeDecodedFrame(Ist, IstIndex, picture);
            // A turned picture is a separate frame and is released here; the decoded frame is
            // always reset, ready for the next receive.
            if (picture && picture != frame) lav::av_frame_unref(picture);
            lav::av_frame_unref(frame);
            // The packets' clock finds time jumps and paces the reading.
            Ist.Pts = packetTime;
        }
    } else if (type == AVMEDIA_TYPE_SUBTITLE) {
        // At the end of input there is no subtitle to decode.
        if (Pkt) {
            // Zeroed, so every field the decoder leaves alone has a defined value.
            AVSubtitle sub{};
            int got = 0;
            if (lav::avcodec_decode_subtitle2(Ist.Decoder, &sub, &got, Pkt) < 0) return -1;
            if (got) {
                // Frees the decoded subtitle on every way out of this block, including an
                // exception thrown while it is output.
                struct SubtitleGuard {
                    AVSubtitle* S;
                    ~SubtitleGuard() { lav::avsubtitle_free(S); }
                } guard{&sub};
                if (StartTime == 0 || Ist.Pts >= StartTime)
                    for (auto& ost : FState->Run.OutputStreams)
                        if (ost->SourceIndex == IstIndex && ost->EncodingNeeded && !AtFrameLimit(*ost)) {
                            NoteFed(*ost);
                            // The packet's pts is passed in the input stream's time base, where
                            // DoSubtitleOut rescales it.
                            DoSubtitleOut(JobOutput(ost->FileIndex).Context.get(), *ost, Ist, &sub, Pkt->pts);
                        }
            }
        }
    } else {
        // Streams that are not audio, video or subtitle count as a failed packet.
        return -1;
    }

    // A copy carries the packet itself, whether or not the stream is also decoded.
    if (Pkt && (StartTime == 0 || packetPts >= StartTime))
        for (auto& ost : FState->Run.OutputStreams)
            if (ost->SourceIndex == IstIndex && !ost->EncodingNeeded) CopyPacket(*ost, Ist, Pkt, packetPts);

    // Filters are flushed before the encoders drain, so pictures still held in the graphs reach
    // the encoders first.
    if (!Pkt) {
        FlushFilters(Ist, IstIndex);
        DrainEncoders(IstIndex);
    }
    return 0;
}

// Records once, in seconds from StartTime, when the output first received data; later calls keep
// the first value.
void TCustomFFmpeg::NoteFed(TOutputStream& Ost) const {
    if (Ost.Fed) return;
    Ost.Fed = true;
    Ost.FedAt = GetSyncTime(Ost, StartTime);
}

// Gives one decoded frame to each output of this input that encodes and is under its frame limit.
// Video goes through the filter graph when one is ready, else straight to the encoder; an encoder
// that is neither audio nor video throws.
void TCustomFFmpeg::ServeDecodedFrame(TInputStream& Ist, int IstIndex, AVFrame* Frame) {
    // A graph gives the stream the times of its own pictures; each graph takes the decoded one's.
    const int64_t decodedPts = Ist.Pts;
    for (auto& ost : FState->Run.OutputStreams) {
        if (ost->SourceIndex != IstIndex || !ost->EncodingNeeded || AtFrameLimit(*ost)) continue;
        NoteFed(*ost);
        AVFormatContext* oc = JobOutput(ost->FileIndex).Context.get();
        switch (ost->Encoder->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            DoAudioOut(oc, *ost, Ist, Frame);
            break;
        case AVMEDIA_TYPE_VIDEO: {
            if (ost->FilterGraph.Ready()) {
                FilterVideoOut(oc, *ost, Ist, Frame, decodedPts);
                break;
            }
            int frameSize = 0;
            DoVideoOut(oc, *ost, Ist, Frame, frameSize);
            // Statistics are written only when a stats file is named and the encoder reported a
            // size.
            if (VStatsFileName && frameSize) DoVideoStats(*ost, frameSize);
            break;
        }
        default:
            throw FFMpegException("invalid codec_type");
        }
    }
}

// Writes one input packet unchanged, with its times moved to the output stream's time base.
void TCustomFFmpeg::CopyPacket(TOutputStream& Ost, TInputStream& Ist, AVPacket* Pkt, int64_t PacketPts) {
    const bool key = Pkt->flags & AV_PKT_FLAG_KEY;
    // A copy begins at the first key frame and ends at its frame limit.
    if ((Ost.FrameNumber == 0 && !key) || AtFrameLimit(Ost)) return;
    NoteFed(Ost);
    Ost.CodedKeyFrame = key;
    const int type = Ost.Encoder->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO)
        AudioSize += Pkt->size;
    else if (type == AVMEDIA_TYPE_VIDEO) {
        VideoSize += Pkt->size;
        // SyncOpts counts the video frames copied so far.
        Ost.SyncOpts++;
    }
    // The scratch packet is reused between calls; the guard unrefs it after the write, so it holds
    // no data between packets.
    PacketPtr& copy = FState->Scratch.CopyPacket;
    if (!copy) copy.reset(lav::av_packet_alloc());
    AVPacket* opkt = copy.get();
    if (!opkt || lav::av_packet_ref(opkt, Pkt) < 0) throw FFMpegException("av_mallocz fail");
    const AVRational itb = Ist.Stream->time_base, otb = Ost.Stream->time_base;
    opkt->stream_index = Ost.Index;
    // The output begins at its start time, as encoded streams do.
    const int64_t start = StartTime == 0 ? 0 : RescaleTime(StartTime, MicrosecondBase, otb);
    opkt->pts = Pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                           : SubtractTimes(lav::av_rescale_q(Pkt->pts, itb, otb), start);
    // Without its own dts the packet is stamped with PacketPts, the input clock in microseconds.
    opkt->dts = SubtractTimes(Pkt->dts == AV_NOPTS_VALUE ? lav::av_rescale_q(PacketPts, MicrosecondBase, otb)
                                                         : lav::av_rescale_q(Pkt->dts, itb, otb),
                              start);
    // A duration is a span, so only its base changes, with no start offset.
    opkt->duration = lav::av_rescale_q(Pkt->duration, itb, otb);
    opkt->time_base = otb;
    TUnrefGuard guard(opkt);
    WriteFrame(JobOutput(Ost.FileIndex).Context.get(), opkt, Ost);
    Ost.FrameNumber++;
}

// Encodes one decoded subtitle and writes it: one packet, or two for DVB, where the second has no
// rectangles and clears the screen at the end time. A missing pts throws when ExitOnError is set,
// else the subtitle is skipped.
void TCustomFFmpeg::DoSubtitleOut(AVFormatContext* Output, TOutputStream& Ost, TInputStream& Ist,
                                  const AVSubtitle* Sub, int64_t Pts) {
    if (Pts == AV_NOPTS_VALUE) {
        if (ExitOnError) throw FFMpegException("Subtitle packets must have a pts");
        Log(0, "Subtitle packets must have a pts");
        return;
    }
    // Allocated once and kept in scratch state for every later subtitle.
    LibMemoryPtr<uint8_t>& buffer = FState->Scratch.SubtitleBuffer;
    if (!buffer) buffer.reset(static_cast<uint8_t*>(lav::av_malloc(SubtitleBufferSize)));
    if (!buffer) throw FFMpegException("av_mallocz fail");
    const bool dvb = Ost.Encoder->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // The encoders take a subtitle that starts at once: its start goes into the time stamp. Other
    // outputs of the same subtitle need its own times, so this output changes only its copy, which
    // shares the rectangles and never frees them.
    AVSubtitle sub = *Sub;
    // The output begins at its start time.
    const int64_t startUs = SubtractTimes(AddTimes(RescaleTime(Pts, Ist.Stream->time_base, MicrosecondBase),
                                                   static_cast<int64_t>(sub.start_display_time) * 1000),
                                          StartTime);
    // The end is shifted with the start so the shown length stays: 500 to 3500 becomes 0 to 3000.
    sub.end_display_time -= sub.start_display_time;
    sub.start_display_time = 0;
    const AVRational otb = Ost.Stream->time_base;
    for (int i = 0; i < (dvb ? 2 : 1); ++i) {
        // The second DVB packet clears the screen.
        if (dvb && i == 1) sub.num_rects = 0;
        int size = lav::avcodec_encode_subtitle(Ost.Encoder, buffer.get(), SubtitleBufferSize, &sub);
        if (size < 0) {
            if (ExitOnError) throw FFMpegException("Subtitle encoding failed");
            Log(0, "Subtitle encoding failed");
            return;
        }
        PacketPtr pkt(lav::av_packet_alloc());
        if (!pkt || lav::av_new_packet(pkt.get(), size) < 0) throw FFMpegException("av_mallocz fail");
        std::memcpy(pkt->data, buffer.get(), static_cast<size_t>(size));
        pkt->stream_index = Ost.Index;
        // The DVB clearing packet falls at start plus the shown length: 8.5 s + 3 s gives 11.5 s.
        const int64_t us =
            AddTimes(startUs, dvb && i == 1 ? static_cast<int64_t>(sub.end_display_time) * 1000 : 0);
        pkt->pts = pkt->dts = RescaleTime(us, MicrosecondBase, otb);
        // DVB packets get no duration, since the second packet ends the display.
        if (!dvb) pkt->duration = lav::av_rescale_q(sub.end_display_time, AVRational{1, 1000}, otb);
        pkt->flags |= AV_PKT_FLAG_KEY;
        pkt->time_base = otb;
        WriteFrame(Output, pkt.get(), Ost);
    }
}

// Only outputs of this input that encode have anything to drain.
void TCustomFFmpeg::DrainEncoders(int IstIndex) {
    for (auto& ost : FState->Run.OutputStreams)
        if (ost->SourceIndex == IstIndex && ost->EncodingNeeded) DrainEncoder(*ost);
}

void TCustomFFmpeg::DrainEncoder(TOutputStream& Ost) {
    AVCodecContext* enc = Ost.Encoder;
    // An encoder that was never opened holds nothing.
    if (!Ost.EncoderOpen.IsOpen()) return;
    AVFormatContext* oc = JobOutput(Ost.FileIndex).Context.get();
    // Subtitle encoders keep nothing back.
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO)
        FlushAudioOutput(oc, Ost);
    else if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
        FlushVideoOutput(oc, Ost);
}

// Keeps output decoding times rising: the lowest allowed dts is the last one plus 1, or the last
// itself for AVFMT_TS_NONSTRICT formats, and has no bound before the first packet. With last 100
// (strict), dts 99 and pts 120 become 101 and 120, while dts 130 and pts 110 both become max(110,
// 101) = 110.
void TCustomFFmpeg::MendMuxTimes(const AVFormatContext* Output, AVPacket* Pkt, TOutputStream& Ost) {
    // DVD and broadcast recordings repeat a stamp or start again from an earlier time; the muxers
    // refuse such a packet and with it the whole job.
    const int flags = Output->oformat->flags;
    // Formats without time stamps are passed as they are, and MuxedDts stays untouched.
    if (flags & AVFMT_NOTIMESTAMPS) return;
    const bool hasLast = Ost.MuxedDts != AV_NOPTS_VALUE;
    const int64_t lowest = hasLast ? AddTimes(Ost.MuxedDts, (flags & AVFMT_TS_NONSTRICT) ? 0 : 1) : INT64_MIN;
    const char* file = Output->url ? Output->url : "";
    if (Pkt->dts != AV_NOPTS_VALUE && Pkt->pts != AV_NOPTS_VALUE && Pkt->dts > Pkt->pts) {
        const int64_t mended = std::max(Pkt->pts, lowest);
        LogF(1, "%s: Invalid DTS %lld above PTS %lld in output stream #%d.%d; both changed to %lld", file,
             static_cast<long long>(Pkt->dts), static_cast<long long>(Pkt->pts), Ost.FileIndex, Ost.Index,
             static_cast<long long>(mended));
        Pkt->dts = Pkt->pts = mended;
    }
    if (Pkt->dts != AV_NOPTS_VALUE && hasLast && Pkt->dts < lowest) {
        LogF(1, "%s: Non-monotonic DTS in output stream #%d.%d: previous %lld, current %lld; changed to %lld",
             file, Ost.FileIndex, Ost.Index, static_cast<long long>(Ost.MuxedDts),
             static_cast<long long>(Pkt->dts), static_cast<long long>(lowest));
        Pkt->dts = lowest;
        if (Pkt->pts != AV_NOPTS_VALUE && Pkt->pts < Pkt->dts) Pkt->pts = Pkt->dts;
    }
    // The mended dts becomes the bound for the stream's next packet.
    if (Pkt->dts != AV_NOPTS_VALUE) Ost.MuxedDts = Pkt->dts;
}

void TCustomFFmpeg::MuxPacket(AVFormatContext* Output, AVPacket* Pkt, TOutputStream& Ost) {
    MendMuxTimes(Output, Pkt, Ost);
    // The muxer takes the packet over: what the loop needs of it is read first.
    if (Pkt->duration >= 0) {
        int64_t at = Pkt->pts != AV_NOPTS_VALUE ? Pkt->pts : Pkt->dts;
        if (at != AV_NOPTS_VALUE) Ost.MuxedEnd = std::max(Ost.MuxedEnd, AddTimes(at, Pkt->duration));
    }
    int r = lav::av_interleaved_write_frame(Output, Pkt);
    // A failed write throws, so the counters count only packets that were written.
    if (r < 0) throw FFMpegException("av_interleaved_write_frame(): " + LibraryErrorText(r));
    JobOutput(Ost.FileIndex).PacketCount++;
    Ost.MuxedPackets++;
}

// Writes a packet through the stream's bitstream filters, if it has any. Times go into the first
// filter's input base and come back from the last filter's output base to the stream's base.
void TCustomFFmpeg::WriteFrame(AVFormatContext* Output, AVPacket* Pkt, TOutputStream& Ost) {
    if (Ost.BitstreamFilters.empty()) {
        MuxPacket(Output, Pkt, Ost);
        return;
    }
    // Packets pass the chain filter by filter; a failing filter lets its input through unchanged.
    const AVRational stb = Ost.Stream->time_base;
    lav::av_packet_rescale_ts(Pkt, stb, Ost.BitstreamFilters.front()->time_base_in);
    std::vector<PacketPtr> pending;
    PacketPtr first(lav::av_packet_alloc());
    if (!first) throw FFMpegException("av_mallocz fail");
    // Moving the reference leaves the caller's packet empty; from here on the chain owns the data.
    lav::av_packet_move_ref(first.get(), Pkt);
    pending.push_back(std::move(first));
    for (const BitstreamFilterPtr& filter : Ost.BitstreamFilters) {
        AVBSFContext* bsf = filter.get();
        std::vector<PacketPtr> out;
        for (PacketPtr& p : pending) {
            // A second reference is taken before sending, because sending takes the packet's data;
            // when the filter fails, this copy is passed on unchanged.
            PacketPtr kept(lav::av_packet_alloc());
            if (!kept || lav::av_packet_ref(kept.get(), p.get()) < 0)
                throw FFMpegException("av_mallocz fail");
            int a = lav::av_bsf_send_packet(bsf, p.get());
            // A filter can give none, one or several packets for one input; reading stops at
            // EAGAIN, EOF or an error.
            while (a >= 0) {
                PacketPtr q(lav::av_packet_alloc());
                if (!q) throw FFMpegException("av_mallocz fail");
                a = lav::av_bsf_receive_packet(bsf, q.get());
                if (a == 0) out.push_back(std::move(q));
            }
            // EAGAIN and EOF end the reading normally; any other negative result is a failure of
            // this filter.
            if (a != AVERROR(EAGAIN) && a != AVERROR_EOF) {
                const char* codec =
                    Ost.EncodingNeeded && Ost.Encoder->codec ? Ost.Encoder->codec->name : "copy";
                std::string msg = OpenErrorText(
                    Format("%s failed for stream %d, codec %s", bsf->filter->name, kept->stream_index, codec),
                    a);
                if (ExitOnError) throw FFMpegException(msg);
                Log(0, msg);
                out.push_back(std::move(kept));
            }
        }
        // What one filter gives out is the input of the next.
        pending = std::move(out);
    }
    for (PacketPtr& p : pending) {
        lav::av_packet_rescale_ts(p.get(), Ost.BitstreamFilters.back()->time_base_out, stb);
        // Each filtered packet is given the output stream's index before it is muxed.
        p->stream_index = Ost.Index;
        MuxPacket(Output, p.get(), Ost);
    }
}
