// Progress report: how far a run has come, as an event or a status line, and the size summary at the end.
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "MediaInline.h"
#include "MyUtilHlpr.h"
#include "SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace {

constexpr size_t ReportLineSize = 1024;
// The time of a run whose outputs hold nothing yet.
constexpr double NoTimeYet = 1e10;

// Each piece goes at the current end of the line with the room left, so the line is cut at 1023.
class TReportLine {
  public:
    TReportLine() { FBuf[0] = 0; }
    void Add(const char* Fmt, ...) __attribute__((format(printf, 2, 3))) {
        size_t len = std::strlen(FBuf);
        if (len + 1 >= ReportLineSize) return;
        va_list ap;
        va_start(ap, Fmt);
        lav::my_vsnprintf(FBuf + len, ReportLineSize - len, Fmt, ap);
        va_end(ap);
    }
    std::string Text() const { return FBuf; }

  private:
    char FBuf[ReportLineSize];
};

} // namespace

TReportResult BuildReport(const std::vector<TReportStream>& Streams, int64_t TotalSize, float Elapsed,
                          bool Last, bool HasHandler, int Verbose, bool QpHistogram,
                          std::array<int64_t, 52>& QpCounters, int Duplicated, int Dropped,
                          double& Furthest) {
    TReportResult r;
    TReportLine line;
    double ti = NoTimeYet;
    bool videoSeen = false;
    // Subtitles come and go: while the run goes on they hold the time back only in an output of nothing
    // else.
    const bool subtitlesOnly =
        std::all_of(Streams.begin(), Streams.end(), [](const TReportStream& s) { return s.Subtitle; });
    // A stream at its frame limit holds the time back no more while another goes on.
    const bool goingOn = std::any_of(Streams.begin(), Streams.end(), [](const TReportStream& s) {
        return !s.Ended && !s.Subtitle && !(s.Waiting && !s.Fed);
    });
    // At the end the output is as long as its longest stream.
    double longest = -NoTimeYet;
    for (const TReportStream& s : Streams) {
        // A stream whose first packet is still ahead in the input holds nothing back, and a video
        // stream of that kind has no frames to tell yet.
        if (s.Waiting && !s.Fed) continue;
        const double q = s.Copy ? -1.0 : static_cast<double>(s.Quality) / FF_QP2LAMBDA;
        if (s.Video && videoSeen) line.Add("q=%2.1f ", q);
        if (s.Video && !videoSeen) {
            if (s.FrameNumber < 1) return r;
            r.FrameNumber = s.FrameNumber;
            r.Fps = Elapsed > 1.0f
                        ? SaturateToInt32(std::trunc(s.FrameNumber / static_cast<double>(Elapsed) + 0.5))
                        : 0;
            r.Quality = static_cast<float>(q);
            line.Add("frame=%5d fps=%3d q=%3.1f ", r.FrameNumber, r.Fps, q);
            if (Last) line.Add("L");
            if (QpHistogram) {
                const double qp = std::nearbyint(static_cast<double>(s.Quality) / FF_QP2LAMBDA);
                if (qp >= 0 && qp < static_cast<double>(QpCounters.size()))
                    QpCounters[static_cast<size_t>(qp)]++;
                for (size_t j = 0; j < 32; ++j)
                    line.Add("%X", Round32(std::log2(static_cast<double>(QpCounters[j]) + 1)));
            }
            if (s.PsnrOn) {
                double errorSum = 0, scaleSum = 0;
                static const char Letters[3] = {'Y', 'U', 'V'};
                line.Add("PSNR=");
                for (size_t j = 0; j < 3; ++j) {
                    double error, scale = static_cast<double>(s.Width) * s.Height * 255.0 * 255.0;
                    if (Last) {
                        error = static_cast<double>(s.TotalError[j]);
                        scale *= s.FrameNumber;
                    } else {
                        error = static_cast<double>(s.Error[j]);
                    }
                    if (j) scale /= 4;
                    errorSum += error;
                    scaleSum += scale;
                    line.Add("%c:%2.2f ", Letters[j], Psnr(error / scale));
                }
                line.Add("*:%2.2f ", Psnr(errorSum / scaleSum));
            }
            videoSeen = true;
        }
        if (!s.Waiting) longest = std::max(longest, s.Pts);
        if ((s.Subtitle && !subtitlesOnly) || (s.Ended && goingOn)) continue;
        // The output is only as far as its slowest stream; one that has been fed but has written
        // nothing yet (an encoder still looking ahead) keeps it where that stream begins.
        ti = std::min(ti, s.Waiting ? s.FedAt : s.Pts);
    }
    if (Last && longest > -NoTimeYet) ti = longest;
    // A stream joining late may begin a little behind what the others had written: the time the run
    // has reported stays.
    if (ti < NoTimeYet) Furthest = ti = std::max(ti, Furthest);
    if (ti < 0.01) ti = 0.01;
    r.Shown = true;
    // Until some output holds a time, the event carries none (the time itself does not fit).
    r.CurrentDuration = ti >= NoTimeYet ? 0 : SaturateToInt32(std::trunc(ti * 1000));
    if (HasHandler || Verbose > 0 || Last) {
        const double bitrate = static_cast<double>(TotalSize) * 8 / ti / 1000.0;
        r.BitRate = static_cast<float>(bitrate);
        line.Add("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", static_cast<double>(TotalSize) / 1024.0, ti,
                 bitrate);
        if (Verbose > 1) line.Add(" dup=%d drop=%d", Duplicated, Dropped);
        r.Emitted = true;
    }
    r.Line = line.Text();
    return r;
}

