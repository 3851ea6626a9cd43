// The cover picture of an output: which containers hold one, the input's picture copied or converted to
// PNG at set-up, and its one packet written once the header is.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "SwScaleHlpr.h"

#include <cstring>
#include <initializer_list>

bool HoldsCover(const AVOutputFormat* Format) {
    // MP3 and FLAC as a picture tag or block, the MP4 writer as the "covr" item of its mp4, m4a and f4v
    // kinds. Its other kinds (MOV, 3GP) drop the picture, and Matroska stores a video of one picture.
    static const char* const Writers[] = {"mp3", "flac", "mp4", "ipod", "f4v"};
    for (const char* name : Writers)
        if (std::strcmp(Format->name, name) == 0) return true;
    return false;
}

bool PicturesAreCovers(const AVOutputFormat* Format) {
    return Format->audio_codec != AV_CODEC_ID_NONE && Format->video_codec == AV_CODEC_ID_PNG;
}

namespace {

std::string NoMemoryText() {
    return LibraryErrorText(AVERROR(ENOMEM));
}

// The one picture of Source decoded and encoded as PNG into Picture, by Encoder, which EncoderOpen holds
// open; an empty text when it was made, else why not.
std::string ConvertCoverToPng(const AVStream& Source, AVPacket* Picture, EncoderContextPtr& Encoder,
                              TOpenCodec& EncoderOpen) {
    const AVCodec* decoder = lav::avcodec_find_decoder(Source.codecpar->codec_id);
    const AVCodec* png = lav::avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!decoder) return LibraryErrorText(AVERROR_DECODER_NOT_FOUND);
    if (!png) return LibraryErrorText(AVERROR_ENCODER_NOT_FOUND);
    CodecContextPtr dec(lav::avcodec_alloc_context3(decoder));
    FramePtr frame(lav::av_frame_alloc());
    if (!dec || !frame || lav::avcodec_parameters_to_context(dec.get(), Source.codecpar) < 0)
        return NoMemoryText();
    TOpenCodec decoderOpen;
    int r = decoderOpen.Open(dec.get(), decoder);
    if (r >= 0) r = lav::avcodec_send_packet(dec.get(), &Source.attached_pic);
    if (r >= 0) r = lav::avcodec_send_packet(dec.get(), nullptr);
    if (r >= 0) r = lav::avcodec_receive_frame(dec.get(), frame.get());
    if (r < 0) return LibraryErrorText(r);

    // The decoded pixels as they are where PNG takes them, else 8-bit RGB, with their transparency.
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = lav::av_pix_fmt_desc_get(format);
    const int width = frame->width, height = frame->height;
    if (!desc || width <= 0 || height <= 0) return LibraryErrorText(AVERROR_INVALIDDATA);
    AVPixelFormat target = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
    for (const AVPixelFormat* p = png->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format) target = format;
    AVFrame* picture = frame.get();
    FramePtr converted;
    if (target != format) {
        converted.reset(lav::av_frame_alloc());
        if (!converted) return NoMemoryText();
        converted->format = target;
        converted->width = width;
        converted->height = height;
        ScalerPtr scaler(lav::sws_getContext(width, height, format, width, height, target, SWS_BICUBIC,
                                             nullptr, nullptr, nullptr));
        if (!scaler) return LibraryErrorText(AVERROR(EINVAL));
        if (lav::av_frame_get_buffer(converted.get(), 0) < 0) return NoMemoryText();
        lav::sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, converted->data,
                       converted->linesize);
        picture = converted.get();
    }
    picture->pts = 0;

    Encoder.reset(lav::avcodec_alloc_context3(png));
    AVCodecContext* enc = Encoder.get();
    if (!enc) return NoMemoryText();
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = target;
    enc->sample_aspect_ratio = frame->sample_aspect_ratio;
    enc->time_base = AVRational{1, 25};
    r = EncoderOpen.Open(enc, png);
    if (r >= 0) r = lav::avcodec_send_frame(enc, picture);
    if (r >= 0) r = lav::avcodec_send_frame(enc, nullptr);
    if (r >= 0) r = lav::avcodec_receive_packet(enc, Picture);
    return r < 0 ? LibraryErrorText(r) : std::string();
}

} // namespace

void TCustomFFmpeg::NewCoverStream(TJobOutput& Output) {
    const AVStream* source = nullptr;
    int inputFile = 0;
    for (int i = 0; i < InputCount() && !source; ++i) {
        const AVFormatContext* ic = JobInput(i).Context.get();
        for (unsigned j = 0; j < ic->nb_streams && !source; ++j)
            if (IsAttachedPicture(ic->streams[j]) && ic->streams[j]->attached_pic.size > 0) {
                source = ic->streams[j];
                inputFile = i;
            }
    }
    if (!source) return;

    // Every container that holds a cover takes JPEG and PNG as they are; another picture goes in as PNG.
    const AVCodecID id = source->codecpar->codec_id;
    const bool copy = id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_PNG;
    PacketPtr picture(lav::av_packet_alloc());
    // Declared in this order: the encoder closes before its context goes.
    EncoderContextPtr png;
    TOpenCodec pngOpen;
    std::string why;
    if (!picture)
        why = NoMemoryText();
    else if (copy)
        why = lav::av_packet_ref(picture.get(), &source->attached_pic) < 0 ? NoMemoryText() : std::string();
    else
        why = ConvertCoverToPng(*source, picture.get(), png, pngOpen);
    if (!why.empty()) {
        LogF(1, "%s: the cover picture is left out: %s", JobInput(inputFile).Context->url, why.c_str());
        return;
    }

    std::string noFilters;
    AVStream* st = NewOutputStream(Output, noFilters);
    if (!st) throw FFMpegException("Could not alloc stream");
    const int r = copy ? lav::avcodec_parameters_copy(st->codecpar, source->codecpar)
                       : lav::avcodec_parameters_from_context(st->codecpar, png.get());
    if (r < 0) throw FFMpegException("Could not alloc stream");
    // The writers tell a picture's kind by its codec.
    st->codecpar->codec_tag = 0;
    st->time_base = source->time_base;
    st->disposition = AV_DISPOSITION_ATTACHED_PIC;
    // With the picture's description and kind ("Cover (front)").
    if (lav::av_dict_copy(&st->metadata, source->metadata, 0) < 0)
        throw FFMpegException("Could not alloc stream");
    Output.Covers.push_back({st->index, inputFile, source->index, std::move(picture)});
}

bool TCustomFFmpeg::IsCoverStream(int File, int Stream) const {
    for (const TCover& cover : JobOutput(File).Covers)
        if (cover.Stream == Stream) return true;
    return false;
}

void TCustomFFmpeg::WriteCovers() {
    for (const auto& out : FState->Outputs) {
        AVFormatContext* oc = out->Context.get();
        for (const TCover& cover : out->Covers) {
            PacketPtr pkt(lav::av_packet_alloc());
            if (!pkt || lav::av_packet_ref(pkt.get(), cover.Picture.get()) < 0)
                throw FFMpegException("av_mallocz fail");
            pkt->stream_index = cover.Stream;
            pkt->pts = pkt->dts = 0;
            pkt->duration = 0;
            pkt->flags |= AV_PKT_FLAG_KEY;
            pkt->time_base = oc->streams[cover.Stream]->time_base;
            VideoSize += pkt->size;
            // The sound goes on without it.
            if (int r = lav::av_interleaved_write_frame(oc, pkt.get()); r < 0)
                LogF(0, "%s: the cover picture could not be written: %s", oc->url,
                     LibraryErrorText(r).c_str());
        }
    }
}
