#pragma once
// The types of one transcoding run and the free routines of its stages: the audio and video
// output states, the progress report, the run tables of input and output streams, the rotation,
// the encoder choices. The job class that owns them is in FFmpeg.h.
#include "FFmpegFilterGraph.h"
#include "LibAVHeaders.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- audio output ----
// What the drift correction does with one buffer of decoded audio.
struct TAudioSyncStep {
    enum TKind { None, Drop, Insert, Compensate };
    TKind Kind = None;
    int64_t Samples = 0;  // input samples dropped, or samples of silence put in front
    int Compensation = 0; // samples the resampler stretches or squeezes by
    bool ClearIsStart = false;
};
// Delta: samples the output lags (positive) or leads its input, in encoder samples. FrameBytes: bytes of
// one input sample over all channels; the silence put in front is capped at 131072 bytes of input.
TAudioSyncStep AudioSyncStep(long double Delta, int DecoderRate, int EncoderRate, int InputSamples,
                             int FrameBytes, bool IsStart, int SyncMethod, float DriftThreshold);
// Per output stream: the format the resampler was made for, the converted samples and the frame
// handed to the encoder.
struct TAudioOutState {
    int InFormat = -1, InRate = 0;
    AVChannelLayout InLayout{};
    std::vector<uint8_t*> Converted; // planes of one block in the encoder's format
    int ConvertedCapacity = 0;
    std::vector<uint8_t*> Input; // planes of the buffer in hand
    AVFrame* Frame = nullptr;
    TAudioOutState() = default;
    TAudioOutState(const TAudioOutState&) = delete;
    TAudioOutState& operator=(const TAudioOutState&) = delete;
    ~TAudioOutState();
};

// ---- video output ----
// How often one picture goes out under the sync method (0 drops it); SyncOpts follows the input time
// where the method says so. FrameTime is the encoder time base in seconds, InputTime in its units.
// A gap of more than MaxRepeatedFrames is not filled: the picture goes out once at the input's time,
// and Skipped holds the repeats it would have taken (0 otherwise).
constexpr int64_t MaxRepeatedFrames = 3240000;
int64_t VideoRepeatCount(int SyncMethod, double FrameTime, double InputTime, int64_t& SyncOpts,
                         int64_t& Skipped);
// Whether the sync method fills the output's time, so that a pause in the input can be held.
bool VideoHoldsGaps(int SyncMethod, double FrameTime);
// How often the picture before this one goes out again to hold a pause in the input, so that this one
// comes at its own time: the input time is more than one and a half input frames (InputFrame, in output
// frames; 0 when unknown) past the previous picture's, under a sync method that fills time. 0 otherwise,
// and for a pause past MaxRepeatedFrames. Times as for VideoRepeatCount.
int64_t VideoGapRepeats(int SyncMethod, double FrameTime, double InputTime, double PreviousInputTime,
                        double InputFrame, int64_t SyncOpts);
// View sets View to the planes of Src without its top and left bands: no copy, no reference, so it is
// valid while Src is. False for a format other than 8-bit planar YUV or bands outside the picture.
bool CropPictureView(AVFrame* View, const AVFrame* Src, int Top, int Left);
// Paints the four bands of Dst (Width x Height) in Color (Y, U, V) and copies Src into the inner area;
// without Src the inner area is left as it is. False for a format other than 8-bit planar YUV.
bool PadPicture(AVFrame* Dst, const AVFrame* Src, int Height, int Width, int PixFmt, int PadTop,
                int PadBottom, int PadLeft, int PadRight, const std::array<int, 3>& Color);
double Psnr(double X);
// One line of the per-frame statistics file.
struct TVideoStatsLine {
    int FrameNumber = 0;
    float Quality = 0; // lambda
    bool HasPsnr = false;
    double Error = 0; // the coded frame's first error sum
    int Width = 0, Height = 0;
    int FrameSize = 0;
    int64_t VideoSize = 0;
    int64_t SyncOpts = 0;
    double FrameTime = 0; // encoder time base in seconds
    int PictType = 0;
};
void WriteVideoStatsLine(FILE* F, const TVideoStatsLine& L);
// Per output stream: the decoded geometry the crop, scaler and pad are set up for (format -1 until the
// first picture), what the encoder said of its last picture, the picture before the one in hand with its
// input time (output frames; kept only where a pause can be held), and the frame records of the views.
struct TVideoOutState {
    int SourceWidth = 0, SourceHeight = 0, SourceFormat = -1;
    AVFrame* PreviousPicture = nullptr;
    double PreviousInputTime = 0;
    float LastQuality = 0; // lambda, from the packets' quality statistics
    int LastPictType = 0;
    std::array<uint64_t, 3> LastError{};
    bool SameqWarned = false;
    AVFrame* CropView = nullptr;
    AVFrame* PadView = nullptr;
    AVFrame* EncodeFrame = nullptr;
    TVideoOutState() = default;
    TVideoOutState(const TVideoOutState&) = delete;
    TVideoOutState& operator=(const TVideoOutState&) = delete;
    ~TVideoOutState();
};

// ---- progress report ----
// What the report reads of one output stream.
struct TReportStream {
    bool Video = false, Copy = false, PsnrOn = false;
    bool Subtitle = false;
    bool Waiting = false; // nothing written yet: the output's time stays where the stream begins
    // Something reached the stream (a decoded frame, a packet to copy), at this output time; a stream
    // nothing has reached yet is not in the output so far.
    bool Fed = true;
    double FedAt = 0;
    int FrameNumber = 0, Width = 0, Height = 0;
    float Quality = 0; // lambda of the last coded frame
    std::array<uint64_t, 3> Error{}, TotalError{};
    double Pts = 0; // seconds written so far: the end of the furthest packet
};
struct TReportResult {
    bool Shown = false;   // false: a video stream has no frame yet, so no line, no event, no summary
    bool Emitted = false; // the figures go out as an event or a status line
    std::string Line;
    int FrameNumber = -1, Fps = -1, CurrentDuration = 0;
    float Quality = -1, BitRate = 0;
};
TReportResult BuildReport(const std::vector<TReportStream>& Streams, int64_t TotalSize, float Elapsed,
                          bool Last, bool HasHandler, int Verbose, bool QpHistogram,
                          std::array<int64_t, 52>& QpCounters, int Duplicated, int Dropped, double& Furthest);
