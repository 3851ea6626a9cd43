// Links from the run to the option handlers.
#include "AVCodecHlpr.h"
#include "FFmpeg.h"
#include "SysUtils.h"

// The run keeps codec ids as integers.
bool TCustomFFmpeg::FindCodecId(const char* Name, int CodecType, int& CodecId, bool Encoder) {
    AVCodecID id = AV_CODEC_ID_NONE;
    if (!FindCodecId(Name, CodecType, id, Encoder)) return false;
    CodecId = id;
    return true;
}

void TCustomFFmpeg::ApplyRememberedOptions(AVCodecContext* Context, const AVCodecContext* Template,
                                           int Flags) {
    SetContextOptions(Context, Template, Flags);
}

void TCustomFFmpeg::ApplyRememberedOptions(AVFormatContext* Context, const AVFormatContext* Template,
                                           int Flags) {
    SetContextOptions(Context, Template, Flags);
}

