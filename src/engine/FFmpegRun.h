#pragma once
// The types of one transcoding run and the free routines of its stages: the owners of what the stages
// hold, the audio and video output states, the progress report, the run tables of input and output
// streams, what set-up made of each stream and the records of the job's input and output files, the
// job's run state, the rotation, the encoder choices. The job class that holds them is in FFmpeg.h.
#include "FFmpeg.h"
#include "FFmpegFilterGraph.h"
#include "FFmpegHook.h"
#include "FFmpegOutputFile.h"
#include "LibAVHeaders.h"
#include "LibFree.h"
#include "MyUtilHlpr.h"
#include "SwResampleHlpr.h"
#include "SwScaleHlpr.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// ---- owners of what the stages hold ----
using ScalerPtr = std::unique_ptr<SwsContext, LibFree<&lav::sws_freeContext>>;
using ResamplerPtr = std::unique_ptr<SwrContext, LibFree<&lav::swr_free>>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, LibFree<&lav::av_audio_fifo_free>>;
using BitstreamFilterPtr = std::unique_ptr<AVBSFContext, LibFree<&lav::av_bsf_free>>;
// A file of the support library (my_fopen): the statistics files.
using SupportFilePtr = std::unique_ptr<FILE, LibFree<&lav::my_fclose>>;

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
// A channel layout owned: the map of a custom order goes with it.
struct TChannelLayout {
    AVChannelLayout Layout{};
    TChannelLayout() = default;
    TChannelLayout(TChannelLayout&& From) noexcept;
    TChannelLayout& operator=(TChannelLayout&& From) noexcept;
    ~TChannelLayout();
};
// Per output stream: the resampler with the format it was made for, the FIFO of samples for whole
// encoder frames, the converted samples and the frame handed to the encoder.
struct TAudioOutState {
    ResamplerPtr Resampler;
    AudioFifoPtr Fifo;
    int InFormat = -1, InRate = 0;
    TChannelLayout InLayout;
    std::vector<uint8_t*> Converted;      // planes of one block in the encoder's format
    LibMemoryPtr<uint8_t> ConvertedBlock; // that block (av_samples_alloc): Converted[0]
    int ConvertedCapacity = 0;
    std::vector<uint8_t*> Input; // planes of the buffer in hand
    FramePtr Frame;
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
// Per output stream: the scaler and its target picture (or the padding's, without scaling), the decoded
// geometry the crop, scaler and pad are set up for (format -1 until the first picture), what the encoder
// said of its last picture, the picture before the one in hand with its input time (output frames; kept
// only where a pause can be held), and the frame records of the views.
struct TVideoOutState {
    ScalerPtr ScaleContext;
    FramePtr PictTmp;
    int SourceWidth = 0, SourceHeight = 0, SourceFormat = -1;
    FramePtr PreviousPicture;
    double PreviousInputTime = 0;
    float LastQuality = 0; // lambda, from the packets' quality statistics
    int LastPictType = 0;
    std::array<uint64_t, 3> LastError{};
    bool SameqWarned = false;
    FramePtr CropView;
    FramePtr PadView;
    FramePtr EncodeFrame;
};

// ---- progress report ----
// What the report reads of one output stream.
struct TReportStream {
    bool Video = false, Copy = false, PsnrOn = false;
    bool Subtitle = false;
    bool Ended = false;   // at its frame limit: it takes no more while the others go on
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

// ---- codec threads ----
// The thread count the run gives an encoder of Codec for the job's ThreadCount (0: the libraries' own).
int EncoderThreads(const AVCodec* Codec, int ThreadCount);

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
    AVCodecContext* Decoder = nullptr; // the input's, made when it was opened
    // The decoder while the run has it open; it closes when the run's tables go, before the input does.
    TOpenCodec DecoderOpen;
    int Discard = 1;
    int DecodingNeeded = 0;
    int64_t Start = 0; // wall clock when rate emulation began
    int Frame = 0;
    int64_t NextPts = AV_NOPTS_VALUE; // microseconds
    int64_t Pts = 0;                  // microseconds
    // When a decoded picture without a time of its own is shown: the one before it ends then.
    int64_t NextPicturePts = AV_NOPTS_VALUE;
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
    AVCodecContext* Encoder = nullptr; // the output's, made by its stream builder; never opened for a copy
    // The encoder while the run has it open; it closes when the run's tables go, before the output does.
    TOpenCodec EncoderOpen;
    float Quality = 0; // a fixed quantiser's lambda, unrounded; 0 without one
    int EncodingNeeded = 0;
    int FrameNumber = 0;
    TInputStream* SyncInput = nullptr;
    int64_t SyncOpts = 0;
    // End of the furthest packet handed to the muxer, in the stream's time base, and how many went.
    int64_t MuxedEnd = 0;
    int64_t MuxedPackets = 0;
    // Decoding time of the last packet handed to the muxer, in the stream's time base.
    int64_t MuxedDts = AV_NOPTS_VALUE;
    // Whether anything reached the stream yet, and the output time (seconds) of the first that did.
    bool Fed = false;
    double FedAt = 0;
    // The encoder holds everything up to the recording time: no more decoded data goes to it.
    bool RecordingEnded = false;
    bool CodedKeyFrame = false;
    int VideoResample = 0;
    int ResampleHeight = 0;
    int VideoCrop = 0, CropTop = 0, CropLeft = 0;
    int VideoPad = 0, PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    int AudioResample = 0;
    // The two-pass statistics file of pass 1.
    SupportFilePtr LogFile;
    std::vector<BitstreamFilterPtr> BitstreamFilters; // the stream's chain, in order
    TAudioOutState Audio;
    TVideoOutState Video;
    // Built for an encoded video stream when "vfilters" is in use.
    TVideoFilterGraph FilterGraph;
};

// ---- the job's files ----
// What set-up made of each stream, which the run takes: an input stream's decoder context, made when
// its file was opened, and whether it is paced; an output stream's encoder context, made by its
// stream builder, whether it is a copy, and the fixed quantiser's lambda (118 x qscale), unrounded,
// 0 without one.
struct TInputStreamCodec {
    CodecContextPtr Decoder;
    bool RateEmu = false;
};
struct TOutputStreamCodec {
    EncoderContextPtr Encoder;
    bool StreamCopy = false;
    float Quality = 0;
};

// One input file of the job, from its opening to the job's release.
struct TJobInput {
    // Released in the reverse of this order: the decoder contexts, then the format context.
    InputContextPtr Context;
    // Per stream, made when the file was opened.
    std::vector<TInputStreamCodec> Codecs;
    // The offset the run adds to the file's times (microseconds), and what it was made of: the shift
    // asked for, "itsoffset", and the input's start with its start-time seek, which the offset takes
    // off unless times are copied.
    int64_t TsOffset = 0;
    int64_t TsShift = 0;
    int64_t StartTime = 0;
    // Per stream, the time stamp scale ("itsscale"; 0: none).
    std::vector<double> TsScales;
    // The file it was when opened, for a name of the file protocol.
    std::optional<TFileIdentity> File;
};

// A cover of an output: its stream there, the input stream it is of, its picture.
struct TCover {
    int Stream = 0;
    int InputFile = 0, InputStream = 0;
    PacketPtr Picture;
};

// One output file of the job, from its set-up to the job's release. Its members go in the reverse of
// the order they are declared in, and the output's release is that order, so it must not change: the
// writer is taken off the context and closed, the kept file closed and removed when the job made or
// wrote it and it stayed empty or is discarded, the covers and the encoders freed, the context last.
struct TJobOutput {
    OutputContextPtr Context;
    // What the stream builders made, per stream.
    std::vector<TOutputStreamCodec> Codecs;
    // Per stream: the bitstream filter chain it took when it was created, "name[,name...]".
    std::vector<std::string> BitstreamFilters;
    // The cover pictures set-up took from the inputs, as the container takes them: each the one packet
    // of its output stream, which the run writes after the header and its tables leave out.
    std::vector<TCover> Covers;
    // Packets the run handed to the muxer.
    int64_t PacketCount = 0;
    // The regular file set-up made or took, which alone the run writes and the job removes; discarded
    // (TOutputFile::Discard) when it is no result.
    TOutputFile File;
    // What the context writes through: the file's writer, or the library's for another protocol.
    TOutputWriter Writer;
};

// ---- the job's run state ----
// What only the engine's own files use of a job, stage by stage. The stages hold nothing of one another:
// each is released by resetting it, the frame-hook stage, a unit of its own (FFmpegHook.h), by its
// Release. The job's settings are the job's own (FFmpeg.h).
struct TJobState {
    // The run's tables: built by its set-up, released by TranscodeCleanup.
    struct TRun {
        std::vector<TInputFile> InputFiles;
        std::vector<std::unique_ptr<TInputStream>> InputStreams;
        std::vector<std::unique_ptr<TOutputStream>> OutputStreams;
    };
    // The per-frame statistics file ("vstats"), opened at the first encoded picture.
    struct TStatistics {
        SupportFilePtr VideoStats;
    };
    // The scratch of the packet and audio stages, and the packets and frames they use again and again.
    struct TScratch {
        LibMemoryPtr<uint8_t> SubtitleBuffer;
        TLibBuffer SilenceBuffer;
        PacketPtr LoopPacket, CopyPacket, EncodedPacket;
        FramePtr DecodedFrame, FilteredPicture, UprightPicture;
    };
    // The progress report: the run's start on the wall clock, the furthest output time it reported
    // (seconds), the quantiser histogram.
    struct TReport {
        int64_t TimerStart = 0;
        double ReportedTime = 0;
        std::array<int64_t, 52> QpCounters{};
    };

