#pragma once
// Media files the probe suites read, made once by the ffmpeg program and kept beside the test
// binaries; ffprobe and ffmpeg read them back as independent judges.
#include <QJsonObject>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TBitmap;

// Path of the named fixture, made when missing (the test fails when it cannot be made).
std::string ProbeFixture(const std::string& Name);

// ffprobe's JSON view of a file: format, streams and programs.
QJsonObject FFprobeJson(const std::string& File);
// "1.440000" as ffprobe writes seconds, in microseconds, exactly.
int64_t SecondsToUs(const QString& Text);

// Frame number N of the file's video stream (counted among its video streams) as 24-bit BGR rows
// (W x H x 3), decoded by ffmpeg.
std::vector<uint8_t> ReferenceFrame(const std::string& File, int N, int VideoStream = 0);
// Mean absolute difference per byte between a bitmap and packed BGR rows of the same size.
double MeanAbsDiff(const TBitmap& Bitmap, const std::vector<uint8_t>& Rows);

// Collects the media libraries' log lines (the probe's own diagnostics among them) while it lives,
// from none: the lines of an earlier case of the process are gone.
class TLogCapture {
  public:
    TLogCapture();
    ~TLogCapture();
    // How many lines equal Text at the library level Level (-1: any level).
    int Count(const std::string& Text, int Level = -1) const;
    void Clear();

  private:
    static void Callback(void* Avcl, int Level, const char* Fmt, va_list Args);
};
