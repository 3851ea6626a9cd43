#pragma once
// The media probe: opens one media file, or attaches read-only to an engine's open input, and
// reports its container and streams; a file it opened itself can be sought and decoded one video
// frame at a time into a 24-bit bitmap.
//
// Used by one thread at a time. Codec open and close and stream probing are made under CodecLock.
#include "AVFormatHlpr.h"
#include "Bitmap.h"
#include "CodecLock.h"
#include "LibAVHeaders.h"
#include "LibFree.h"
#include "SwScaleHlpr.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The container record; without a file the numbers are -1 and the texts all zero.
struct TAVFileInfo {
    int64_t StartTime; // microseconds, AV_NOPTS_VALUE when the container has none
    int64_t Duration;  // microseconds, AV_NOPTS_VALUE when the container has none
    int32_t BitRate;   // bits per second, 0 when none
    int64_t Timestamp; // creation time in seconds since 1970 UTC, 0 when none
    char Title[512];
    char Author[512];
    char Copyright[512];
    char Comment[512];
    char Album[512];
    int32_t Year;
    int32_t Track;
    char Genre[32];
};

// One video stream; every early return of GetVideoStreamInfo leaves these defaults.
struct TVideoStreamInfo {
    char Language[4] = {};
    char CodecName[32] = {};
    int64_t StartTime = -1; // stream time base
    int64_t StartTimeUs = -1;
    int64_t Duration = -1; // stream time base
    int64_t DurationUs = -1;
    int32_t BitRate = -1;
    int32_t Height = -1;
    int32_t Width = -1;
    float DisplayAspect = -1.0f;
    int32_t PixelFormat = -1;
    int32_t FrameRateNum = -1;
    int32_t FrameRateDen = -1;
};

// The text of a failed open. FormatForced tells "no demuxer knew the data" from "its header is
// broken", which the libraries report with the same code.
std::string ProbeOpenErrorText(const std::string& FileName, int ErrorCode, bool FormatForced);
// Hours (not limited to 24), minutes, seconds and milliseconds: "00:01:05.500".
std::string FormatDuration(int64_t Microseconds);

class TAVProbe {
  public:
    TAVProbe();
    ~TAVProbe();
    TAVProbe(const TAVProbe&) = delete;
    TAVProbe& operator=(const TAVProbe&) = delete;

    // Raises Exception when one of the media libraries the probe needs is not bound.
    void CheckLibraries();
    // AFormat empty lets the library detect the format; False with LastError on failure.
    bool LoadFile(const std::string& AFileName, const std::string& AFormat);
    // Copies at once everything the queries read from a context opened elsewhere (before its job
    // starts); the context is never touched again, so the probe stays safe while the job runs.
    void Attach(const AVFormatContext* AContext);
    void Close();

    int StreamCount() const { return FStreamCount; }
    int ProgramCount() const { return FProgramCount; }
    int AudioStreamCount() const { return FAudioStreamCount; }
    int VideoStreamCount() const { return FVideoStreamCount; }
    int SubtitleStreamCount() const { return FSubtitleStreamCount; }
    int FirstAudioStream() const { return FFirstAudioStream; }
    int FirstVideoStream() const { return FFirstVideoStream; }
    int FirstSubtitleStream() const { return FFirstSubtitleStream; }
    const std::string& ForcedFormat() const { return FForcedFormat; }
    const std::string& LastError() const { return FLastError; }
    // The library's result code behind the last failed LoadFile; 0 when the failure had none.
    int LastErrorCode() const { return FLastErrorCode; }

    std::string GetFileName();
    int64_t GetFileSize();
    std::string GetFormatName();
    TBitmap* GetBitmap();
    std::string FileName() { return GetFileName(); }
    int64_t FileSize() { return GetFileSize(); }
    std::string FormatName() { return GetFormatName(); }
    TBitmap* Bitmap() { return GetBitmap(); }

    void GetFileInfo(TAVFileInfo& AInfo);
    // AStream < 0 asks for the first video stream.
    void GetVideoStreamInfo(int AStream, TVideoStreamInfo& AInfo);
    // Every line ends with CR LF; '' without a file.
    std::string GetInfoText();

    // A single picture or a picture sequence ("image2", "image2pipe", every "*_pipe" demuxer).
    bool IsImageInput() const;