    // The job's files, in the order they were added, at most MAX_FILES of each.
    std::vector<std::unique_ptr<TJobInput>> Inputs;
    std::vector<std::unique_ptr<TJobOutput>> Outputs;
    // The time stamp scales given for the next input, which it takes when it is opened.
    std::vector<double> NextInputTsScales;
    // Declared after the files, so it goes first: the codecs its tables hold open close before the
    // files free their contexts.
    TRun Run;
    // The frame-hook stage, with the plug-ins and time ranges the job's settings gave it.
    TFrameHookStage Hook;
    TStatistics Statistics;
    TScratch Scratch;
    TReport Report;
};

// A cover that the demuxer shows as a video stream of one picture: never the input's video.
inline bool IsAttachedPicture(const AVStream* St) {
    return (St->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// A time base that times can be rescaled with: some demuxers leave a codec's at 1/0.
inline bool ValidTimeBase(AVRational Tb) {
    return Tb.num > 0 && Tb.den > 0;
}
// A time in seconds; 0 in a time base that cannot say one.
inline double TimeInSeconds(int64_t T, AVRational Tb) {
    return ValidTimeBase(Tb) ? static_cast<double>(T) * (static_cast<double>(Tb.num) / Tb.den) : 0;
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
// Whether the container's writer stores a picture marked as attached as the file's cover.
bool HoldsCover(const AVOutputFormat* Format);
// Whether every picture the container holds is a cover: a sound container whose pictures are PNG (MP3,
// FLAC, AIFF). An input's video does not go into one.
bool PicturesAreCovers(const AVOutputFormat* Format);
// False when the filter text names a filter that changes the picture size.
bool HasNoResizeFilter(const std::string& Filters);
// The sample aspect that shows pictures of Width x Height at DisplayAspect, as the containers can store
// it; 0/1 (none) when that is not finite.
AVRational SampleAspectOf(float DisplayAspect, int Width, int Height);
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
