// The probe's records and text report against ffprobe's reading of the same files.
#include "AVProbe.h"
#include "AVUtilHlpr.h"
#include "MyUtils.h"
#include "ProbeFixtures.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>

namespace {

// Splits the report on CR LF pairs. A trailing piece with no terminator gets "<no CR LF>"
// appended, so a last line missing its CR LF never equals an expected line. For example, "a\r\nb"
// gives {"a", "b<no CR LF>"}, "a\r\n" gives {"a"}, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < Text.size()) {
        size_t end = Text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(Text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(Text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Matches whole lines only, so a line that merely contains S does not count.
bool HasLine(const std::vector<std::string>& L, const std::string& S) {
    return std::find(L.begin(), L.end(), S) != L.end();
}

std::string Str(const QJsonValue& V) {
    return V.toString().toStdString();
}
// Reads a field that may come either as a JSON string or as a JSON number, so size, bit rate and
// timestamps compare as integers either way.
int64_t Int(const QJsonValue& V) {
    return V.isString() ? V.toString().toLongLong() : V.toInteger();
}

class ProbeInfo : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no probe is tried without the
    // media libraries.
    void SetUp() override { ASSERT_TRUE(LoadMediaLibraries()); }
};

class ProbeAgainstFFprobe : public ProbeInfo, public ::testing::WithParamInterface<const char*> {};

// For each fixture, the probe's getters, its file record and its text report are checked against
// ffprobe's JSON for the same file.
TEST_P(ProbeAgainstFFprobe, ContainerValuesAndLines) {
    std::string file = ProbeFixture(GetParam());
    QJsonObject j = FFprobeJson(file);
    QJsonObject fmt = j["format"].toObject();
    QJsonArray streams = j["streams"].toArray();
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(file, ""));
    TAVFileInfo fi;
    p.GetFileInfo(fi);
    std::vector<std::string> lines = Lines(p.GetInfoText());

    EXPECT_EQ(p.FileName(), file);
    EXPECT_EQ(p.FormatName(), Str(fmt["format_name"]));
    EXPECT_EQ(p.FileSize(), Int(fmt["size"]));
    EXPECT_EQ(p.StreamCount(), fmt["nb_streams"].toInt());
    EXPECT_EQ(p.ProgramCount(), fmt["nb_programs"].toInt());
    // The first four report lines have a fixed order. Asserting the count first keeps the indexing
    // below in range.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "File Name: " + file);
    EXPECT_EQ(lines[1], "Format Name: " + Str(fmt["format_name"]));
    EXPECT_EQ(lines[2], "Format Long Name: " + Str(fmt["format_long_name"]));
    EXPECT_EQ(lines[3], "File Size: " + FormatByteSize(Int(fmt["size"])));

    // Without a container start time, the record holds AV_NOPTS_VALUE and no StartTime line is
    // looked for.
    if (fmt.contains("start_time")) {
        EXPECT_EQ(fi.StartTime, SecondsToUs(fmt["start_time"].toString()));
        EXPECT_TRUE(HasLine(lines, "StartTime: " + Str(fmt["start_time"])));
    } else {
        EXPECT_EQ(fi.StartTime, AV_NOPTS_VALUE);
    }
    if (fmt.contains("duration")) {
        EXPECT_EQ(fi.Duration, SecondsToUs(fmt["duration"].toString()));
        EXPECT_TRUE(HasLine(lines, "Duration: " + FormatDuration(fi.Duration)));
    } else {
        EXPECT_EQ(fi.Duration, AV_NOPTS_VALUE);
        EXPECT_TRUE(HasLine(lines, "Duration: N/A"));
    }
    // A missing bit rate counts as 0, and the report then shows N/A. Kbps is integer division by
    // 1000, so 128999 gives "Bit Rate: 128 Kbps".
    int64_t bitRate = fmt.contains("bit_rate") ? Int(fmt["bit_rate"]) : 0;
    EXPECT_EQ(fi.BitRate, bitRate);
    EXPECT_TRUE(HasLine(lines, bitRate > 0
                                   ? Format("Bit Rate: %lld Kbps", static_cast<long long>(bitRate / 1000))
                                   : std::string("Bit Rate: N/A")));

    // Slot 0 is video, 1 audio and 2 subtitle. Other stream types are skipped. A slot's first
    // index stays -1 when the file has no stream of that type, which the probe's First*Stream
    // getters must match.
    int counts[3] = {0, 0, 0}, firsts[3] = {-1, -1, -1};
    for (int i = 0; i < streams.size(); ++i) {
        QJsonObject s = streams[i].toObject();
        std::string type = Str(s["codec_type"]);
        int k = type == "video" ? 0 : type == "audio" ? 1 : type == "subtitle" ? 2 : -1;
        if (k < 0) continue;
        ++counts[k];
        if (firsts[k] < 0) firsts[k] = i;
    }
    EXPECT_EQ(p.VideoStreamCount(), counts[0]);
    EXPECT_EQ(p.AudioStreamCount(), counts[1]);
    EXPECT_EQ(p.SubtitleStreamCount(), counts[2]);
    EXPECT_EQ(p.FirstVideoStream(), firsts[0]);
    EXPECT_EQ(p.FirstAudioStream(), firsts[1]);
    EXPECT_EQ(p.FirstSubtitleStream(), firsts[2]);

    for (int i = 0; i < streams.size(); ++i) {
        QJsonObject s = streams[i].toObject();
        SCOPED_TRACE("stream " + std::to_string(i));
        // The stream's line: its time base reduced, and its start and duration as ffprobe reads them.
        std::string prefix = Format("Stream #%d", i);
        // The prefix must not be followed by a digit, so "Stream #1" does not match "Stream #10".
        // What follows may be '[' for an id or ','.
        auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.rfind(prefix, 0) == 0 && (l.size() == prefix.size() || !isdigit(l[prefix.size()]));
        });
        ASSERT_NE(line, lines.end());
        // ffprobe gives the time base as "num/den". The report must show it as ", num/den: ".
        QStringList tb = s["time_base"].toString().split('/');
        EXPECT_NE(line->find(Format(", %s/%s: ", qPrintable(tb[0]), qPrintable(tb[1]))), std::string::npos)
            << *line;
        if (s.contains("start_time")) {
            EXPECT_NE(line->find(", StartTime: " + Str(s["start_time"])), std::string::npos) << *line;
        }
        std::string duration = s.contains("duration") ? FormatDuration(SecondsToUs(s["duration"].toString()))
                                                      : std::string("N/A");
        // Takes the last duration.size() + 12 characters (12 is the length of ", Duration: "),
        // clamped for short lines. Duration must therefore end the stream's line.
        EXPECT_EQ(line->substr(line->size() - std::min(line->size(), duration.size() + 12)),
                  ", Duration: " + duration);

