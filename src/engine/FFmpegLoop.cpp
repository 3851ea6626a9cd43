// The second half of a run: the packet loop, its end conditions, the shutdown and the clean-up.
#include "AVCodecHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "MediaInline.h"
#include "MyUtilHlpr.h"
#include "SwResampleHlpr.h"
#include "SwScaleHlpr.h"
#include "SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
constexpr AVRational MicrosecondBase{1, 1000000};
} // namespace

int64_t TCustomFFmpeg::RecordingLimit(AVRational Unit) const {
    if (RecordingTime == INT64_MAX || Unit.num <= 0 || Unit.den <= 0) return INT64_MAX;
    const int64_t limit = lav::av_rescale_q_rnd(RecordingTime, MicrosecondBase, Unit, AV_ROUND_UP);
    return limit < 0 ? INT64_MAX : limit;
}

bool TCustomFFmpeg::AtFrameLimit(const TOutputStream& Ost) const {
    const int type = Ost.Encoder->codec_type;
    return type >= 0 && type < static_cast<int>(MaxFrames.size()) &&
           Ost.FrameNumber >= MaxFrames[static_cast<size_t>(type)];
}

bool TCustomFFmpeg::FeedsEncoder(int IstIndex) const {
    return std::any_of(FState->Run.OutputStreams.begin(), FState->Run.OutputStreams.end(),
                       [&](const auto& ost) {
                           return ost->SourceIndex == IstIndex && ost->EncodingNeeded && !AtFrameLimit(*ost);
                       });
}

int TCustomFFmpeg::ChooseNextInput(double& OptsMin) {
    double iptsMin = 1e100, optsMin = 1e100, subtitleMin = 1e100;
    OptsMin = 1e100;
    int fileIndex = -1;
    for (auto& ost : FState->Run.OutputStreams) {
        // A stream at its frame limit is done: the run ends once every stream is done.
        if (AtFrameLimit(*ost)) continue;
        const TInputStream& ist = *FState->Run.InputStreams[static_cast<size_t>(ost->SourceIndex)];
        const int type = ost->Encoder->codec_type;
        // An encoder counts whole frames; a copy is as far as the packets it handed to the muxer.
        double opts = type == AVMEDIA_TYPE_VIDEO && ost->EncodingNeeded
                          ? TimeInSeconds(ost->SyncOpts, ost->Encoder->time_base)
                          : TimeInSeconds(ost->MuxedEnd, ost->Stream->time_base);
        // What the encoder still holds back does not keep the loop reading.
        if (ost->RecordingEnded) opts = std::max(opts, static_cast<double>(RecordingTime) / 1000000.0);
        double ipts = static_cast<double>(ist.Pts);
        if (!FState->Run.InputFiles[static_cast<size_t>(ist.FileIndex)].EofReached) {
            if (ipts < iptsMin) {
                iptsMin = ipts;
                if (InputSync) fileIndex = ist.FileIndex;
            }
            if (opts < optsMin) {
                optsMin = opts;
                if (!InputSync) fileIndex = ist.FileIndex;
            }
            // Subtitles come and go: a stream between two cues does not hold back the time of the output.
            double& clock = type == AVMEDIA_TYPE_SUBTITLE ? subtitleMin : OptsMin;
            clock = std::min(clock, opts);
        }
    }
    if (OptsMin >= 1e100) OptsMin = subtitleMin;
    return fileIndex;
}

