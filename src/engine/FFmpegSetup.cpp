// The first half of a run: tables, stream mapping, copy or encoding set-up, codecs, headers.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegOptionsInternal.h"
#include "FFmpegRun.h"
#include "MediaInline.h"
#include "MyUtilHlpr.h"
#include "MyUtils.h"
#include "SwScaleHlpr.h"
#include "SysUtils.h"

#include <climits>
#include <cstring>

namespace {

// Returns a frame of its own buffers, aligned to 32. It returns null when the frame cannot be
// made, the format is NONE, a side is zero or negative, or the buffers fail.
FramePtr AllocPicture(AVPixelFormat Format, int Width, int Height) {
    FramePtr f(lav::av_frame_alloc());
    if (!f) return nullptr;
    f->format = Format;
    f->width = Width;
    f->height = Height;
    if (Format == AV_PIX_FMT_NONE || Width <= 0 || Height <= 0 || lav::av_frame_get_buffer(f.get(), 32) < 0)
        f.reset();
    return f;
}

} // namespace

// Runs one whole job in a fixed order. Tables are built, then each stream is set up, then decoders
// are opened before encoders, then tags, bitstream filters, headers and covers, and only then the
// packet loop. Each later step reads what an earlier one left on the streams.
void TCustomFFmpeg::Transcode() {
    // The run's tables go once, on every way out.
    struct CleanupGuard {
        // The guard's destructor runs TranscodeCleanup both on a normal return and when any step
        // throws, so the run's tables and open codecs go exactly once.
        TCustomFFmpeg* E;
        ~CleanupGuard() { E->TranscodeCleanup(); }
    } guard{this};

    BuildInputTables();
    BuildOutputTables();
    // n is the stream's place in the run table, the same run index MapOutputStream got.
    // PrepareEncoding passes it on to name the two-pass log.
    for (size_t n = 0; n < FState->Run.OutputStreams.size(); ++n) {
        TOutputStream& ost = *FState->Run.OutputStreams[n];
        TInputStream& ist = *FState->Run.InputStreams[static_cast<size_t>(ost.SourceIndex)];
        const bool copy = JobOutput(ost.FileIndex).Codecs[static_cast<size_t>(ost.Index)].StreamCopy;
        // The disposition always follows the source.
        CopyStreamTags(ost, ist, !copy);
        ost.Stream->disposition = ist.Stream->disposition;
        if (copy)
            PrepareStreamCopy(ost, ist);
        else
            PrepareEncoding(ost, ist, static_cast<int>(n));
    }
    // The description reads the streams' parameters, which encoders fill in only once opened.
    for (auto& ost : FState->Run.OutputStreams)
        if (ost->EncodingNeeded && ost->Stream->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN)
            lav::avcodec_parameters_from_context(ost->Stream->codecpar, ost->Encoder);
    // Each output's description goes out after every stream's parameters are set.
    for (int i = 0; i < OutputCount(); ++i) {
        AVFormatContext* oc = JobOutput(i).Context.get();
        lav::av_dump_format(oc, i, oc->url, 1);
    }
    ReportStreamMapping();
    // Decoders open first: a subtitle encoder takes its source decoder's style header.
    OpenRunDecoders();
    OpenRunEncoders();
    // Each input starts the loop with no time of its own, at the start of its stream.
    for (auto& ist : FState->Run.InputStreams) {
        ist->Pts = 0;
        ist->NextPts = AV_NOPTS_VALUE;
        ist->IsStart = 1;
    }
    CopyOutputMetadata();
    for (auto& ost : FState->Run.OutputStreams) BuildBitstreamFilters(*ost);
    WriteHeaders();
    WriteCovers();
    // The clock starts after headers and covers are written, so the report's elapsed time leaves
    // set-up out.
    FState->Report.TimerStart = lav::av_gettime();

    RunPacketLoop();
    ShutdownRun();
}