        // Only video streams have a detailed record to compare.
        if (Str(s["codec_type"]) != "video") continue;
        TVideoStreamInfo vi;
        p.GetVideoStreamInfo(i, vi);
        EXPECT_STREQ(vi.CodecName, qPrintable(s["codec_name"].toString()));
        EXPECT_EQ(vi.Width, s["width"].toInt());
        EXPECT_EQ(vi.Height, s["height"].toInt());
        // The record keeps the pixel format as an integer, so it is turned back into the library's
        // name to compare with ffprobe's pix_fmt.
        EXPECT_STREQ(lav::av_get_pix_fmt_name(static_cast<AVPixelFormat>(vi.PixelFormat)),
                     qPrintable(s["pix_fmt"].toString()));
        QStringList rate = s["r_frame_rate"].toString().split('/');
        EXPECT_EQ(vi.FrameRateNum, rate[0].toInt());
        EXPECT_EQ(vi.FrameRateDen, rate[1].toInt());
        // The rate is printed with %5.2f: 25/1 gives "25.00", 30000/1001 gives "29.97", and 5/1
        // gives " 5.00" with a leading space.
        EXPECT_NE(line->find(Format(", %5.2f tb(r)", rate[0].toDouble() / rate[1].toDouble())),
                  std::string::npos)
            << *line;
        // StartTime is in stream time-base units and StartTimeUs in microseconds. When absent, the
        // stream record uses -1, unlike the container record's AV_NOPTS_VALUE.
        if (s.contains("start_pts")) {
            EXPECT_EQ(vi.StartTime, Int(s["start_pts"]));
            EXPECT_EQ(vi.StartTimeUs, SecondsToUs(s["start_time"].toString()));
        } else {
            EXPECT_EQ(vi.StartTimeUs, -1);
        }
        if (s.contains("duration_ts")) {
            EXPECT_EQ(vi.Duration, Int(s["duration_ts"]));
            EXPECT_EQ(vi.DurationUs, SecondsToUs(s["duration"].toString()));
        } else {
            EXPECT_EQ(vi.DurationUs, -1);
        }
    }
}