void TCustomFFmpeg::CorrectTimestamps(AVPacket* Pkt, TInputStream& Ist, int FileIndex) {
    const AVRational tb = Ist.Stream->time_base;
    TJobInput& input = JobInput(FileIndex);
    int64_t& offset = input.TsOffset;
    const int64_t shift = RescaleTime(offset, MicrosecondBase, tb);
    if (Pkt->dts != AV_NOPTS_VALUE) Pkt->dts = AddTimes(Pkt->dts, shift);
    if (Pkt->pts != AV_NOPTS_VALUE) Pkt->pts = AddTimes(Pkt->pts, shift);

    const auto& scales = input.TsScales;
    double scale = static_cast<size_t>(Pkt->stream_index) < scales.size()
                       ? scales[static_cast<size_t>(Pkt->stream_index)]
                       : 0;
    if (scale != 0) {
        // A scaled time never becomes the no-time-stamp value.
        auto scaled = [scale](int64_t T) {
            return std::max(SaturateToInt64(RoundHalfEven(static_cast<double>(T) * scale)), -INT64_MAX);
        };
        if (Pkt->pts != AV_NOPTS_VALUE) Pkt->pts = scaled(Pkt->pts);
        if (Pkt->dts != AV_NOPTS_VALUE) Pkt->dts = scaled(Pkt->dts);
    }

    // Only a format whose times may jump (MPEG-TS, MPEG-PS, Ogg) is corrected: elsewhere the prediction
    // runs ahead of real times after packets without a decoding time (Matroska with B-frames), and
    // moving the offset would shift every stream of the file. Subtitles are sparse by nature: a long
    // gap between two of them is no discontinuity.
    const AVInputFormat* format = input.Context->iformat;
    if (format && (format->flags & AVFMT_TS_DISCONT) && Pkt->dts != AV_NOPTS_VALUE &&
        Ist.NextPts != AV_NOPTS_VALUE && !CopyTimestamps &&
        Ist.Stream->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
        const int64_t pktTime = RescaleTime(Pkt->dts, tb, MicrosecondBase);
        const int64_t delta = SubtractTimes(pktTime, Ist.NextPts);
        if (std::fabs(static_cast<double>(delta)) > DtsDeltaThreshold * 1000000.0 ||
            AddTimes(pktTime, 1) < Ist.Pts) {
            offset = SubtractTimes(offset, delta);
            if (Verbose > 2 && OnLog)
                LogF(1, "timestamp discontinuity %lld, new offset= %lld", static_cast<long long>(delta),
                     static_cast<long long>(offset));
            const int64_t back = RescaleTime(delta, MicrosecondBase, tb);
            Pkt->dts = SubtractTimes(Pkt->dts, back);
            if (Pkt->pts != AV_NOPTS_VALUE) Pkt->pts = SubtractTimes(Pkt->pts, back);
        }
    }
}

void TCustomFFmpeg::RunPacketLoop() {
    PacketPtr& loopPacket = FState->Scratch.LoopPacket;
    if (!loopPacket) loopPacket.reset(lav::av_packet_alloc());
    AVPacket* pkt = loopPacket.get();
    if (!pkt) throw FFMpegException("av_mallocz fail");
    int64_t lastReport = FState->Report.TimerStart;
    FState->Report.ReportedTime = 0;
    for (;;) {
        WaitWhilePaused();
        if (StopRequested()) break;
        double optsMin = 0;
        int fileIndex = ChooseNextInput(optsMin);
        if (fileIndex < 0) break;
        if (optsMin >= static_cast<double>(RecordingTime) / 1000000.0) break;
        if (LimitFileSize != 0 && OutputCount() > 0) {
            // An output without a file of its own has no write position.
            AVIOContext* pb = JobOutput(0).Context->pb;
            if (pb && AvioTell(pb) > LimitFileSize) break;
        }

        AVFormatContext* ic = JobInput(fileIndex).Context.get();
        TInputFile& file = FState->Run.InputFiles[static_cast<size_t>(fileIndex)];
        int r = lav::av_read_frame(ic, pkt);
        if (r < 0) {
            file.EofReached = 1;
            if (r != AVERROR_EOF) LogF(0, "Error while reading %s: %s", ic->url, LibraryErrorText(r).c_str());
            if (Shortest) break;
            continue;
        }
        if (PacketDump && pkt->stream_index < file.StreamCount)
            lav::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, HexDump, ic->streams[pkt->stream_index]);

        if (pkt->stream_index < file.StreamCount) {
            const int istIndex = file.FirstStream + pkt->stream_index;
            TInputStream& ist = *FState->Run.InputStreams[static_cast<size_t>(istIndex)];
            if (ist.Discard == 0) {
                CorrectTimestamps(pkt, ist, fileIndex);
                if (OutputPacket(ist, istIndex, pkt) < 0) {
                    std::string msg = Format("Error while decoding stream #%d.%d", ist.FileIndex, ist.Index);
                    lav::av_packet_unref(pkt);
                    if (ExitOnError) throw FFMpegException(msg);
                    if (Verbose >= 0) Log(1, msg);
                    continue;
                }
            }
        }
        lav::av_packet_unref(pkt);

        int64_t now = lav::av_gettime();
        if (now - lastReport > ProgressInterval) {
            lastReport = now;
            PrintReport(false);
        }
    }
}

