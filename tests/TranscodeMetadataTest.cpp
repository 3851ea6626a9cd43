// What an output carries besides its frames, against the ffmpeg program converting the same file: the
// input's file tags, each stream's tags, the chapters; the job's own tags, a metadata map and the
// recording time.
#include "TranscodeSupport.h"

#include "SysUtils.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using TTagMap = std::map<std::string, std::string>;

// A file's tags as ffprobe reads them, keys in lower case (Matroska's are upper case). A stream's
// "encoder" and "duration" are left out: the ffmpeg program names its own encoder in each stream it
// encodes, and the Matroska writer measures each stream itself.
struct TTags {
    TTagMap File;
    std::vector<TTagMap> Streams;
    std::vector<std::string> Chapters; // "start end title", in seconds
};

TTagMap TagsOf(const QJsonObject& Owner, bool Stream) {
    TTagMap tags;
    const QJsonObject t = Owner["tags"].toObject();
    for (auto it = t.begin(); it != t.end(); ++it) {
        const std::string key = it.key().toLower().toStdString();
        if (!Stream || (key != "encoder" && key != "duration"))
            tags[key] = it.value().toString().toStdString();
    }
    return tags;
}

TTags ReadTags(const std::string& File) {
    const QJsonObject o =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(
                CommandOutput("ffprobe -v error -of json -show_entries format_tags:stream_tags:stream=index "
                              "-show_chapters '" +
                              File + "'")))
            .object();
    TTags t;
    t.File = TagsOf(o["format"].toObject(), false);
    for (const QJsonValue& s : o["streams"].toArray()) t.Streams.push_back(TagsOf(s.toObject(), true));
    for (const QJsonValue& c : o["chapters"].toArray()) {
        const QJsonObject ch = c.toObject();
        t.Chapters.push_back(ch["start_time"].toString().toStdString() + " " +
                             ch["end_time"].toString().toStdString() + " " +
                             ch["tags"].toObject()["title"].toString().toStdString());
    }
    return t;
}

const char* const SixTags = " -metadata title=Song -metadata artist=Singer -metadata album=Record "
                            "-metadata track=3/9 -metadata date=2019 -metadata genre=Folk";

std::string Song(const std::string& Ext) {
    const std::string codec = Ext == "mp3" ? "libmp3lame" : Ext == "flac" ? "flac" : "aac";
    return MakeFixture("tags-song." + Ext,
                       "-f lavfi -i sine=frequency=440:duration=1 -c:a " + codec + SixTags);
}

// Video and sound, each with a language and a title of its own.
std::string Film() {
    return MakeFixture("tags-film.mkv",
                       "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -f lavfi -i sine=duration=1 "
                       "-c:v mpeg4 -c:a libvorbis -metadata title=Film -metadata:s:v language=eng "
                       "-metadata:s:v title=Picture -metadata:s:a language=fra -metadata:s:a title=Francais");
}

