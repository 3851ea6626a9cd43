// Stand-ins for stages built in their own units: the codec lookup of the option handlers, the audio
// and video encoders, the progress report, the frame hooks and the filter graph. Each keeps the
// interface its stage will have, so that stage replaces it without touching the run.
#include "AVCodecHlpr.h"
#include "FFmpeg.h"
#include "SysUtils.h"

bool TCustomFFmpeg::FindCodecId(const char* Name, int CodecType, int& CodecId, bool Encoder) {
    if (!Name) {
        CodecId = 0;
        return true;
    }
    const char* word = Encoder ? "encoder" : "decoder";
    const AVCodec* codec =
        Encoder ? lav::avcodec_find_encoder_by_name(Name) : lav::avcodec_find_decoder_by_name(Name);
    if (!codec) {
        FLastError = Format("Unknown %s '%s'", word, Name);
        return false;
    }
    if (codec->type != CodecType) {
        FLastError = Format("Invalid %s type '%s'", word, Name);
        return false;
    }
    CodecId = codec->id;
    return true;
}

void TCustomFFmpeg::ApplyRememberedOptions(void* /*Context*/, const void* /*Template*/, int /*Flags*/) {}

void TCustomFFmpeg::CheckEncodingAvailable(const TOutputStream& Ost) {
    const int type = Ost.Encoder->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) return;
    throw FFMpegException(Format("Encoding of %s (output stream #%d.%d) is not available in this build; "
                                 "only stream copy is",
                                 type == AVMEDIA_TYPE_AUDIO ? "audio" : "video", Ost.FileIndex, Ost.Index));
}

void TCustomFFmpeg::PrintReport(bool /*IsLastReport*/) {}

void TCustomFFmpeg::DoAudioOut(AVFormatContext*, TOutputStream& Ost, TInputStream&, AVFrame*) {
    CheckEncodingAvailable(Ost);
}

void TCustomFFmpeg::DoVideoOut(AVFormatContext*, TOutputStream& Ost, TInputStream&, AVFrame*,
                               int& FrameSize) {
    FrameSize = 0;
    CheckEncodingAvailable(Ost);
}

void TCustomFFmpeg::DoVideoStats(TOutputStream&, int) {}

void TCustomFFmpeg::PreProcessVideoFrame(TInputStream&, AVFrame*) {
    if (Deinterlace) throw FFMpegException("Deinterlacing is not available in this build");
}

int TCustomFFmpeg::ConfigureFilters(TInputStream&, TOutputStream&) {
    return -1;
}
