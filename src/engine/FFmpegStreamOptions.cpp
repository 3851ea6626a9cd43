// The typed setters for stream maps, times, statistics files and metadata.
#include "AVUtilHlpr.h"
#include "DateTime.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "MyUtilHlpr.h"
#include "SysUtils.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <climits>
#include <cmath>
#include <unistd.h>

namespace {

// The library's own stream limit stands for the old fixed one; the table grows up to it.
constexpr int DefaultMaxStreams = 1000;
constexpr int MaxScaledStreams = 65536;
// A start or offset beyond this many microseconds (about 285 years) is refused: up to here every time
// the engine reckons with stays exact in a double, and any input's own times can still be added.
constexpr int64_t MaxOptionTime = int64_t{1} << 53;

// A number too large for an index stays out of range instead of wrapping onto a valid one.
int ToIndex(long V) {
    if (V > INT_MAX) return INT_MAX;
    if (V < INT_MIN) return INT_MIN;
    return static_cast<int>(V);
}

// strtol (base 0) at P; then one following character, if any, is skipped.
int ReadIndex(const char*& P) {
    char* end = nullptr;
    int v = ToIndex(lav::my_strtol(P, &end, 0));
    P = end;
    return v;
}

void SkipOne(const char*& P) {
    if (*P) ++P;
}

// The program folder when it is writable, else the user's data folder.
std::string StatisticsFolder() {
    std::string dir = IncludeTrailingPathDelimiter(QCoreApplication::applicationDirPath().toStdString());
    if (::access(dir.c_str(), W_OK) == 0) return dir;
    std::string data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString();
    ForceDirectories(data);
    return IncludeTrailingPathDelimiter(data);
}

} // namespace

void TCustomFFmpeg::AddStreamMap(const std::string& Text) {
    if (StreamMapCount >= MAX_STREAM_MAPS)
        throw FFMpegException(Format("Too many stream maps (at most %d)", MAX_STREAM_MAPS));
    TStreamMap& m = StreamMaps[static_cast<size_t>(StreamMapCount++)];
    const char* p = Text.c_str();
    m.FileIndex = ReadIndex(p);
    SkipOne(p);
    m.StreamIndex = ReadIndex(p);
    if (*p) {
        SkipOne(p);
        m.SyncFileIndex = ReadIndex(p);
        SkipOne(p);
        m.SyncStreamIndex = ReadIndex(p);
    } else {
        m.SyncFileIndex = m.FileIndex;
        m.SyncStreamIndex = m.StreamIndex;
    }
}

void TCustomFFmpeg::AddMetaDataMap(const std::string& Text) {
    if (MetaDataMapCount >= MAX_META_DATA_MAPS)
        throw FFMpegException(Format("Too many metadata maps (at most %d)", MAX_META_DATA_MAPS));
    TMetaDataMap& m = MetaDataMaps[static_cast<size_t>(MetaDataMapCount++)];
    const char* p = Text.c_str();
    m.OutFile = ReadIndex(p);
    SkipOne(p);
    m.InFile = ReadIndex(p);
}

int64_t TCustomFFmpeg::ParseTime(const std::string& OptName, const std::string& Text, bool IsDuration) {
    int64_t us = 0;
    if (lav::av_parse_time(&us, Text.c_str(), IsDuration ? 1 : 0) < 0)
        throw FFMpegException(Format("Invalid %s specification for %s: %s", IsDuration ? "duration" : "date",
                                     OptName.c_str(), Text.c_str()));
    return us;
}

void TCustomFFmpeg::SetRecordingTime(const std::string& OptName, const std::string& Text) {
    int64_t ms = ParseTime(OptName, Text, true) / 1000;
    // The progress report counts milliseconds in 32 bits: a longer cut is as good as unlimited.
    SetRecordingTimeMs(ms > INT32_MAX ? INT32_MAX : ms < INT32_MIN ? INT32_MIN : static_cast<int>(ms));
}

void TCustomFFmpeg::SetRecordingTimeMs(int Ms) {
    if (Ms <= 0) return;
    RecordingTime = static_cast<int64_t>(Ms) * 1000;
    TotalOutputDuration = Ms;
}

int64_t TCustomFFmpeg::ParseTimeInRange(const std::string& OptName, const std::string& Text) {
    const int64_t us = ParseTime(OptName, Text, true);
    if (us > MaxOptionTime || us < -MaxOptionTime)
        throw FFMpegException(Format("Time out of range for %s: %s (at most %lld seconds either way)",
                                     OptName.c_str(), Text.c_str(),
                                     static_cast<long long>(MaxOptionTime / 1000000)));
    return us;
}

