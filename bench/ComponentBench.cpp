// Runs jobs through the converter component and prints the wall time, the process's peak memory and
// the number of log lines the component raised.
//
//   zelk_component_bench [jobs=N] [log=info|all] [name=value ...] i=INPUT [name=value ...] o=OUTPUT
//
// The lines before "i" become the input record's option lines, those between "i" and "o" the output
// record's. jobs=N adds the same job N times (outputs numbered "-<n>" before the extension) and
// starts them all at once on worker threads.
#include "BenchSupport.h"
#include "LoadFacade.h"
#include "ZelkConverter.h"

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    setlocale(LC_NUMERIC, "C");
    InitializeEngineUnit();
    int jobs = 1;
    TLogLevel level = llError;
    std::string input, output, inputLines, outputLines;
    for (int a = 1; a < argc; ++a) {
        std::string line = argv[a];
        size_t eq = line.find('=');
        std::string name = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (name == "jobs")
            jobs = std::max(1, std::atoi(value.c_str()));
        else if (name == "log")
            level = value == "all" ? llAll : value == "debug" ? llDebug : llInfo;
        else if (name == "i")
            input = value;
        else if (name == "o")
            output = value;
        else
            (input.empty() ? inputLines : outputLines) += line + "\n";
    }
    if (input.empty() || output.empty()) {
        std::fprintf(stderr,
                     "usage: zelk_component_bench [jobs=N] [log=info|all] ... i=INPUT ... o=OUTPUT\n");
        return 2;
    }
    int rc = 0;
    {
        TZelkConverter converter;
        if (!converter.LoadLibraries(QCoreApplication::applicationDirPath().toStdString() + "/LibAV", true)) {
            std::fprintf(stderr, "%s\n", converter.LastError().c_str());
            return 2;
        }
        converter.SetLogLevel(level);
        std::atomic<long> lines{0};
        converter.SetOnLog([&](int, TLogLevel, const std::string&) { ++lines; });
        std::mutex lock;
        std::condition_variable ended;
        bool allDone = false, finished = true;
        converter.SetOnTerminate(
            [&](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
                std::lock_guard<std::mutex> g(lock);
                if (AIndex >= 0) {
                    finished &= AFinished;
                    if (AException) {
                        std::fprintf(stderr, "%s\n", AMessage.c_str());
                        rc = 1;
                    }
                    return;
                }
                allDone = true;
                ended.notify_all();
            });
        for (int j = 0; j < jobs; ++j) {
            TInputOptions in;
            in.ExtOptions = inputLines;
            int index = converter.AddJob(input, &in);
            TOutputOptions out;
            out.ExtOptions = outputLines;
            if (index < 0 || !converter.SetJobOutput(index, NumberedOutput(output, j + 1, jobs), &out)) {
                std::fprintf(stderr, "%s\n", converter.LastError().c_str());
                return 2;
            }
        }
        lines = 0; // the set-up's own lines do not count
        auto t0 = std::chrono::steady_clock::now();
        converter.Start(jobs);
        {
            std::unique_lock<std::mutex> g(lock);
            ended.wait(g, [&] { return allDone; });
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        std::printf("wall_s=%.3f peak_kb=%ld finished=%d lines=%ld\n", wall, ru.ru_maxrss, finished ? 1 : 0,
                    lines.load());
    }
    UnloadLibraries();
    FinalizeEngineUnit();
    return rc;
}