// Three seconds of sound in three chapters of a second, each with its title.
std::string Book() {
    TTempDir dir;
    const std::string chapters = dir.File("chapters.txt");
    WriteTextFile(chapters, ";FFMETADATA1\ntitle=Book\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n"
                            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=3000\ntitle=Three\n");
    return MakeFixture("tags-book.m4a", "-f lavfi -i sine=duration=3 -i '" + chapters +
                                            "' -map 0 -map_metadata 1 -map_chapters 1 -c:a aac");
}

std::string Recorded() {
    return MakeFixture("tags-recorded.m4a",
                       "-f lavfi -i sine=duration=1 -c:a aac -metadata creation_time=2020-05-01T10:00:00Z");
}

class TranscodeMetadata : public TQuietLibraries<::testing::Test> {
  protected:
    // Converts Source into Out with the option lines given after the input; the job must finish.
    void Convert(const std::string& Source, const std::vector<std::string>& Options, const std::string& Out) {
        Job.Input(Source);
        for (const std::string& o : Options) ApplyOptions(Job.E(), {o});
        Job.Output(Out);
        Job.Run();
        ASSERT_FALSE(Job.E().ExceptionRaised()) << Job.E().ExceptionMessage();
        ASSERT_TRUE(Job.E().Finished());
    }

    // What the ffmpeg program makes of Source with its arguments.
    std::string Reference(const std::string& Source, const std::string& Args, const std::string& Ext) {
        const std::string out = Dir.File("reference." + Ext);
        EXPECT_TRUE(MakeMedia("-i '" + Source + "' " + Args, out));
        return out;
    }

    TTempDir Dir;
    TTestJob Job;
};

// ---- the input's tags into every kind of output ----

struct TTagCase {
    std::string Source; // "film" or a music file's extension
    std::string Target; // the output's extension
};

std::string SourceOf(const TTagCase& C) {
    return C.Source == "film" ? Film() : Song(C.Source);
}

void PrintTo(const TTagCase& C, std::ostream* Os) {
    *Os << C.Source << " to " << C.Target;
}

std::vector<TTagCase> TagCases() {
    std::vector<TTagCase> cases;
    for (const char* source : {"mp3", "flac", "m4a", "film"})
        for (const char* target : {"mp3", "m4a", "flac", "ogg", "mkv", "mp4"})
            cases.push_back({source, target});
    return cases;
}

class TranscodeMetadataTags : public TranscodeMetadata, public ::testing::WithParamInterface<TTagCase> {};

TEST_P(TranscodeMetadataTags, AreThoseOfTheProgram) {
    const TTagCase& c = GetParam();
    const std::string out = Dir.File("out." + c.Target);
    Convert(SourceOf(c), {}, out);
    const TTags ours = ReadTags(out), ref = ReadTags(Reference(SourceOf(c), "", c.Target));
    // Ogg keeps the file's tags in its streams.
    const TTagMap& told = c.Target == "ogg" ? ref.Streams.back() : ref.File;
    ASSERT_EQ(told.count("title"), 1u) << "the program keeps the title";
    EXPECT_EQ(ours.File, ref.File);
    EXPECT_EQ(ours.Streams, ref.Streams);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TranscodeMetadataTags, ::testing::ValuesIn(TagCases()),
                         [](const auto& Info) { return Info.param.Source + "_to_" + Info.param.Target; });

// The encoder a stream of the file names; "" for one that names none.
std::vector<std::string> StreamEncoders(const std::string& File) {
    const QJsonObject o =
        QJsonDocument::fromJson(QByteArray::fromStdString(CommandOutput(
                                    "ffprobe -v error -of json -show_entries stream_tags '" + File + "'")))
            .object();
    std::vector<std::string> names;
    for (const QJsonValue& s : o["streams"].toArray()) {
        const QJsonObject tags = s.toObject()["tags"].toObject();
        std::string name;
        for (auto it = tags.begin(); it != tags.end(); ++it)
            if (it.key().toLower() == "encoder") name = it.value().toString().toStdString();
        names.push_back(name);
    }
    return names;
}

// A copied stream is still what the source's encoder made; an encoded one is not.
TEST_F(TranscodeMetadata, OnlyACopyNamesTheSourcesEncoder) {
    const std::vector<std::string> source = StreamEncoders(Film());
    ASSERT_EQ(source.size(), 2u);
    ASSERT_NE(source[0], "");
    const std::string out = Dir.File("out.mkv");
    Convert(Film(), {}, out);
    EXPECT_EQ(StreamEncoders(out), (std::vector<std::string>{"", ""}));
    TTestJob copy;
    const std::string copied = Dir.File("copy.mkv");
    copy.Input(Film());
    copy.CopyAllStreams();
    copy.Output(copied);
    copy.Run();
    ASSERT_TRUE(copy.E().Finished()) << copy.E().ExceptionMessage();
    EXPECT_EQ(StreamEncoders(copied), source);
}

// ---- chapters ----

struct TChapterCase {
    const char* Name;
    const char* Target;
    std::vector<std::string> Options;
    const char* ReferenceArgs;
    std::vector<std::string> Chapters;
};

void PrintTo(const TChapterCase& C, std::ostream* Os) {
    *Os << C.Name;
}

const TChapterCase ChapterCases[] = {
    {"m4a", "m4a", {}, "", {"0.000000 1.000000 One", "1.000000 2.000000 Two", "2.000000 3.000000 Three"}},
    {"mkv", "mkv", {}, "", {"0.000000 1.000000 One", "1.000000 2.000000 Two", "2.000000 3.000000 Three"}},
    // A piece from 1.5 s for a second: the chapters move with the times and end with the output.
    {"mkv_cut",
     "mkv",
     {"ss=1.5", "t=1"},
     "-ss 1.5 -t 1",
     {"0.000000 0.500000 Two", "0.500000 1.000000 Three"}},
};

class TranscodeMetadataChapters : public TranscodeMetadata,
                                  public ::testing::WithParamInterface<TChapterCase> {};

TEST_P(TranscodeMetadataChapters, AreThoseOfTheProgram) {
    const TChapterCase& c = GetParam();
    const std::string out = Dir.File(std::string("out.") + c.Target);
    Convert(Book(), c.Options, out);
    const TTags ours = ReadTags(out), ref = ReadTags(Reference(Book(), c.ReferenceArgs, c.Target));
    EXPECT_EQ(ours.Chapters, c.Chapters);
    EXPECT_EQ(ours.Chapters, ref.Chapters);
    EXPECT_EQ(ours.File, ref.File);
}

INSTANTIATE_TEST_SUITE_P(Books, TranscodeMetadataChapters, ::testing::ValuesIn(ChapterCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- the job's own tags and a metadata map ----

// A title set replaces the input's; the other tags stay the input's.
TEST_F(TranscodeMetadata, ATitleSetReplacesTheInputsOnly) {
    const std::string out = Dir.File("out.mp3");
    Convert(Song("flac"), {"title=Another"}, out);
    const TTags ours = ReadTags(out),
                ref = ReadTags(Reference(Song("flac"), "-metadata title=Another", "mp3"));
    EXPECT_EQ(ours.File.at("title"), "Another");
    EXPECT_EQ(ours.File.at("artist"), "Singer");
    EXPECT_EQ(ours.File, ref.File);
}

// A map chooses the tags itself: the eight it carries, not the input's every tag (the MP4 family's
// brands).
TEST_F(TranscodeMetadata, AMapChoosesTheTags) {
    const std::string out = Dir.File("out.mp3");
    Convert(Song("m4a"), {"map_meta_data=0:0"}, out);
    TTagMap file = ReadTags(out).File;
    file.erase("encoder"); // the writer's own
    const TTagMap expected = {{"title", "Song"}, {"artist", "Singer"}, {"album", "Record"},
                              {"track", "3/9"},  {"date", "2019"},     {"genre", "Folk"}};
    EXPECT_EQ(file, expected);
    EXPECT_EQ(ReadTags(Song("m4a")).File.count("major_brand"), 1u)
        << "the input has a tag the map leaves out";
}

// ---- the recording time ----

struct TRecordedCase {
    const char* Name;
    std::string (*Source)();
    std::vector<std::string> Options;
    const char* Written; // the output's recording time
};

void PrintTo(const TRecordedCase& C, std::ostream* Os) {
    *Os << C.Name;
}

const TRecordedCase RecordedCases[] = {
    // The default (here 2020-09-13 12:26:40 UTC) fills only where the input tells none.
    {"input_tells_one", Recorded, {}, "2020-05-01T10:00:00"},
    {"input_tells_none", [] { return Song("m4a"); }, {}, "2020-09-13T12:26:40"},
    {"one_set", Recorded, {"timestamp=2009-01-01T12:00:00Z"}, "2009-01-01T12:00:00"},
};

class TranscodeMetadataRecorded : public TranscodeMetadata,
                                  public ::testing::WithParamInterface<TRecordedCase> {};

TEST_P(TranscodeMetadataRecorded, IsTheInputsUnlessOneIsSet) {
    const TRecordedCase& c = GetParam();
    Job.E().DefaultRecordingTimestamp = 1600000000;
    const std::string out = Dir.File("out.mp4");
    Convert(c.Source(), c.Options, out);
    EXPECT_EQ(ReadTags(out).File["creation_time"].substr(0, 19), c.Written);
}

INSTANTIATE_TEST_SUITE_P(Times, TranscodeMetadataRecorded, ::testing::ValuesIn(RecordedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
