// What an output carries besides its frames: the job's own tags, the first input's file tags and
// chapters, each stream's tags from its source, the metadata maps, and the recording time where the
// input gives none.
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "FFmpegRun.h"
#include "MediaInline.h"
#include "SysUtils.h"

#include <algorithm>
#include <ctime>
#include <strings.h>

namespace {
constexpr AVRational MicrosecondBase{1, 1000000};

// Metadata keys a metadata map carries: the key written, then the keys read in order.
struct TMetaKey {
    const char* Written;
    const char* Read[2];
};
constexpr TMetaKey MetaKeys[] = {
    {"title", {"title", nullptr}},         {"artist", {"artist", "author"}},
    {"copyright", {"copyright", nullptr}}, {"comment", {"comment", nullptr}},
    {"album", {"album", "product"}},       {"date", {"date", "year"}},
    {"track", {"track", nullptr}},         {"genre", {"genre", nullptr}},
};

void SetMetadata(AVDictionary** Dict, const char* Key, const std::string& Value) {
    if (!Value.empty()) lav::av_dict_set(Dict, Key, Value.c_str(), 0);
}

std::string IsoUtcTime(int64_t Seconds) {
    time_t t = static_cast<time_t>(Seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000000Z", &tm);
    return buf;
}

// Tags about the making of the input file rather than its content; a cut output is not as long as
// the input's "duration" says either.
bool TellsOfTheInputFile(const char* Key, bool Cut) {
    for (const char* k : {"company_name", "product_name", "product_version"})
        if (strcasecmp(Key, k) == 0) return true;
    return Cut && strcasecmp(Key, "duration") == 0;
}

void RaiseNoMemory() {
    throw FFMpegException(LibraryErrorText(AVERROR(ENOMEM)));
}

// Adds a chapter to the output; the output's context frees it with its own.
AVChapter* NewChapter(AVFormatContext* Output) {
    auto* grown = static_cast<AVChapter**>(lav::av_realloc(
        Output->chapters, sizeof(AVChapter*) * (static_cast<size_t>(Output->nb_chapters) + 1)));
    if (!grown) return nullptr;
    Output->chapters = grown;
    auto* chapter = static_cast<AVChapter*>(lav::av_mallocz(sizeof(AVChapter)));
    if (chapter) grown[Output->nb_chapters++] = chapter;
    return chapter;
}

} // namespace

void TCustomFFmpeg::SetOwnTags(AVFormatContext* Output) {
    AVDictionary** tags = &Output->metadata;
    if (RecordingTimestamp > 0)
        lav::av_dict_set(tags, "creation_time", IsoUtcTime(RecordingTimestamp).c_str(), 0);
    SetMetadata(tags, "title", Title);
    SetMetadata(tags, "artist", Author);
    SetMetadata(tags, "copyright", Copyright);
    SetMetadata(tags, "comment", Comment);
    SetMetadata(tags, "album", Album);
    if (Year > 0) SetMetadata(tags, "date", IntToStr(Year));
    if (Track > 0) SetMetadata(tags, "track", IntToStr(Track));
    SetMetadata(tags, "genre", Genre);
}

void TCustomFFmpeg::CopyStreamTags(TOutputStream& Ost, const TInputStream& Ist, bool Encoded) {
    AVDictionary** tags = &Ost.Stream->metadata;
    // An unset language takes the source's, as a language setting would be taken.
    if (!lav::av_dict_get(*tags, "language", nullptr, 0))
        if (const AVDictionaryEntry* e = lav::av_dict_get(Ist.Stream->metadata, "language", nullptr, 0))
            lav::av_dict_set(tags, "language", std::string(e->value).substr(0, 3).c_str(), 0);
    if (lav::av_dict_copy(tags, Ist.Stream->metadata, AV_DICT_DONT_OVERWRITE) < 0) RaiseNoMemory();
    // An encoded stream is not what the source's encoder made.
    if (Encoded)
        while (lav::av_dict_get(*tags, "encoder", nullptr, 0)) lav::av_dict_set(tags, "encoder", nullptr, 0);
}

void TCustomFFmpeg::CopyOutputMetadata() {
    for (int o = 0; o < OutputCount(); ++o) {
        AVDictionary** tags = &JobOutput(o).Context->metadata;
        bool mapped = false;
        for (int m = 0; m < MetaDataMapCount; ++m)
            mapped |= MetaDataMaps[static_cast<size_t>(m)].OutFile == o;
        // The first input's tags fill what the job's own settings left unset, unless a map chooses.
        if (!mapped && InputCount() > 0) {
            const AVDictionaryEntry* e = nullptr;
            while ((e = lav::av_dict_get(JobInput(0).Context->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
                if (!TellsOfTheInputFile(e->key, RecordingTime != INT64_MAX) &&
                    lav::av_dict_set(tags, e->key, e->value, AV_DICT_DONT_OVERWRITE) < 0)
                    RaiseNoMemory();
        }
    }
    CopyMetaDataMaps();
    for (int o = 0; o < OutputCount(); ++o) {
        AVDictionary** tags = &JobOutput(o).Context->metadata;
        if (DefaultRecordingTimestamp > 0 && !lav::av_dict_get(*tags, "creation_time", nullptr, 0))
            lav::av_dict_set(tags, "creation_time", IsoUtcTime(DefaultRecordingTimestamp).c_str(), 0);
    }
    CopyChapters();
}

void TCustomFFmpeg::CopyChapters() {
    int source = 0;
    while (source < InputCount() && JobInput(source).Context->nb_chapters == 0) ++source;
    if (source == InputCount()) return;
    const AVFormatContext* ic = JobInput(source).Context.get();
    // An output starts at the start time, in the input's times moved by its offset.
    const int64_t offset = SubtractTimes(JobInput(source).TsOffset, StartTime);
    for (int o = 0; o < OutputCount(); ++o) {
        AVFormatContext* oc = JobOutput(o).Context.get();
        for (unsigned c = 0; c < ic->nb_chapters; ++c) {
            const AVChapter* in = ic->chapters[c];
            if (!ValidTimeBase(in->time_base)) continue;
            // The chapters move with the input's times and end at the recording time.
            const int64_t shift = RescaleTime(offset, MicrosecondBase, in->time_base);
            const int64_t limit = RecordingTime == INT64_MAX
                                      ? INT64_MAX
                                      : RescaleTime(RecordingTime, MicrosecondBase, in->time_base);
            const int64_t start = AddTimes(in->start, shift), end = AddTimes(in->end, shift);
            if (end < 0) continue;
            if (start > limit) break;
            AVChapter* out = NewChapter(oc);
            if (!out) RaiseNoMemory();
            out->id = in->id;
            out->time_base = in->time_base;
            out->start = std::max<int64_t>(0, start);
            out->end = std::min(limit, end);
            if (lav::av_dict_copy(&out->metadata, in->metadata, 0) < 0) RaiseNoMemory();
        }
    }
}

void TCustomFFmpeg::CopyMetaDataMaps() {
    for (int m = 0; m < MetaDataMapCount; ++m) {
        const TMetaDataMap& map = MetaDataMaps[static_cast<size_t>(m)];
        if (map.OutFile < 0 || map.OutFile >= OutputCount())
            throw FFMpegException(Format("Invalid output file index %d map_meta_data(%d,%d)", map.OutFile,
                                         map.OutFile, map.InFile));
        if (map.InFile < 0 || map.InFile >= InputCount())
            throw FFMpegException(Format("Invalid input file index %d map_meta_data(%d,%d)", map.InFile,
                                         map.OutFile, map.InFile));
        AVDictionary* in = JobInput(map.InFile).Context->metadata;
        AVDictionary** out = &JobOutput(map.OutFile).Context->metadata;
        for (const TMetaKey& key : MetaKeys) {
            const AVDictionaryEntry* e = nullptr;
            for (const char* read : key.Read)
                if (read && !e) e = lav::av_dict_get(in, read, nullptr, 0);
            if (e) lav::av_dict_set(out, key.Written, e->value, 0);
        }
    }
}