// The size summary of the last report.
std::string ReportSummary(int64_t VideoSize, int64_t AudioSize, int64_t ExtraSize, int64_t TotalSize);

// ---- run tables ----
struct TInputFile {
    int EofReached = 0;
    int FirstStream = 0; // index of the file's first stream in the input stream table
    int StreamCount = 0;
};

struct TInputStream {
    int FileIndex = 0;
    int Index = 0;
    AVStream* Stream = nullptr;
    AVCodecContext* Decoder = nullptr; // owned by InputStreamCodecs
    int Discard = 1;
    int DecodingNeeded = 0;
    int64_t Start = 0; // wall clock when rate emulation began
    int Frame = 0;
    int64_t NextPts = AV_NOPTS_VALUE; // microseconds
    int64_t Pts = 0;                  // microseconds
    int IsStart = 1;
    bool RateEmu = false;
    float Quality = 0;
    // The counterclockwise turn (90, 180 or 270 degrees) the stream's display matrix asks of its
    // pictures; decoded pictures are turned so before anything else sees them.
    int Rotation = 0;
    TVideoFilterGraph Upright;
    // The size of the pictures the stream hands on: the decoder's, turned.
    int PictureWidth() const;
    int PictureHeight() const;
};

struct TOutputStream {
    int FileIndex = 0;
    int Index = 0;
    int SourceIndex = 0;
    AVStream* Stream = nullptr;
    AVCodecContext* Encoder = nullptr; // owned by OutputStreamCodecs; never opened for a copy
    float Quality = 0;                 // a fixed quantiser's lambda, unrounded; 0 without one
    int EncodingNeeded = 0;
    int FrameNumber = 0;
    TInputStream* SyncInput = nullptr;
    int64_t SyncOpts = 0;
    // End of the furthest packet handed to the muxer, in the stream's time base, and how many went.
    int64_t MuxedEnd = 0;
    int64_t MuxedPackets = 0;
    // Whether anything reached the stream yet, and the output time (seconds) of the first that did.
    bool Fed = false;
    double FedAt = 0;
    // The encoder holds everything up to the recording time: no more decoded data goes to it.
    bool RecordingEnded = false;
    bool CodedKeyFrame = false;
    int VideoResample = 0;
    AVFrame* PictTmp = nullptr;
    SwsContext* ScaleContext = nullptr;
    int ResampleHeight = 0;
    int VideoCrop = 0, CropTop = 0, CropLeft = 0;
    int VideoPad = 0, PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    int AudioResample = 0;
    SwrContext* Resampler = nullptr;
    AVAudioFifo* Fifo = nullptr;
    FILE* LogFile = nullptr;
    std::vector<AVBSFContext*> BitstreamFilters; // the stream's chain, in order
    TAudioOutState Audio;
    TVideoOutState Video;
    // Built for an encoded video stream when "vfilters" is in use.
    TVideoFilterGraph FilterGraph;
};

// A cover that the demuxer shows as a video stream of one picture: never the input's video.
inline bool IsAttachedPicture(const AVStream* St) {
    return (St->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// ---- rotation ----
// All in FFmpegRotation.cpp, with TInputStream's picture sizes and TCustomFFmpeg::TurnUpright.
// The counterclockwise turn, 90, 180 or 270 degrees, that the stream's display matrix asks of its
// pictures; 0 without a matrix and for one that is no plain quarter turn (a flip, an odd angle).
int PictureRotation(const AVStream* St);
// The sample aspect of a picture turned by Rotation degrees, or turned back: a quarter turn swaps its
// terms; an unknown aspect (0) stays unknown.
AVRational TurnedAspect(AVRational SampleAspect, int Rotation);
// Gives To a copy of the display matrix From carries, if any; false when there was no memory for it.
bool CopyDisplayMatrix(const AVStream* From, AVStream* To);

// ---- outputs ----
// False when the filter text names a filter that changes the picture size.
bool HasNoResizeFilter(const std::string& Filters);
// The pixel format an encoder gets for pictures of Wanted: Wanted when the encoder takes it at the
// context's Strictness, else its full-range twin when taken, else the first format taken.
AVPixelFormat EncoderPixelFormat(const AVCodec* Codec, int Strictness, AVPixelFormat Wanted);
// The sample rate an encoder gets for sound of Wanted Hz: Wanted when the encoder lists no rates or
// lists it, else the smallest listed rate above it, else the largest below.
int EncoderSampleRate(const AVCodec* Codec, int Wanted);
// The channel layout an encoder gets for sound of Wanted channels: the usual layout of that count
// when the encoder lists no layouts or lists it, else a listed layout of that count, else the listed
// layout nearest in count (stereo first among equally near ones for more than two channels).
void EncoderChannelLayout(const AVCodec* Codec, int Wanted, AVChannelLayout& Layout);

// ---- packet dispatch ----
// Playing time of the stream's sync input past the start time, in seconds.
double GetSyncTime(const TOutputStream& Ost, int64_t StartTime);
// Scales decoded samples in place by Volume/256, in the frame's own sample format.
void ApplyVolume(AVFrame* Frame, int Volume);