// Test names may hold only letters, digits and underscores, so "av.avi" becomes "av_avi".
INSTANTIATE_TEST_SUITE_P(Files, ProbeAgainstFFprobe,
                         ::testing::Values("av.avi", "av.mp4", "audio.wav", "tags.mp3", "picture.png",
                                           "picture.jpg", "picture.bmp", "programs.ts", "intra.mp4",
                                           "negstart.mkv"),
                         [](const auto& Info) {
                             std::string n = Info.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

TEST_F(ProbeInfo, MetadataRecordAndLinesInOrder) {
    std::string file = ProbeFixture("tags.mp3");
    QJsonObject tags = FFprobeJson(file)["format"].toObject()["tags"].toObject();
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(file, ""));
    TAVFileInfo fi;
    p.GetFileInfo(fi);
    EXPECT_STREQ(fi.Title, qPrintable(tags["title"].toString()));
    EXPECT_STREQ(fi.Author, qPrintable(tags["artist"].toString()));
    EXPECT_STREQ(fi.Album, qPrintable(tags["album"].toString()));
    EXPECT_STREQ(fi.Comment, qPrintable(tags["comment"].toString()));
    EXPECT_STREQ(fi.Copyright, qPrintable(tags["copyright"].toString()));
    EXPECT_STREQ(fi.Genre, qPrintable(tags["genre"].toString()));
    // These asserts pin the fixture's tags, so the Year and Track expectations rest on known
    // input: date "2021-05-03" must give 2021, and track "7/12" must give 7.
    ASSERT_EQ(tags["date"].toString(), "2021-05-03");
    ASSERT_EQ(tags["track"].toString(), "7/12");
    EXPECT_EQ(fi.Year, 2021);
    EXPECT_EQ(fi.Track, 7);
    EXPECT_EQ(fi.Timestamp, 0);

    std::vector<std::string> lines = Lines(p.GetInfoText());
    // The eight metadata lines must appear together in this order, starting at the Title line.
    const std::vector<std::string> expected = {
        "Title: Sample Title", "Author: Some Artist", "Copyright: (c) Zelk", "Comment: A comment",
        "Album: An Album",     "Genre: Jazz",         "Year: 2021",          "Track: #7"};
    auto first = std::find(lines.begin(), lines.end(), expected[0]);
    ASSERT_NE(first, lines.end());
    // The slice is clamped to the lines left after the match. A report that ends early then gives
    // a shorter vector that fails the comparison, instead of a read past the end.
    EXPECT_EQ(std::vector<std::string>(
                  first, first + static_cast<long>(std::min<size_t>(
                                     expected.size(), static_cast<size_t>(lines.end() - first)))),
              expected);
}

TEST_F(ProbeInfo, CreationTimeIsTheTimeStamp) {
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(ProbeFixture("av.mp4"), ""));
    TAVFileInfo fi;
    p.GetFileInfo(fi);
    EXPECT_EQ(fi.Timestamp, 1577934245); // 2020-01-02 03:04:05 UTC
    // The report shows the stamp in local time, so the expected text goes through the same local
    // conversion rather than being a fixed string.
    EXPECT_TRUE(HasLine(Lines(p.GetInfoText()),
                        "Time Stamp: " +
                            FormatDateTimeText("yyyy-mm-dd hh:nn:ss", UnixTimeToLocalDateTime(1577934245))));
}