std::string ReportSummary(int64_t VideoSize, int64_t AudioSize, int64_t ExtraSize, int64_t TotalSize) {
    const int64_t raw = VideoSize + AudioSize + ExtraSize;
    std::string s = Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB ", VideoSize / 1024.0,
                           AudioSize / 1024.0, ExtraSize / 1024.0);
    // Nothing encoded gives no ratio to tell.
    if (raw > 0)
        s += Format("muxing overhead %.2f%%",
                    static_cast<double>(TotalSize - raw) * 100.0 / static_cast<double>(raw));
    else
        s += "muxing overhead unknown";
    return s + "\r\n";
}

void TCustomFFmpeg::PrintReport(bool IsLastReport) {
    int64_t total = 0;
    // An output without a file of its own (the null muxer) has written nothing.
    if (AVIOContext* pb = OutputCount() > 0 && JobOutput(0).Context ? JobOutput(0).Context->pb : nullptr) {
        total = lav::avio_size(pb);
        if (total < 0) total = AvioTell(pb);
    }
    std::vector<TReportStream> streams;
    streams.reserve(FState->Run.OutputStreams.size());
    for (const auto& ost : FState->Run.OutputStreams) {
        const AVCodecContext* enc = ost->Encoder;
        TReportStream s;
        s.Video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
        s.Copy = !ost->EncodingNeeded;
        s.PsnrOn = enc->flags & AV_CODEC_FLAG_PSNR;
        s.FrameNumber = ost->FrameNumber;
        s.Width = enc->width;
        s.Height = enc->height;
        s.Quality = ost->Video.LastQuality;
        s.Error = ost->Video.LastError;
        for (size_t j = 0; j < s.TotalError.size(); ++j) s.TotalError[j] = enc->error[j];
        s.Subtitle = enc->codec_type == AVMEDIA_TYPE_SUBTITLE;
        s.Ended = AtFrameLimit(*ost);
        s.Waiting = ost->MuxedPackets == 0;
        s.Fed = ost->Fed;
        s.FedAt = ost->FedAt;
        s.Pts = TimeInSeconds(ost->MuxedEnd, ost->Stream->time_base);
        streams.push_back(s);
    }
    const float elapsed =
        static_cast<float>(static_cast<double>(lav::av_gettime() - FState->Report.TimerStart) / 1000000.0);
    TReportResult r = BuildReport(streams, total, elapsed, IsLastReport, static_cast<bool>(OnProgress),
                                  Verbose, QpHistogram != 0, FState->Report.QpCounters, FramesDuplicated,
                                  FramesDropped, FState->Report.ReportedTime);
    if (!r.Shown) return;
    // The report's own verbosity rules decide here, not the log filter.
    if (r.Emitted) {
        if (OnProgress)
            OnProgress(this, r.FrameNumber, r.Fps, r.CurrentDuration, r.Quality, r.BitRate, total,
                       TotalOutputDuration);
        else if (Verbose >= 0 && OnLog)
            OnLog(this, 1, r.Line);
    }
    if (IsLastReport && Verbose >= 0 && OnLog)
        OnLog(this, 1, ReportSummary(VideoSize, AudioSize, ExtraSize, total));
}
