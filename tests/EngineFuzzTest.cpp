// Damaged inputs through whole jobs and the probe: no abort, no sanitizer report, no hang, and no
// file left behind by a job that failed. The mutants follow from a fixed seed, so a failure repeats;
// bench/fuzz_sweep.sh runs many more of them, with other seeds.
//
// Each container's mutants are split into slices, one test case each, so that no case runs long; the
// slices of a container share out its range in order. ZELK_FUZZ_SEED, ZELK_FUZZ_FIRST and
// ZELK_FUZZ_COUNT choose the seed and each container's range; with ZELK_FUZZ_KEEP set to a folder, each
// mutant is kept there as last-<format> before it runs, and its number is printed.
#include "AVProbe.h"
#include "AVUtilHlpr.h"
#include "FFmpeg.h"
#include "RemuxSupport.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

struct TFuzzSource {
    const char* Name; // the container, also the file extension
    const char* Args; // ffmpeg arguments that make the healthy file
    int Slices;       // test cases its mutants are split into
};

// Small on purpose: the smaller the file, the more mutants fall on headers and sample descriptions.
// The slices follow the cost: an MP4 mutant costs two to four times another, as it opens the H.264
// decoder up to four times (the engine's and the probe's stream search and decoding), each time with
// some 1.9 MB of zeroed state in blocks past 128 KB, each a fresh mapping under AddressSanitizer.
const TFuzzSource Sources[] = {
    {"avi", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=22050 -t 1 -c:v mpeg4 -c:a mp2", 5},
    {"mp4",
     "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=22050 -t 1 -c:v libx264 -preset "
     "ultrafast -c:a aac",
     10},
    {"mkv", "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=22050 -t 1 -c:v mpeg4 -c:a libvorbis",
     6},
    {"mp3", "-f lavfi -i sine=r=22050 -t 1 -c:a libmp3lame -b:a 32k", 3},
    {"wav", "-f lavfi -i sine=r=8000 -t 1 -c:a pcm_s16le", 3},
};

// One test case: slice Slice of the mutants of Sources[Source].
struct TFuzzSlice {
    int Source;
    int Slice;
};

std::vector<TFuzzSlice> AllSlices() {
    std::vector<TFuzzSlice> slices;
    for (int s = 0; s < static_cast<int>(std::size(Sources)); ++s)
        for (int p = 0; p < Sources[s].Slices; ++p) slices.push_back({s, p});
    return slices;
}

std::string SliceName(const TFuzzSlice& S) {
    return std::string(Sources[S.Source].Name) + "_" + std::to_string(S.Slice + 1) + "of" +
           std::to_string(Sources[S.Source].Slices);
}

void PrintTo(const TFuzzSlice& S, std::ostream* Os) {
    *Os << SliceName(S);
}

int EnvInt(const char* Name, int Default) {
    const char* v = std::getenv(Name);
    return v && *v ? std::atoi(v) : Default;
}

std::string ReadFile(const std::string& Name) {
    std::ifstream f(Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A new file each time: ext4 writes a file that was truncated and rewritten out to the disk as it is
// closed, and truncating it again waits for that write, milliseconds a mutant on a busy disk.
void WriteFile(const std::string& Name, const std::string& Bytes) {
    std::remove(Name.c_str());
    std::ofstream f(Name, std::ios::binary | std::ios::trunc);
    f.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

// Mutant N of a file depends on the seed, the source and N only, so any one of them can be made again.
std::string Mutate(const std::string& Healthy, int Seed, int Source, int N) {
    std::seed_seq seq{Seed, Source, N};
    std::mt19937_64 rng(seq);
    auto pick = [&](size_t Lo, size_t Hi) { return std::uniform_int_distribution<size_t>(Lo, Hi)(rng); };
    std::string m = Healthy;
    const size_t head = std::min<size_t>(m.size(), 1024);
    switch (pick(0, 3)) {
    case 0: // a few bytes anywhere
        for (size_t k = pick(1, 8); k > 0; --k) m[pick(0, m.size() - 1)] = static_cast<char>(pick(0, 255));
        break;
    case 1: // the headers, where sizes, formats and counts are
        for (size_t k = pick(1, 4); k > 0; --k) m[pick(0, head - 1)] = static_cast<char>(pick(0, 255));
        break;
    case 2: { // a field of the headers at an extreme
        const uint32_t extremes[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u};
        const uint32_t v = extremes[pick(0, 3)];
        std::memcpy(&m[pick(0, head - 4)], &v, sizeof v);
        break;
    }
    default: // cut short
        m.resize(pick(16, m.size() - 1));
        break;
    }
    return m;
}

// One engine job on the mutant, encoded into AVI or copied into Matroska; what a failure leaves.
void RunEngineJob(const std::string& Input, const std::string& Output, bool Copy) {
    TCustomFFmpeg e;
    e.InitContexts();
    e.Verbose = 0;
    if (!e.AddInputFile(Input)) return;
    // Given after the input, the codecs are the output's.
    if (Copy) {
        e.VideoStreamCopy = e.AudioStreamCopy = e.SubtitleStreamCopy = 1;
    } else {
        e.VideoCodecName = lav::av_strdup("mpeg4");
        e.AudioCodecName = lav::av_strdup("mp2");
    }
    if (!e.AddOutputFile(Output)) {
        EXPECT_TRUE(FileMissing(Output)) << "refused output: " << e.LastError();
        return;
    }
    e.Start(false, tpNormal);
    EXPECT_TRUE(e.Terminated());
    if (e.ExceptionRaised()) {
        EXPECT_TRUE(FileMissing(Output)) << "failed job: " << e.ExceptionMessage();
    }
}

// The probe's open, report, and a picture from the start and the middle.
void RunProbe(const std::string& Input) {
    TAVProbe p;
    if (!p.LoadFile(Input, "")) return;
    TAVFileInfo info;
    p.GetFileInfo(info);
    p.GetInfoText();
    try {
        p.ReadVideoFrame(-1);
        if (info.Duration > 0) p.Seek(-1, info.Duration / 2);
        p.ReadVideoFrame(-1);
    } catch (const std::exception&) {
        // A decoder the probe cannot open is reported by exception.
    }
}

class EngineFuzz : public TQuietTable<TFuzzSlice> {
  protected:
    TTempDir Dir;
};

TEST_P(EngineFuzz, DamagedFilesFailCleanly) {
    const TFuzzSlice slice = GetParam();
    const TFuzzSource& src = Sources[slice.Source];
    const std::string healthy = ReadFile(MakeFixture(std::string("fuzz-src.") + src.Name, src.Args));
    ASSERT_GT(healthy.size(), 1024u);
    const int seed = EnvInt("ZELK_FUZZ_SEED", 1), first = EnvInt("ZELK_FUZZ_FIRST", 0),
              count = EnvInt("ZELK_FUZZ_COUNT", 1500);
    // Slice p takes [first + count*p/slices, first + count*(p+1)/slices): the slices tile the range.
    const int from = first + static_cast<int>(int64_t{count} * slice.Slice / src.Slices),
              to = first + static_cast<int>(int64_t{count} * (slice.Slice + 1) / src.Slices);
    const char* keep = std::getenv("ZELK_FUZZ_KEEP");
    const std::string mutant = Dir.File(std::string("mutant.") + src.Name);
    for (int n = from; n < to; ++n) {
        SCOPED_TRACE("mutant " + std::to_string(n) + " of seed " + std::to_string(seed));
        const std::string bytes = Mutate(healthy, seed, slice.Source, n);
        WriteFile(mutant, bytes);
        if (keep) {
            WriteFile(std::string(keep) + "/last-" + src.Name, bytes);
            std::fprintf(stderr, "mutant %d of %s, seed %d\n", n, src.Name, seed);
        }
        const std::string out = Dir.File(n % 2 ? "out.mkv" : "out.avi");
        // A hang is a failure too; a job stuck inside a library call cannot be stopped, so it ends here.
        auto done = std::async(std::launch::async, [&] {
            RunEngineJob(mutant, out, n % 2 != 0);
            RunProbe(mutant);
        });
        if (done.wait_for(std::chrono::seconds(120)) == std::future_status::timeout) {
            std::fprintf(stderr, "mutant %d of %s (seed %d) did not end within 120 s\n", n, src.Name, seed);
            std::_Exit(1);
        }
        done.get();
        DeleteRegularFile(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, EngineFuzz, ::testing::ValuesIn(AllSlices()),
                         [](const auto& Info) { return SliceName(Info.param); });

// One damaged sample description, made on purpose: the run refuses the stream before the scaler
// could abort on it, and the probe still opens the file.
TEST_F(EngineFuzz, AVideoStreamOfUnknownFormatFailsTheJobAlone) {
    const std::string healthy = ReadFile(MakeFixture("fuzz-src.avi", Sources[0].Args));
    const struct {
        const char* Tag; // in place of the MPEG-4 tag
        const char* Message;
    } cases[] = {
        // Another decoder that finds no picture in the data: no pixel format is known.
        {"H264", "Cannot determine format of input stream #0.0"},
        {"ZZZZ", "Unsupported codec (id=0) for input stream #0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Tag);
        std::string bytes = healthy;
        for (size_t at = bytes.find("FMP4"); at != std::string::npos; at = bytes.find("FMP4", at))
            bytes.replace(at, 4, c.Tag);
        const std::string input = Dir.File(std::string(c.Tag) + ".avi"), output = Dir.File("out.avi");
        WriteFile(input, bytes);
        TCustomFFmpeg e;
        e.InitContexts();
        ASSERT_TRUE(e.AddInputFile(input)) << e.LastError();
        ASSERT_TRUE(e.AddOutputFile(output)) << e.LastError();
        e.Start(false, tpNormal);
        EXPECT_TRUE(e.ExceptionRaised());
        EXPECT_EQ(e.ExceptionMessage(), c.Message);
        EXPECT_TRUE(FileMissing(output));
        RunProbe(input);
    }
}

} // namespace