// Local time past 9999-12-31 cannot be shown: the report leaves the line out instead of raising.
TEST_F(ProbeInfo, ATimeStampPastTheCalendarsEndLeavesItsLineOut) {
    // The stamp is 23:30 UTC on 9999-12-31. In the POSIX zone "WEST+5" local time is UTC-5, which
    // gives 18:30 on the same day. In "EAST-3" it is UTC+3, which gives 02:30 on 10000-01-01 and
    // so no line.
    const std::string file = ProbeFixture("late.nut");
    const struct {
        const char* Zone;
        const char* Line; // nullptr: no "Time Stamp" line
    } cases[] = {
        {"UTC0", "Time Stamp: 9999-12-31 23:30:00"},
        {"WEST+5", "Time Stamp: 9999-12-31 18:30:00"},
        {"EAST-3", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Zone);
        TTimeZone zone(c.Zone);
        TAVProbe p;
        // The file is loaded and the report built while this case's TTimeZone is alive.
        ASSERT_TRUE(p.LoadFile(file, "")) << p.LastError();
        TAVFileInfo fi;
        p.GetFileInfo(fi);
        EXPECT_EQ(fi.Timestamp, 253402299000); // 9999-12-31 23:30:00 UTC
        std::string text;
        ASSERT_NO_THROW(text = p.GetInfoText());
        const std::vector<std::string> lines = Lines(text);
        const auto stamp = std::find_if(lines.begin(), lines.end(),
                                        [](const std::string& L) { return L.rfind("Time Stamp:", 0) == 0; });
        if (c.Line) {
            EXPECT_TRUE(HasLine(lines, c.Line)) << text;
        } else {
            // The message is only built when the check fails, and then stamp is not end(), so
            // dereferencing it is in range.
            EXPECT_EQ(stamp, lines.end()) << *stamp;
            // The bit-rate line that follows the time stamp in the report still appears, so
            // leaving one line out does not cut the report short.
            EXPECT_TRUE(HasLine(lines, "Bit Rate: " + std::to_string(fi.BitRate / 1000) + " Kbps"))
                << "the rest of the report stays";
        }
    }
}

// Each program's header line must be followed directly by one line per stream of that program,
// with nothing after the last program's streams.
TEST_F(ProbeInfo, ProgramsListTheirOwnStreams) {
    std::string file = ProbeFixture("programs.ts");
    QJsonObject j = FFprobeJson(file);
    QJsonArray programs = j["programs"].toArray();
    QJsonArray streams = j["streams"].toArray();
    ASSERT_EQ(programs.size(), 2);
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(file, ""));
    EXPECT_EQ(p.ProgramCount(), 2);
    std::vector<std::string> lines = Lines(p.GetInfoText());
    auto at = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("Program ", 0) == 0; });
    for (const QJsonValue& v : programs) {
        QJsonObject prog = v.toObject();
        QJsonObject tags = prog["tags"].toObject();
        ASSERT_NE(at, lines.end());
        // The header reads "Program <id> <service_name>@<service_provider>", taken from the
        // program's tags.
        EXPECT_EQ(*at, Format("Program %d %s@%s", prog["program_id"].toInt(),
                              qPrintable(tags["service_name"].toString()),
                              qPrintable(tags["service_provider"].toString())));
        ++at;
        for (const QJsonValue& s : prog["streams"].toArray()) {
            int index = s.toObject()["index"].toInt();
            ASSERT_NE(at, lines.end());
            // The transport stream shows each stream's id.
            std::string id = Str(streams[index].toObject()["id"]);
            // rfind(..., 0) == 0 is a prefix test. The id is inserted as ffprobe writes it, and
            // 1/90000 is the transport stream's clock.
            EXPECT_EQ(at->rfind(Format("Stream #%d[%s], 1/90000: ", index, id.c_str()), 0), 0u) << *at;
            ++at;
        }
    }
    EXPECT_EQ(at, lines.end());
}