void TCustomFFmpeg::CloseOutputs() {
    // Buffered bytes that cannot reach the disk make a broken file, not a finished one.
    for (int i = 0; i < OutputCount(); ++i) {
        TJobOutput& out = JobOutput(i);
        AVFormatContext* oc = out.Context.get();
        if (!oc || !oc->pb || (oc->oformat->flags & AVFMT_NOFILE)) continue;
        // A file no name leads to any more holds what was written where nobody finds it.
        const std::string lost = out.File.Kept() ? out.File.Lost() : std::string();
        int err = out.Writer.Close();
        if (const int r = out.File.Close(); err >= 0) err = r;
        if (err < 0)
            throw FFMpegException(
                Format("Could not close output file #%d: %s", i, LibraryErrorText(err).c_str()));
        if (!lost.empty()) throw FFMpegException(Format("Could not close '%s': %s", oc->url, lost.c_str()));
    }
}

void TCustomFFmpeg::ShutdownRun() {
    for (size_t i = 0; i < FState->Run.InputStreams.size(); ++i)
        if (FState->Run.InputStreams[i]->DecodingNeeded) {
            WaitWhilePaused();
            OutputPacket(*FState->Run.InputStreams[i], static_cast<int>(i), nullptr);
        }

    // Every output gets its trailer; the first failure then fails the run.
    std::string trailerError;
    for (int i = 0; i < OutputCount(); ++i) {
        WaitWhilePaused();
        int r = lav::av_write_trailer(JobOutput(i).Context.get());
        if (r < 0 && trailerError.empty())
            trailerError =
                Format("Could not write trailer for output file #%d: %s", i, LibraryErrorText(r).c_str());
    }
    PrintReport(true);

    // An encoder's two-pass statistics stay with its context, which frees them after the close
    // (EncoderContextFree).
    for (auto& ost : FState->Run.OutputStreams) ost->EncoderOpen.Close();
    for (auto& ist : FState->Run.InputStreams) ist->DecoderOpen.Close();
    if (!trailerError.empty()) throw FFMpegException(trailerError);
    CloseOutputs();
    // An output no packet reached holds a header at most, which no reader opens: unless the job was
    // stopped, it failed to make that file.
    if (!StopRequested())
        for (int i = 0; i < OutputCount(); ++i)
            if (JobOutput(i).PacketCount == 0)
                throw FFMpegException(
                    Format("%s: Output file is empty, nothing was encoded", JobOutput(i).Context->url));
    SetFinished(!StopRequested());
    // A stopped job keeps what it wrote; an output no packet reached holds nothing to keep.
    if (StopRequested()) DiscardUnwrittenOutputs();
}

void TCustomFFmpeg::TranscodeCleanup() {
    // Each record releases what its stages hold, a codec it holds open too; the contexts are the input
    // and output files', which outlive the tables.
    TJobState::TRun& run = FState->Run;
    run.InputFiles.clear();
    run.InputStreams.clear();
    run.OutputStreams.clear();
}