// Lays the streams of all inputs end to end in one table. Each file's FirstStream is the count of
// streams before it: inputs of 2 and 3 streams give 0 and 2, so stream #1.1 lands at index 3.
void TCustomFFmpeg::BuildInputTables() {
    FState->Run.InputFiles.assign(static_cast<size_t>(InputCount()), TInputFile{});
    int streams = 0;
    for (int i = 0; i < InputCount(); ++i) {
        AVFormatContext* ic = JobInput(i).Context.get();
        TInputFile& f = FState->Run.InputFiles[static_cast<size_t>(i)];
        f.FirstStream = streams;
        f.StreamCount = static_cast<int>(ic->nb_streams);
        streams += f.StreamCount;
        const auto& codecs = JobInput(i).Codecs;
        for (unsigned j = 0; j < ic->nb_streams; ++j) {
            auto ist = std::make_unique<TInputStream>();
            ist->FileIndex = i;
            ist->Index = static_cast<int>(j);
            ist->Stream = ic->streams[j];
            // A stream with no set-up record keeps a null decoder; encoding from it later fails in
            // PrepareEncoding.
            if (j < codecs.size()) {
                ist->Decoder = codecs[j].Decoder.get();
                ist->RateEmu = codecs[j].RateEmu;
            }
            if (ist->Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                ist->Rotation = PictureRotation(ist->Stream);
            // The pacing clock starts only for paced streams.
            if (ist->RateEmu) ist->Start = lav::av_gettime();
            FState->Run.InputStreams.push_back(std::move(ist));
        }
    }
}

// Needs the input tables already built, because the map check reads each file's stream count.
// Every map is checked to name an existing source and sync stream before any output entry is made,
// so MapOutputStream can index with a map without checks of its own.
void TCustomFFmpeg::BuildOutputTables() {
    size_t count = 0;
    for (const auto& out : FState->Outputs) {
        const AVFormatContext* oc = out->Context.get();
        if (oc->nb_streams == 0) throw FFMpegException("Output file does not contain any stream");
        count += oc->nb_streams;
    }
    if (StreamMapCount > 0 && static_cast<size_t>(StreamMapCount) != count)
        throw FFMpegException("Number of stream maps must match number of output streams");
    auto exists = [this](int File, int Stream) {
        return File >= 0 && File < InputCount() && Stream >= 0 &&
               Stream < FState->Run.InputFiles[static_cast<size_t>(File)].StreamCount;
    };
    for (int m = 0; m < StreamMapCount; ++m) {
        const TStreamMap& map = StreamMaps[static_cast<size_t>(m)];
        if (!exists(map.FileIndex, map.StreamIndex))
            throw FFMpegException(
                Format("Could not find input stream #%d.%d", map.FileIndex, map.StreamIndex));
        if (!exists(map.SyncFileIndex, map.SyncStreamIndex))
            throw FFMpegException(
                Format("Could not find sync stream #%d.%d", map.SyncFileIndex, map.SyncStreamIndex));
    }
    // n counts only the streams the run takes, not covers, so it is a stream's index in
    // OutputStreams and in the map list.
    int n = 0;
    for (int i = 0; i < OutputCount(); ++i) {
        AVFormatContext* oc = JobOutput(i).Context.get();
        const auto& codecs = JobOutput(i).Codecs;
        for (unsigned j = 0; j < oc->nb_streams; ++j) {
            // A cover is no stream of the run: its one packet goes after the header (WriteCovers).
            if (IsCoverStream(i, static_cast<int>(j))) continue;
            auto ost = std::make_unique<TOutputStream>();
            ost->FileIndex = i;
            ost->Index = static_cast<int>(j);
            ost->Stream = oc->streams[j];
            if (j < codecs.size()) {
                ost->Encoder = codecs[j].Encoder.get();
                ost->Quality = codecs[j].Quality;
            }
            // A stream the builders left without an encoder context, a copy included, cannot join
            // the run.
            if (!ost->Encoder) throw FFMpegException("invalid codec_type of output stream");
            FState->Run.OutputStreams.push_back(std::move(ost));
            MapOutputStream(*FState->Run.OutputStreams.back(), n++);
        }
    }
}

// Finds an input stream of the given media type for an output, never an attached cover. With a
// program id set, only that program's streams are searched and only free ones; if none is free it
// fails, with no fallback to a taken one. Otherwise the first free stream in file and stream order
// wins. If none is free, the last matching stream wins even if taken. Example: two audio outputs
// and one audio input both get that input.
bool TCustomFFmpeg::ChooseMappedInput(int Type, const std::function<bool(int, int)>& Taken, int& File,
                                      int& Stream) const {
    // A fitting stream is written into File and Stream at once, so the caller reads them only on
    // true.
    auto fits = [&](int F, unsigned S, bool Free) {
        const AVStream* st = JobInput(F).Context->streams[S];
        if (st->codecpar->codec_type != Type || IsAttachedPicture(st)) return false;
        if (Free && Taken(F, static_cast<int>(S))) return false;
        File = F;
        Stream = static_cast<int>(S);
        return true;
    };
    if (ProgramId != 0) {
        for (int i = 0; i < InputCount(); ++i) {
            const AVFormatContext* ic = JobInput(i).Context.get();
            for (unsigned p = 0; p < ic->nb_programs; ++p) {
                const AVProgram* prog = ic->programs[p];
                if (prog->id != ProgramId) continue;
                // Program stream indexes beyond the file's streams are skipped.
                for (unsigned k = 0; k < prog->nb_stream_indexes; ++k)
                    if (prog->stream_index[k] < ic->nb_streams && fits(i, prog->stream_index[k], true))
                        return true;
            }
        }
        return false;
    }
    for (int i = 0; i < InputCount(); ++i)
        for (unsigned j = 0; j < JobInput(i).Context->nb_streams; ++j)
            if (fits(i, j, true)) return true;
    // One input stream may feed several output streams.
    for (int i = InputCount() - 1; i >= 0; --i)
        for (unsigned j = JobInput(i).Context->nb_streams; j-- > 0;)
            if (fits(i, j, false)) return true;
    return false;
}

// Picks the output's source, either from its stream map or by search, and clears the source's
// Discard flag. That flag is what later searches treat as taken, so outputs are mapped in table
// order.
void TCustomFFmpeg::MapOutputStream(TOutputStream& Ost, int RunIndex) {
    const int type = Ost.Encoder->codec_type;
    auto dumpOutput = [&] {
        AVFormatContext* oc = JobOutput(Ost.FileIndex).Context.get();
        lav::av_dump_format(oc, Ost.FileIndex, oc->url, 1);
    };
    int source = -1;
    if (StreamMapCount > 0) {
        const TStreamMap& map = StreamMaps[static_cast<size_t>(RunIndex)];
        // The map's file and stream turn into a table index the way BuildInputTables laid it out:
        // the file's FirstStream plus the stream index.
        source = FState->Run.InputFiles[static_cast<size_t>(map.FileIndex)].FirstStream + map.StreamIndex;
        if (FState->Run.InputStreams[static_cast<size_t>(source)]->Stream->codecpar->codec_type != type) {
            // The output's description is written before the error so the mismatching stream can
            // be seen.
            dumpOutput();
            throw FFMpegException(Format("Codec type mismatch for mapping #%d.%d -> #%d.%d", map.FileIndex,
                                         map.StreamIndex, Ost.FileIndex, Ost.Index));
        }
    } else {
        // The input streams earlier output streams took are no longer discarded.
        auto taken = [this](int File, int Stream) {
            const TInputFile& f = FState->Run.InputFiles[static_cast<size_t>(File)];
            return !FState->Run.InputStreams[static_cast<size_t>(f.FirstStream + Stream)]->Discard;
        };
        int file = 0, stream = 0;
        if (!ChooseMappedInput(type, taken, file, stream)) {
            dumpOutput();
            throw FFMpegException(Format("Could not find input stream matching output stream #%d.%d",
                                         Ost.FileIndex, Ost.Index));
        }
        source = FState->Run.InputFiles[static_cast<size_t>(file)].FirstStream + stream;
    }
    Ost.SourceIndex = source;
    TInputStream& ist = *FState->Run.InputStreams[static_cast<size_t>(source)];
    ist.Discard = 0;
    Ost.SyncInput = &ist;
    // The sync input is the source itself unless a map names another stream.
    if (StreamMapCount > 0) {
        const TStreamMap& map = StreamMaps[static_cast<size_t>(RunIndex)];
        Ost.SyncInput = FState->Run
                            .InputStreams[static_cast<size_t>(
                                FState->Run.InputFiles[static_cast<size_t>(map.SyncFileIndex)].FirstStream +
                                map.SyncStreamIndex)]
                            .get();
    }
}

// Copies the source's parameters onto the output and picks a time base and tag the container can
// use.
void TCustomFFmpeg::PrepareStreamCopy(TOutputStream& Ost, TInputStream& Ist) {
    AVCodecParameters* par = Ost.Stream->codecpar;
    const AVCodecParameters* ipar = Ist.Stream->codecpar;
    // This is the aspect already set on the output stream, read before the copy overwrites the
    // parameters' own.
    AVRational sar = Ost.Stream->sample_aspect_ratio;
    // Each side owns its parameters: the extradata is copied, never shared.
    if (lav::avcodec_parameters_copy(par, ipar) < 0) throw FFMpegException("av_mallocz fail");
    const AVOutputFormat* ofmt = JobOutput(Ost.FileIndex).Context->oformat;
    if (Ost.Encoder->codec_tag) {
        par->codec_tag = Ost.Encoder->codec_tag;
    } else {
        // A tag is kept only when the container reads it back as this codec: a demuxer's own
        // tag (a TS stream type) may name another codec in the container's table.
        const AVCodecTag* const* tags = ofmt->codec_tag;
        // The input's tag is kept in three cases: the container has no table, the container reads
        // the tag back as this codec, or the container has no tag for the codec. Otherwise the tag
        // becomes 0.
        bool keep = !tags || lav::av_codec_get_id(tags, ipar->codec_tag) == ipar->codec_id ||
                    lav::av_codec_get_tag(tags, ipar->codec_id) == 0;
        par->codec_tag = keep ? ipar->codec_tag : 0;
    }
    // The codec's time base is often unset (1/0) for sound: only a real one may win over the stream's,
    // and without either the stream's kind gives one, so no division by zero reaches the run.
    const AVRational codecTb = lav::av_stream_get_codec_timebase(Ist.Stream);
    const AVRational streamTb = Ist.Stream->time_base;
    // The codec's time base wins only when it is valid, coarser than the stream's, and the
    // stream's is finer than a millisecond. A stream of 1/90000 with a codec of 1/25 gives 1/25. A
    // stream of 1/1000 keeps its own, since 0.001 is not below 0.001.
    AVRational tb = ValidTimeBase(codecTb) && RationalToDouble(codecTb) > RationalToDouble(streamTb) &&
                            RationalToDouble(streamTb) < 0.001
                        ? codecTb
                        : streamTb;
    // A 44100 Hz audio stream with no usable base gets 1/44100; every other stream gets
    // 1/AV_TIME_BASE.
    if (!ValidTimeBase(tb))
        tb = par->codec_type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 ? AVRational{1, par->sample_rate}
                                                                           : AVRational{1, AV_TIME_BASE};
    Ost.Stream->time_base = tb;
    Ost.Encoder->time_base = tb;
    Ost.Encoder->codec_id = ipar->codec_id;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        if (AudioVolume != 256)
            throw FFMpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
        // An MP3 stream from AVI carries its frame length (1152 or 576) as the block size, which would
        // make a muxer write it as fixed blocks.
        if ((par->codec_id == AV_CODEC_ID_MP3 &&
             (par->block_align == 1 || par->block_align == 576 || par->block_align == 1152)) ||
            par->codec_id == AV_CODEC_ID_AC3)
            par->block_align = 0;
        break;
    case AVMEDIA_TYPE_VIDEO:
        if (OnCustomHook)
            throw FFMpegException("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        if (FState->Hook.UsingPlugins())
            throw FFMpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
        // The muxers refuse a stream aspect that disagrees with the parameters' one.
        if (sar.num != 0) {
            // The settings describe the pictures turned upright; a copy keeps them as they are stored.
            sar = TurnedAspect(sar, Ist.Rotation);
            Ost.Stream->sample_aspect_ratio = sar;
            par->sample_aspect_ratio = sar;
        }
        // A copy keeps the stored pictures unturned, so the display matrix must go with them.
        if (!CopyDisplayMatrix(Ist.Stream, Ost.Stream)) throw FFMpegException("av_mallocz fail");
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        break;
    default:
        throw FFMpegException("invalid codec_type of output stream");
    }
}

// Decides which conversions each stream needs, makes the FIFO or the scaler and its pictures, and
// marks both the source and the output as coded.
void TCustomFFmpeg::PrepareEncoding(TOutputStream& Ost, TInputStream& Ist, int RunIndex) {
    AVCodecContext* enc = Ost.Encoder;
    AVCodecContext* dec = Ist.Decoder;
    if (!dec)
        throw FFMpegException(Format("Unsupported codec (id=%d) for input stream #%d.%d",
                                     Ist.Stream->codecpar->codec_id, Ist.FileIndex, Ist.Index));
    switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // Without a known sample format the encoder cannot open either; that step gives the reason.
        if (lav::av_get_bytes_per_sample(enc->sample_fmt) > 0 && enc->ch_layout.nb_channels > 0) {
            Ost.Audio.Fifo.reset(lav::av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024));
            if (!Ost.Audio.Fifo) throw FFMpegException("av_fifo_init fail");
        }
        // The resampler is needed for any change in rate, sample format or layout, and for a sync
        // method above 1 even when all three agree.
        Ost.AudioResample = enc->sample_rate != dec->sample_rate || enc->sample_fmt != dec->sample_fmt ||
                            lav::av_channel_layout_compare(&enc->ch_layout, &dec->ch_layout) != 0 ||
                            AudioSyncMethod > 1;
        Ist.DecodingNeeded = Ost.EncodingNeeded = 1;
        break;
    case AVMEDIA_TYPE_VIDEO: {
        CheckVideoSource(Ist);
        engine_options::CheckPaddedSize(enc->width, enc->height, PadTop, PadBottom, PadLeft, PadRight);
        // Pictures turned upright need no matrix; one they were not turned by still tells how to show them.
        if (!Ist.Rotation && !CopyDisplayMatrix(Ist.Stream, Ost.Stream))
            throw FFMpegException("av_mallocz fail");
        // These are the sizes after the turn upright, so crop and scale work on the picture as
        // shown.
        const int width = Ist.PictureWidth(), height = Ist.PictureHeight();
        Ost.VideoCrop = CropTop + CropBottom + CropLeft + CropRight != 0;
        Ost.VideoPad = PadTop + PadBottom + PadLeft + PadRight != 0;
        // Scaling is skipped only when cropping and padding alone give the encoder's size and the
        // pixel format is unchanged. Example: decoded 640x480, crop left and right of 8 each and
        // no pad need a 624x480 encoder in the same format.
        Ost.VideoResample = !(enc->width == width - CropLeft - CropRight + PadLeft + PadRight &&
                              enc->height == height - CropTop - CropBottom + PadTop + PadBottom &&
                              enc->pix_fmt == dec->pix_fmt);
        if (Ost.VideoCrop) {
            Ost.CropTop = CropTop;
            Ost.CropLeft = CropLeft;
        }
        if (Ost.VideoPad) {
            Ost.PadTop = PadTop;
            Ost.PadBottom = PadBottom;
            Ost.PadLeft = PadLeft;
            Ost.PadRight = PadRight;
            // Without scaling, the padding still needs a whole picture of the encoder's size to
            // paint into.
            if (!Ost.VideoResample) {
                Ost.Video.PictTmp = AllocPicture(enc->pix_fmt, enc->width, enc->height);
                if (!Ost.Video.PictTmp) throw FFMpegException("avpicture_alloc fail");
            }
        }
        if (Ost.VideoResample) {
            Ost.Video.PictTmp = AllocPicture(enc->pix_fmt, enc->width, enc->height);
            if (!Ost.Video.PictTmp) throw FFMpegException("Cannot allocate temp picture, check pix fmt");
            // The scaler takes the flags from the job's scaler options, overwriting the default.
            SwsFlags = ScalerOptionFlags();
            // The scaler maps the cropped source onto the inner area left after padding. Example:
            // a 720x576 encoder with 48 rows of pad top and bottom gets 720x480 from the scaler.
            Ost.Video.ScaleContext.reset(
                lav::sws_getContext(width - CropLeft - CropRight, height - CropTop - CropBottom, dec->pix_fmt,
                                    enc->width - PadLeft - PadRight, enc->height - PadTop - PadBottom,
                                    enc->pix_fmt, SwsFlags, nullptr, nullptr, nullptr));
            if (!Ost.Video.ScaleContext) throw FFMpegException("Cannot get resampling context");
            Ost.ResampleHeight = UseFilters ? height : height - CropTop - CropBottom;
        }
        Ist.DecodingNeeded = Ost.EncodingNeeded = 1;
        // The error text is cleared first so a filter failure reports only this graph's error.
        FLastError.clear();
        if (UseFilters && ConfigureFilters(Ist, Ost) != 0) RaiseFilterFailure(FLastError);
        break;
    }
    case AVMEDIA_TYPE_SUBTITLE:
        // These encoders refuse to open without a time base, and bitmap ones without a canvas.
        enc->time_base = {1, AV_TIME_BASE};
        if (!enc->width) {
            enc->width = dec->width;
            enc->height = dec->height;
        }
        Ist.DecodingNeeded = Ost.EncodingNeeded = 1;
        break;
    default:
        throw FFMpegException("invalid codec_type of output stream");
    }
    // When both pass flags are set, OpenTwoPassLog treats the stream as pass 1.
    if (Ost.EncodingNeeded && (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
        OpenTwoPassLog(Ost, RunIndex);
}

void TCustomFFmpeg::CheckVideoSource(const TInputStream& Ist) {
    // The scaler asserts on a pixel format it cannot describe, taking the whole process down; a
    // stream without a decoder has none.
    const AVCodecContext* dec = Ist.Decoder;
    if (!lav::avcodec_find_decoder(dec->codec_id))
        throw FFMpegException(Format("Unsupported codec (id=%d) for input stream #%d.%d", dec->codec_id,
                                     Ist.FileIndex, Ist.Index));
    if (!lav::av_pix_fmt_desc_get(dec->pix_fmt) || dec->width <= 0 || dec->height <= 0)
        throw FFMpegException(
            Format("Cannot determine format of input stream #%d.%d", Ist.FileIndex, Ist.Index));
}

// Pass 1 opens the log for writing. Pass 2 reads the whole file into one zero-terminated buffer
// for the encoder. The name is the prefix, or "ffmpeg2pass" when empty, then the run index: run
// index 2 gives "ffmpeg2pass-2.log".
void TCustomFFmpeg::OpenTwoPassLog(TOutputStream& Ost, int RunIndex) {
    std::string name = (PassLogFilePrefix.empty() ? std::string("ffmpeg2pass") : PassLogFilePrefix) + "-" +
                       IntToStr(RunIndex) + ".log";
    // Names longer than 1023 characters are cut to 1023.
    if (name.size() >= 1024) name.resize(1023);
    AVCodecContext* enc = Ost.Encoder;
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
        Ost.LogFile.reset(lav::my_fopen(name.c_str(), "w"));
        if (!Ost.LogFile) throw FFMpegException("creat file fail: " + name);
        return;
    }
    SupportFilePtr file(lav::my_fopen(name.c_str(), "r"));
    FILE* f = file.get();
    if (!f) throw FFMpegException("creat open fail: " + name);
    lav::my_fseek(f, 0, SEEK_END);
    long size = lav::my_ftell(f);
    lav::my_fseek(f, 0, SEEK_SET);
    // A size the file system cannot tell (a pipe) or that does not fit one buffer is refused.
    if (size < 0 || size > INT_MAX - 1) throw FFMpegException("creat open fail: " + name);
    // One byte more than the file holds the terminator.
    LibMemoryPtr<char> buf(static_cast<char*>(lav::av_malloc(static_cast<size_t>(size) + 1)));
    if (!buf) throw FFMpegException("Could not allocate log buffer");
    size_t got = 0;
    while (got < static_cast<size_t>(size)) {
        size_t n = lav::my_fread(buf.get() + got, 1, static_cast<size_t>(size) - got, f);
        if (n == 0) break;
        got += n;
    }
    // A short read ends the text where the data stopped.
    buf.get()[got] = 0;
    file.reset();
    // The encoder's context keeps them, and its owner frees them with it.
    enc->stats_in = buf.release();
}

