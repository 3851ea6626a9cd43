// Audio output: decoded samples of an input stream become encoded packets of an output stream, through
// one resampler (rate, channels and sample format), the drift correction and a FIFO of encoder frames.
#include "AVCodecHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "MediaInline.h"
#include "SwResampleHlpr.h"
#include "SysUtils.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {
// The most input, silence included, one correction may hand on.
constexpr int64_t SilenceCapBytes = 131072;
} // namespace

TAudioSyncStep AudioSyncStep(long double Delta, int DecoderRate, int EncoderRate, int InputSamples,
                             int FrameBytes, bool IsStart, int SyncMethod, float DriftThreshold) {
    TAudioSyncStep step;
    const long double magnitude = std::fabs(Delta);
    if (magnitude <= 50 || EncoderRate <= 0 || FrameBytes <= 0) return step;
    if (IsStart || magnitude > static_cast<long double>(DriftThreshold) * EncoderRate) {
        const long double scaled = std::trunc(Delta * DecoderRate / EncoderRate);
        const int64_t samples = SaturateToInt64(static_cast<double>(scaled));
        if (samples < 0) {
            step.Kind = TAudioSyncStep::Drop;
            step.Samples = samples < -static_cast<int64_t>(InputSamples) ? InputSamples : -samples;
            // A buffer dropped whole leaves the stream at its start.
            step.ClearIsStart = step.Samples < InputSamples;
        } else {
            step.Kind = TAudioSyncStep::Insert;
            const int64_t capSamples = SilenceCapBytes / FrameBytes;
            if (samples <= capSamples - InputSamples) {
                step.Samples = samples;
                step.ClearIsStart = true;
            } else {
                // The rest of the gap is filled by the next buffers.
                step.Samples = capSamples - InputSamples > 0 ? capSamples - InputSamples : 0;
            }
        }
    } else if (SyncMethod > 1) {
        step.Kind = TAudioSyncStep::Compensate;
        step.Compensation =
            ClipInt(SaturateToInt32(static_cast<double>(std::trunc(Delta))), -SyncMethod, SyncMethod);
    }
    return step;
}
