// Runs one engine job from option lines and prints its wall time and the process's peak memory.
//
//   zelk_bench [jobs=N] [progress=1] [name=value ...] i=INPUT [name=value ...] o=OUTPUT
//
// Lines apply in order, as the component applies them: "i" opens an input, "o" an output; the
// other names go to the option dispatcher. With jobs=N the same job runs N times at once, each on
// its own worker thread, its output named with "-<n>" before the extension. With progress=1 every
// progress event is printed as it comes, one line each:
//   progress time_ms=<the event's output time> total_ms=<its planned duration>
// followed by " job=<n>" when several jobs run.
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "BenchSupport.h"
#include "FFmpeg.h"
#include "LoadFacade.h"
#include "SysUtils.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

std::string ProgramFolder() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

char* Dup(const std::string& S) {
    return lav::av_strdup(S.c_str());
}

// Returns an empty text when the line was applied, else the reason.
std::string Apply(TCustomFFmpeg& E, const std::string& Name, const std::string& Value, bool& HaveInput) {
    if (Name == "i") return E.AddInputFile(Value) ? (HaveInput = true, "") : E.LastError();
    if (Name == "o") return E.AddOutputFile(Value) ? "" : E.LastError();
    if (Name == "f") {
        if (HaveInput)
            E.OutputFormat = lav::av_guess_format(Value.c_str(), nullptr, nullptr);
        else
            E.InputFormat = lav::av_find_input_format(Value.c_str());
        return (HaveInput ? E.OutputFormat != nullptr : E.InputFormat != nullptr) ? ""
                                                                                  : "Unknown format " + Value;
    }
    auto codec = [&](int& Copy, TLibText& Name) {
        Name = nullptr;
        if (Value == "copy")
            Copy = 1;
        else
            Name = Dup(Value);
        return std::string();
    };
    if (Name == "vcodec") return codec(E.VideoStreamCopy, E.VideoCodecName);
    if (Name == "acodec") return codec(E.AudioStreamCopy, E.AudioCodecName);
    if (Name == "scodec") return codec(E.SubtitleStreamCopy, E.SubtitleCodecName);
    if (Name == "ss") return (E.StartTime = static_cast<int64_t>(StrToFloat(Value) * 1e6), "");
    if (Name == "t") return (E.RecordingTime = static_cast<int64_t>(StrToFloat(Value) * 1e6), "");
    if (Name == "fs") return (E.LimitFileSize = StrToInt64(Value), "");
    if (Name == "vframes") return (E.MaxFrames[0] = StrToInt(Value), "");
    if (Name == "re") return (E.RateEmulation = 1, "");
    if (Name == "vn") return (E.VideoDisable = 1, "");
    if (Name == "an") return (E.AudioDisable = 1, "");
    if (Name == "sn") return (E.SubtitleDisable = 1, "");
    if (Name == "v") return (E.Verbose = StrToInt(Value), "");
    // The owner's codec thread count (0: the libraries' own), which the option "threads" cannot set.
    if (Name == "threads") return (E.ThreadCount = StrToInt(Value), "");
    try {
        E.ParseOption(Name, Value);
    } catch (const std::exception& Ex) {
        return Ex.what();
    }
    return "";
}

} // namespace

int main(int argc, char** argv) {
    setlocale(LC_NUMERIC, "C");
    InitializeEngineUnit();
    if (!LoadLibraries(ProgramFolder() + "/LibAV", true)) {
        std::fprintf(stderr, "%s\n", GetLoadError().c_str());
        return 2;
    }
    lav::av_log_set_level(AV_LOG_ERROR);
    int jobs = 1, first = 1;
    bool progress = false;
    for (; first < argc; ++first) {
        const std::string a = argv[first];
        if (a.rfind("jobs=", 0) == 0)
            jobs = std::max(1, std::atoi(a.c_str() + 5));
        else if (a.rfind("progress=", 0) == 0)
            progress = a != "progress=0";
        else
            break;
    }
    int rc = 0;
    {
        std::mutex lock;
        std::condition_variable ended;
        int running = 0;
        std::vector<std::unique_ptr<TCustomFFmpeg>> engines;
        for (int j = 0; j < jobs; ++j) {
            auto engine = std::make_unique<TCustomFFmpeg>();
            engine->InitContexts();
            engine->Verbose = 0;
            engine->OnLog = [](TCustomFFmpeg*, int Level, const std::string& Msg) {
                if (Level <= 0) std::fprintf(stderr, "%s\n", Msg.c_str());
            };
            if (progress)
                engine->OnProgress = [j, jobs](TCustomFFmpeg*, int, int, int ACurrentDuration, float, float,
                                               int64_t, int ATotalOutputDuration) {
                    // One call per line: the jobs' threads print at once.
                    if (jobs > 1)
                        std::printf("progress time_ms=%d total_ms=%d job=%d\n", ACurrentDuration,
                                    ATotalOutputDuration, j + 1);
                    else
                        std::printf("progress time_ms=%d total_ms=%d\n", ACurrentDuration,
                                    ATotalOutputDuration);
                    std::fflush(stdout);
                };
            engine->OnTerminate = [&](TCustomFFmpeg*) {
                std::lock_guard<std::mutex> g(lock);
                running--;
                ended.notify_all();
            };
            bool haveInput = false;
            for (int a = first; a < argc; ++a) {
                std::string line = argv[a];
                size_t eq = line.find('=');
                std::string name = line.substr(0, eq),
                            value = eq == std::string::npos ? "" : line.substr(eq + 1);
                if (name == "o") value = NumberedOutput(value, j + 1, jobs);
                std::string err = Apply(*engine, name, value, haveInput);
                if (!err.empty()) {
                    std::fprintf(stderr, "%s: %s\n", line.c_str(), err.c_str());
                    return 2;
                }
            }
            engines.push_back(std::move(engine));
        }
        auto t0 = std::chrono::steady_clock::now();
        if (jobs == 1) {
            running = 1;
            engines[0]->Start(false, tpNormal);
        } else {
            std::vector<TFFmpegThread*> threads;
            running = jobs;
            for (auto& e : engines) threads.push_back(e->Start(true, tpNormal));
            for (TFFmpegThread* t : threads)
                if (t) t->Resume();
            std::unique_lock<std::mutex> g(lock);
            ended.wait(g, [&] { return running <= 0; });
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        bool finished = true;
        for (auto& e : engines) {
            finished &= e->Finished();
            if (e->ExceptionRaised()) {
                std::fprintf(stderr, "%s\n", e->ExceptionMessage().c_str());
                rc = 1;
            }
        }
        std::printf("wall_s=%.3f peak_kb=%ld finished=%d\n", wall, ru.ru_maxrss, finished ? 1 : 0);
    }
    UnloadMediaLibraries();
    FinalizeEngineUnit();
    return rc;
}