// Covers are listed from the outputs' records, since the run table leaves them out. The sync
// stream is shown only where it differs from the source.
void TCustomFFmpeg::ReportStreamMapping() {
    if (Verbose < 0 || !OnLog) return;
    Log(1, "Stream mapping:");
    for (auto& ost : FState->Run.OutputStreams) {
        const TInputStream& src = *FState->Run.InputStreams[static_cast<size_t>(ost->SourceIndex)];
        LogF(1, "  Stream #%d.%d -> #%d.%d", src.FileIndex, src.Index, ost->FileIndex, ost->Index);
        if (ost->SyncInput != &src)
            LogF(1, " [sync #%d.%d]", ost->SyncInput->FileIndex, ost->SyncInput->Index);
    }
    for (int i = 0; i < OutputCount(); ++i)
        for (const TCover& cover : JobOutput(i).Covers)
            LogF(1, "  Stream #%d.%d -> #%d.%d", cover.InputFile, cover.InputStream, i, cover.Stream);
}

// Only inputs some output encodes from get a decoder opened. Opening happens before the encoders,
// whose subtitle set-up reads the decoder's header.
void TCustomFFmpeg::OpenRunDecoders() {
    for (auto& ist : FState->Run.InputStreams) {
        if (!ist->DecodingNeeded) continue;
        const AVCodec* codec = lav::avcodec_find_decoder(ist->Decoder->codec_id);
        if (!codec)
            throw FFMpegException(Format("Unsupported codec (id=%d) for input stream #%d.%d",
                                         ist->Decoder->codec_id, ist->FileIndex, ist->Index));
        // Made when the input was opened, before the job's owner chose its share of the processors.
        ist->Decoder->thread_count = ThreadCount;
        if (ist->DecoderOpen.Open(ist->Decoder, codec) < 0)
            throw FFMpegException(
                Format("Error while opening codec for input stream #%d.%d", ist->FileIndex, ist->Index));
    }
}