void TCustomFFmpeg::SetStartTimeText(const std::string& OptName, const std::string& Text) {
    StartTime = ParseTimeInRange(OptName, Text);
}

void TCustomFFmpeg::SetStartTime(int64_t Us) {
    if (Us > 0) StartTime = Us;
}

void TCustomFFmpeg::SetRecTimestamp(const std::string& OptName, const std::string& Text) {
    RecordingTimestamp = Round64(static_cast<double>(ParseTime(OptName, Text, false)) / 1000000.0);
}

void TCustomFFmpeg::SetInputTsOffset(const std::string& OptName, const std::string& Text) {
    InputTsOffset = ParseTimeInRange(OptName, Text);
}

void TCustomFFmpeg::SetInputTsScale(const std::string& Text) {
    const char* p = Text.c_str();
    int stream = ReadIndex(p);
    SkipOne(p);
    double scale = lav::my_strtod(p, nullptr);
    int maxStreams = FormatOptionContext ? FormatOptionContext->max_streams : DefaultMaxStreams;
    if (maxStreams > MaxScaledStreams) maxStreams = MaxScaledStreams;
    if (stream < 0 || stream >= maxStreams)
        throw FFMpegException(Format("stream index over MAX_STREAMS(%d)", maxStreams));
    // A scale that is no number or infinite (a number past a double's range reads so) makes every time void.
    if (!std::isfinite(scale))
        throw FFMpegException(Format("Invalid time stamp scale for itsscale: %s", Text.c_str()));
    if (InputCount() >= MAX_FILES)
        throw FFMpegException(
            Format("itsscale after %d input files: no further input can take it", MAX_FILES));
    std::vector<double>& row = FState->NextInputTsScales;
    if (row.size() <= static_cast<size_t>(stream)) row.resize(static_cast<size_t>(stream) + 1, 0.0);
    row[static_cast<size_t>(stream)] = scale;
}

void TCustomFFmpeg::SetPass(int Value) {
    if (Value != 1 && Value != 2) throw FFMpegException("pass number can be only 1 or 2");
    Pass = Value;
}

void TCustomFFmpeg::SetVStats(bool Enable) {
    VStatsFileName = nullptr;
    if (!Enable) return;
    std::string name =
        Format("%svstats_%s.log", StatisticsFolder().c_str(), FormatDateTime("hhnnss", Now()).c_str());
    VStatsFileName = lav::av_strdup(name.c_str());
}

void TCustomFFmpeg::SetVStatsFile(const std::string& Name) {
    VStatsFileName = lav::av_strdup(Name.c_str());
}

void TCustomFFmpeg::SetProgramId(int Value) {
    if (Value >= 0) ProgramId = Value;
}

void TCustomFFmpeg::SetTitle(const std::string& Text) {
    if (!Text.empty()) Title = Text;
}
void TCustomFFmpeg::SetAuthor(const std::string& Text) {
    if (!Text.empty()) Author = Text;
}
void TCustomFFmpeg::SetCopyright(const std::string& Text) {
    if (!Text.empty()) Copyright = Text;
}
void TCustomFFmpeg::SetComment(const std::string& Text) {
    if (!Text.empty()) Comment = Text;
}
void TCustomFFmpeg::SetGenre(const std::string& Text) {
    if (!Text.empty()) Genre = Text;
}
void TCustomFFmpeg::SetAlbum(const std::string& Text) {
    if (!Text.empty()) Album = Text;
}
void TCustomFFmpeg::SetYear(int Value) {
    if (Value > 0) Year = Value;
}
void TCustomFFmpeg::SetTrack(int Value) {
    if (Value > 0) Track = Value;
}

void TCustomFFmpeg::SetMuxMaxDelay(float Value) {
    if (Value > 0) MuxMaxDelay = Value;
}
void TCustomFFmpeg::SetMuxPreload(float Value) {
    if (Value > 0) MuxPreload = Value;
}
void TCustomFFmpeg::SetAudioVolume(int Value) {
    if (Value >= 0) AudioVolume = Value;
}
void TCustomFFmpeg::SetAudioSyncMethod(int Value) {
    AudioSyncMethod = Value;
}
void TCustomFFmpeg::SetVideoSyncMethod(int Value) {
    VideoSyncMethod = Value;
}
