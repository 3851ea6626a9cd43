// Encoded packets on their way from an encoder to the stream's muxer, and what the statistics and the
// progress report read of them.
#include "AVCodecHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "MyUtilHlpr.h"

namespace {

uint64_t ReadLE(const uint8_t* P, int Bytes) {
    uint64_t v = 0;
    for (int i = Bytes - 1; i >= 0; --i) v = (v << 8) | P[i];
    return v;
}

// The encoder's figures of a coded picture: lambda, picture type and error sums, where it gives them.
void ReadQualityStats(const AVPacket* Pkt, TVideoOutState& V) {
    size_t size = 0;
    const uint8_t* sd = lav::av_packet_get_side_data(Pkt, AV_PKT_DATA_QUALITY_STATS, &size);
    if (!sd || size < 6) return;
    V.LastQuality = static_cast<float>(ReadLE(sd, 4));
    V.LastPictType = sd[4];
    const size_t errors = sd[5];
    for (size_t j = 0; j < V.LastError.size() && j < errors && 8 + 8 * (j + 1) <= size; ++j)
        V.LastError[j] = ReadLE(sd + 8 + 8 * j, 8);
}

} // namespace

int TCustomFFmpeg::ReceiveEncodedPackets(AVFormatContext* Output, TOutputStream& Ost) {
    AVCodecContext* enc = Ost.Encoder;
    const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
    PacketPtr& encoded = FState->Scratch.EncodedPacket;
    if (!encoded) encoded.reset(lav::av_packet_alloc());
    AVPacket* pkt = encoded.get();
    if (!pkt) throw FFMpegException("av_malloc failed");
    int last = 0;
    for (;;) {
        // A flushing encoder may still have many pictures to code.
        WaitWhilePaused();
        const int r = lav::avcodec_receive_packet(enc, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) throw FFMpegException(video ? "Video encoding failed" : "Audio encoding failed");
        TUnrefGuard guard(pkt);
        if (video) {
            // One tick of the encoder's time base is one frame; without it a container's last frame lasts 0.
            if (pkt->duration <= 0) pkt->duration = 1;
            ReadQualityStats(pkt, Ost.Video);
            VideoSize += pkt->size;
            if (Ost.LogFile && enc->stats_out) lav::my_fprintf(Ost.LogFile.get(), "%s", enc->stats_out);
        } else {
            AudioSize += pkt->size;
        }
        last = pkt->size;
        lav::av_packet_rescale_ts(pkt, enc->time_base, Ost.Stream->time_base);
        pkt->stream_index = Ost.Index;
        pkt->time_base = Ost.Stream->time_base;
        WriteFrame(Output, pkt, Ost);
    }
    return last;
}