int EncoderThreads(const AVCodec* Codec, int ThreadCount) {
    // libx264's threads code whole pictures, each waiting on the rows of the one before: its own count
    // for a number of processors is half as many again, and fewer leave a share of them idle.
    if (ThreadCount > 1 && Codec && std::strncmp(Codec->name, "libx264", 7) == 0) return ThreadCount * 3 / 2;
    return ThreadCount;
}

// Opens each encoding stream's encoder. Then it copies the opened encoder's parameters and time
// base onto the stream, because headers and bitstream filters read them from there.
void TCustomFFmpeg::OpenRunEncoders() {
    for (auto& ost : FState->Run.OutputStreams) {
        if (!ost->EncodingNeeded) continue;
        AVCodecContext* enc = ost->Encoder;
        const AVCodec* codec = lav::avcodec_find_encoder(enc->codec_id);
        if (!codec)
            throw FFMpegException(
                Format("Unsupported codec for output stream #%d.%d", ost->FileIndex, ost->Index));
        const AVCodecContext* dec = FState->Run.InputStreams[static_cast<size_t>(ost->SourceIndex)]->Decoder;
        // The header is the context's, freed with it.
        if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE && !enc->subtitle_header && dec &&
            dec->subtitle_header_size > 0) {
            // One zeroed byte past the copied header ends it as text.
            enc->subtitle_header =
                static_cast<uint8_t*>(lav::av_mallocz(static_cast<size_t>(dec->subtitle_header_size) + 1));
            if (!enc->subtitle_header) throw FFMpegException("av_mallocz fail");
            std::memcpy(enc->subtitle_header, dec->subtitle_header,
                        static_cast<size_t>(dec->subtitle_header_size));
            enc->subtitle_header_size = dec->subtitle_header_size;
        }
        enc->thread_count = EncoderThreads(codec, ThreadCount);
        if (ost->EncoderOpen.Open(enc, codec) < 0)
            throw FFMpegException(
                Format("Error while opening codec for output stream #%d.%d - maybe incorrect "
                       "parameters such as bit_rate, rate, width or height",
                       ost->FileIndex, ost->Index));
        // The extradata counts toward the size summary the report gives.
        ExtraSize += enc->extradata_size;
        if (lav::avcodec_parameters_from_context(ost->Stream->codecpar, enc) < 0)
            throw FFMpegException("av_mallocz fail");
        ost->Stream->time_base = enc->time_base;
    }
}

