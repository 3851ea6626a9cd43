#pragma once
// Helpers of the remux suites: media fixtures made once per build, an engine job set up the way
// the component sets it up, and what ffprobe reads back from a file.
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A fixture made by the ffmpeg program on first use and kept in the build's fixture folder, so the
// suites' processes share it. Known names: "avi" (MPEG-4 video + MP2), "mp4" (H.264 + AAC),
// "mkv" (MPEG-4 + Vorbis + SubRip), "ts" (MPEG-4 + MP2 in MPEG-TS); each 3 s, 160x120 at 25 fps, a
// key frame every 10 frames.
const std::string& Fixture(const std::string& Name);
// Files whose time stamps a muxer refuses as they come, made the same way: "dvd" (3.6 s of a DVD-style
// program stream, MPEG-2 720x480 and AC-3, cut at the bounds of its units as rips are split, whose sound
// repeats a stamp twice: where the cut begins in a frame, and at 8.37 s), "restarted" (two Matroska
// recordings of 2 s, H.264 and AAC, joined as one file, the second's stamps starting again at 0.5 s).
const std::string& StampFixture(const std::string& Name);
// Makes a fixture from ffmpeg arguments unless it exists; returns its path.
std::string MakeFixture(const std::string& FileName, const std::string& Args);

struct TProbedPacket {
    int Stream = 0;
    double Pts = 0, Dts = 0, Duration = 0; // seconds; NaN when the file has none
    bool Key = false;
    int64_t Size = 0;
};

struct TProbedStream {
    std::string CodecType, CodecName, Language;
    int Packets = 0;
    double Start = 0, End = 0, LongestPacket = 0; // from the packets: first time, last time + duration
};

struct TProbe {
    bool Ok = false;
    std::vector<TProbedStream> Streams;
    std::vector<TProbedPacket> Packets;
    std::vector<std::pair<std::string, std::string>> Tags; // file-level metadata, keys lower-cased
    double StartTime = 0;                                  // the container's, seconds
    std::vector<TProbedPacket> PacketsOf(int Stream) const;
    std::string Tag(const std::string& Key) const;
    int StreamOfType(const std::string& Type) const; // -1 when absent
};

// Reads a file back with ffprobe (-of json); Ok is false when ffprobe cannot open it.
TProbe ProbeMedia(const std::string& File);

// One job set up as the component sets it up: InitContexts, then fields and files.
class TTestJob {
  public:
    TTestJob();
    ~TTestJob();
    TCustomFFmpeg& E() { return *FEngine; }
    void CopyAllStreams();
    // Adds the file and fails the test with LastError when that is refused.
    void Input(const std::string& File);
    void Output(const std::string& File);
    // Runs the job on this thread.
    void Run();
    int Terminations() const { return FTerminations; }
    std::vector<std::string> LogLines() const;
    bool Logged(const std::string& Text) const;
    void Destroy() { FEngine.reset(); }

  private:
    std::unique_ptr<TCustomFFmpeg> FEngine;
    mutable std::mutex FLogLock; // the job's thread logs while the test reads
    std::vector<std::string> FLog;
    std::atomic<int> FTerminations{0};
};

// Waits for a condition a job's thread brings about; a generous bound keeps a hang from blocking the
// suite, and the assertion that follows tells what did not happen.
bool WaitFor(const std::function<bool()>& Condition);

// A copy of an engine text of the library's making.
char* DupText(const std::string& S);
bool FileMissing(const std::string& Name);

// A test with the libraries loaded and their own log quiet; Base is ::testing::Test or a table's
// ::testing::TestWithParam.
template <class Base> class TQuietLibraries : public Base {
  protected:
    void SetUp() override {
        ASSERT_TRUE(LoadMediaLibraries());
        lav::av_log_set_level(AV_LOG_QUIET);
    }
};
template <class TCase> using TQuietTable = TQuietLibraries<::testing::TestWithParam<TCase>>;

// A test with one job and a temporary folder, the libraries loaded and their own log quiet.
class TJobTest : public TQuietLibraries<::testing::Test> {
  protected:
    TTestJob Job;
    TTempDir Dir;
};