    // ATime in microseconds; AStream < 0 lets the probe choose the stream.
    bool Seek(int AStream, int64_t ATime);
    // Decodes the next picture of a video stream (AStream < 0: the first one) into the frame
    // bitmap, which stays the probe's and is returned by every call.
    TBitmap* ReadVideoFrame(int AStream);
    // Raises what ReadVideoFrame(AStream) raises for a stream that no decoder reads, without reading
    // or opening a decoder; nothing for a stream it would not decode. An attached probe answers too,
    // from what it copied.
    void CheckVideoDecoder(int AStream);

  protected:
    // The file the probe opened itself; nullptr when attached or without a file.
    AVFormatContext* FormatContext() const { return FFormatContext.get(); }

  private:
    // The open decoder of one stream. Declared in this order, the codec closes before its context goes.
    struct TDecoder {
        CodecContextPtr Context;
        TOpenCodec Open;
    };

    // What the queries read about one stream, one program and the whole file.
    struct TStreamData {
        int Type = AVMEDIA_TYPE_UNKNOWN;
        bool AttachedPicture = false;
        int Id = 0;
        char Language[4] = {};
        AVRational TimeBase{0, 1};
        AVRational RealFrameRate{0, 0};
        AVRational CodecTimeBase{0, 1};
        int64_t StartTime = AV_NOPTS_VALUE;
        int64_t Duration = AV_NOPTS_VALUE;
        // A copy of the stream's codec parameters; the codec's text is made from it when the report
        // first needs it.
        std::unique_ptr<AVCodecParameters, LibFree<&lav::avcodec_parameters_free>> Parameters;
        mutable std::optional<std::string> CodecText;
        std::string CodecName;
        int64_t BitRate = 0;
        int Width = 0, Height = 0;
        AVRational SampleAspectRatio{0, 1};
        int PixelFormat = -1;
    };
    struct TProgramData {
        int Id = 0;
        std::string Name, Provider;
        std::vector<int> StreamIndexes;
    };
    struct TSourceData {
        std::string FileName, FormatName, FormatLongName;
        int FormatFlags = 0;
        int64_t FileSize = -1;
        TAVFileInfo FileInfo{};
        std::vector<TStreamData> Streams;
        std::vector<TProgramData> Programs;
    };

    static TSourceData CaptureSource(const AVFormatContext* Context, bool Owned);
    bool Attached() const { return FSource && !FOwnsContext; }
    void UpdateStreamCounts();
    void AddStreamLine(std::vector<std::string>& Lines, int AStream) const;
    void NeedFrameBitmap();
    void NeedCopyBitmap();
    void EmptyFrame();
    void BlankFrame();
    void OpenDecoder(int AStream);
    // The decoder for the parameters of stream AStream; raises when there is none.
    static const AVCodec* DecoderOf(const AVCodecParameters* Par, int AStream);
    // A seek of AStream to time stamp 0 that would leave an untouched file where it stands.
    bool SeekToStartStaysPut(int AStream) const;
    // True with the next picture of the stream in FPicture; False at its end or at the read cap.
    bool DecodePicture(int AStream);
    // Converts FPicture into the frame bitmap; False (after logging) when it cannot.
    bool PictureToBitmap();

    std::unique_ptr<AVFormatContext, LibFree<&lav::avformat_close_input>> FFormatContext;
    bool FOwnsContext = false;
    // Nothing read or sought since LoadFile opened the file.
    bool FUntouched = false;
    // Present while a file is open or attached.
    std::optional<TSourceData> FSource;
    std::string FLastError;
    int FLastErrorCode = 0;
    std::string FForcedFormat;
    int FStreamCount = -1;
    int FProgramCount = -1;
    int FAudioStreamCount = -1;
    int FVideoStreamCount = -1;
    int FSubtitleStreamCount = -1;
    int FFirstAudioStream = -1;
    int FFirstVideoStream = -1;
    int FFirstSubtitleStream = -1;
    std::unique_ptr<TDecoder> FDecoder;
    int FDecoderStream = -1;
    std::unique_ptr<SwsContext, LibFree<&lav::sws_freeContext>> FScaleContext;
    std::unique_ptr<TBitmap> FFrameBitmap;
    std::unique_ptr<TBitmap> FCopyBitmap;
    bool FImageDone = false;
    TLibBuffer FRGBBuffer;
    FramePtr FPicture;
    PacketPtr FPacket;
};