// Builds the stream's chain from its text, such as "a,b". Each filter takes the parameters and
// time base the one before it puts out. The last filter's output goes onto the stream, so the
// header describes the filtered packets. Empty names, as in "a,,b", are skipped.
void TCustomFFmpeg::BuildBitstreamFilters(TOutputStream& Ost) {
    const auto& chains = JobOutput(Ost.FileIndex).BitstreamFilters;
    if (static_cast<size_t>(Ost.Index) >= chains.size()) return;
    std::string rest = chains[static_cast<size_t>(Ost.Index)];
    const AVCodecParameters* par = Ost.Stream->codecpar;
    AVRational tb = Ost.Stream->time_base;
    while (!rest.empty()) {
        std::string item = TakeToken(rest, ",", true);
        // Filter arguments after "=" are not used.
        std::string name = Trim(TakeToken(item, "=", false));
        if (name.empty()) continue;
        const AVBitStreamFilter* filter = lav::av_bsf_get_by_name(name.c_str());
        if (!filter) throw FFMpegException(Format("Unknown bitstream filter %s", name.c_str()));
        AVBSFContext* ctx = nullptr;
        if (lav::av_bsf_alloc(filter, &ctx) < 0) throw FFMpegException("av_mallocz fail");
        // The context goes into the owner before it is set up, so a failure below still frees it.
        Ost.BitstreamFilters.emplace_back(ctx);
        ctx->time_base_in = tb;
        if (lav::avcodec_parameters_copy(ctx->par_in, par) < 0) throw FFMpegException("av_mallocz fail");
        int r = lav::av_bsf_init(ctx);
        if (r < 0)
            throw FFMpegException(
                Format("Error initializing bitstream filter %s for output stream #%d.%d: %s", name.c_str(),
                       Ost.FileIndex, Ost.Index, LibraryErrorText(r).c_str()));
        par = ctx->par_out;
        tb = ctx->time_base_out;
    }
    if (!Ost.BitstreamFilters.empty()) {
        if (lav::avcodec_parameters_copy(Ost.Stream->codecpar, par) < 0)
            throw FFMpegException("av_mallocz fail");
        Ost.Stream->time_base = tb;
    }
}

// Opens each output's file and writes its header in turn. When every output uses RTP, it logs one
// session description of all of them.
void TCustomFFmpeg::WriteHeaders() {
    bool allRtp = OutputCount() > 0;
    for (int i = 0; i < OutputCount(); ++i) {
        AVFormatContext* oc = JobOutput(i).Context.get();
        OpenOutputFile(JobOutput(i));
        if (lav::avformat_write_header(oc, nullptr) < 0)
            throw FFMpegException(
                Format("Could not write header for output file #%d (incorrect codec parameters ?)", i));
        // An empty job has no RTP outputs, which is why the flag starts from whether there are
        // any.
        allRtp &= std::strcmp(oc->oformat->name, "rtp") == 0;
    }
    if (allRtp && OnLog) {
        std::array<AVFormatContext*, MAX_FILES> outputs{};
        for (int i = 0; i < OutputCount(); ++i) outputs[static_cast<size_t>(i)] = JobOutput(i).Context.get();
        char sdp[2048];
        // The description is logged only when it was built without error.
        if (lav::av_sdp_create(outputs.data(), OutputCount(), sdp, sizeof sdp) == 0)
            Log(1, "SDP: " + Trim(sdp));
    }
}