TEST_F(ProbeInfo, RatesFollowTheDecimalSeparator) {
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(ProbeFixture("av.avi"), ""));
    // DecimalSeparator is a global. It is put back to '.' right after the report is built, so no
    // later test sees ','. With ',' a 25 fps rate reads "25,00".
    DecimalSeparator = ',';
    std::string text = p.GetInfoText();
    DecimalSeparator = '.';
    EXPECT_NE(text.find(", 25,00 tb(r)"), std::string::npos) << text;
}

TEST_F(ProbeInfo, NegativeStartTimeKeepsItsSign) {
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(ProbeFixture("negstart.mkv"), ""));
    std::vector<std::string> lines = Lines(p.GetInfoText());
    // Six decimals with the minus sign kept. lines.back() is the last stream's line, where
    // StartTime sits between commas.
    EXPECT_TRUE(HasLine(lines, "StartTime: -0.508000"));
    EXPECT_NE(lines.back().find(", StartTime: -0.508000, "), std::string::npos) << lines.back();
}

// The audio-only file gives three refusals, each logged exactly once: -1 finds no video stream, 0
// is the audio stream, and 1 is out of range. The refused record is left with -1 sizes and aspect
// and an empty codec name.
TEST_F(ProbeInfo, VideoStreamInfoRefusals) {
    TLogCapture log;
    TAVProbe p;
    ASSERT_TRUE(p.LoadFile(ProbeFixture("audio.wav"), ""));
    TVideoStreamInfo vi;
    p.GetVideoStreamInfo(-1, vi);
    EXPECT_EQ(log.Count("no video stream.\n", AV_LOG_ERROR), 1);
    EXPECT_EQ(vi.DisplayAspect, -1.0f);
    EXPECT_EQ(vi.CodecName[0], 0);
    p.GetVideoStreamInfo(0, vi);
    EXPECT_EQ(log.Count("stream #0 is not video stream.\n", AV_LOG_ERROR), 1);
    p.GetVideoStreamInfo(1, vi);
    EXPECT_EQ(log.Count("stream index #1 is invalid.\n", AV_LOG_ERROR), 1);
    EXPECT_EQ(vi.Width, -1);
}

// Durations print as h:mm:ss.mmm and are truncated, not rounded: 59999999 µs gives 59.999 and 999
// µs gives .000. Hours are not capped, so 100 h prints as "100". A negative value gets a leading
// minus. INT64_MIN, which is 9223372036854.775808 s, gives 2562047788 h, 0 min and 54.775 s
// without overflow.
TEST(ProbeText, FormatDuration) {
    const std::pair<int64_t, const char*> cases[] = {
        {65500000, "00:01:05.500"},      {59999999, "00:00:59.999"},           {0, "00:00:00.000"},
        {360000000000, "100:00:00.000"}, {7265990000, "02:01:05.990"},         {-1500000, "-00:00:01.500"},
        {999, "00:00:00.000"},           {INT64_MIN, "-2562047788:00:54.775"},
    };
    for (const auto& [us, text] : cases) EXPECT_EQ(FormatDuration(us), text) << us;
}

TEST(ProbeText, OpenErrorTexts) {
    const std::string name = "/tmp/a%sb.avi"; // a '%' in a name is text, never a format
    const struct {
        int Code;
        bool Forced;
        std::string Text;
    } cases[] = {
        {AVERROR_INVALIDDATA, false, name + ": Unknown format"},
        {AVERROR_INVALIDDATA, true, name + ": Error while parsing header"},
        {AVERROR(EINVAL), false, name + ": Error while parsing header"},
        {AVERROR(EDOM), false,
         name + ": Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
                "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n  for img001.jpg, img002.jpg, ..., use "
                "'img%03d.jpg'."},
        {AVERROR(ENOMEM), false, name + ": memory allocation error occurred"},
        {AVERROR(EIO), false,
         name + ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted."},
        {AVERROR(ENOENT), false, name + ": no such file or directory"},
        {AVERROR(EISDIR), false, name + ": Error while opening file"},
        {AVERROR_EOF, false, name + ": Error while opening file"},
    };
    // Streaming the code names the failing case.
    for (const auto& c : cases) EXPECT_EQ(ProbeOpenErrorText(name, c.Code, c.Forced), c.Text) << c.Code;
}

} // namespace
