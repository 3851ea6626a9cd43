#include "FrameHook.h"

#include "AVUtilHlpr.h"
#include "DynLib.h"
#include "LibFree.h"

#include <map>
#include <memory>
#include <string>

namespace {
// Plug-in modules by the path as the option wrote it. Letter case matters: another case is
// another file here. Only the main thread adds (job set-up), so no lock.
std::unique_ptr<std::map<std::string, TModuleHandle>> FrameHookLibraries;

template <typename Fn> Fn EntryPoint(TModuleHandle Module, const char* Name) {
    return reinterpret_cast<Fn>(DynLibSymbol(Module, Name));
}

// A plug-in is C by contract; whatever one throws anyway must not escape into the host's caller.
int CallConfigure(TFrameHookEntry* Entry, int Argc, char** Argv) {
    try {
        return Entry->Configure(&Entry->Ctx, Argc, Argv);
    } catch (...) {
        return -1;
    }
}

void CallRelease(TFrameHookEntry* Entry) {
    try {
        Entry->Release(Entry->Ctx);
    } catch (...) {
    }
}
} // namespace

int FrameHookAdd(TFrameHookEntry*& Chain, int Argc, char** Argv) {
    // The array cannot hold more words than this, and Argv[Argc] must be its closing nil.
    if (Argc < 1 || Argc >= FRAME_HOOK_MAX_ARGS || !Argv) return -2;
    if (!FrameHookLibraries) FrameHookLibraries = std::make_unique<std::map<std::string, TModuleHandle>>();

    // The path goes to the loader as it is: the folder and PATH of the process stay untouched.
    const std::string path = Argv[0] ? Argv[0] : "";
    TModuleHandle module;
    auto it = FrameHookLibraries->find(path);
    if (it == FrameHookLibraries->end()) {
        // An empty name would open the program itself.
        module = path.empty() ? nullptr : DynLibOpen(path);
        if (!module) {
            std::string reason =
                path.empty() ? "cannot open shared object file: empty file name" : DynLibLastError();
            lav::av_log(nullptr, AV_LOG_ERROR, "%s\n", reason.c_str());
            return -1;
        }
        FrameHookLibraries->emplace(path, module);
    } else {
        module = it->second;
    }

    // Freed on every way out until it joins the chain.
    LibMemoryPtr<TFrameHookEntry> owned(
        static_cast<TFrameHookEntry*>(lav::av_mallocz(sizeof(TFrameHookEntry))));
    TFrameHookEntry* entry = owned.get();
    if (!entry) return -12;
    entry->Configure = EntryPoint<TFrameHookConfigureFn>(module, "Configure");
    entry->Process = EntryPoint<TFrameHookProcessFn>(module, "Process");
    entry->Release = EntryPoint<TFrameHookReleaseFn>(module, "Release");

    if (!entry->Process) {
        lav::av_log(nullptr, AV_LOG_ERROR, "Failed to find Process entrypoint in %s\n", path.c_str());
        return -2;
    }
    if (!entry->Configure && Argc > 1) {
        lav::av_log(nullptr, AV_LOG_ERROR, "Failed to find Configure entrypoint in %s\n", path.c_str());
        return -2;
    }
    if (entry->Configure && CallConfigure(entry, Argc, Argv) != 0) {
        lav::av_log(nullptr, AV_LOG_ERROR, "Failed to Configure %s\n", path.c_str());
        // A refusing plug-in may already have made its context; only it can free that.
        if (entry->Ctx && entry->Release) CallRelease(entry);
        return -22;
    }

    TFrameHookEntry** link = &Chain;
    while (*link) link = &(*link)->Next;
    *link = owned.release();
    return 0;
}

void FrameHookProcess(TFrameHookEntry* Chain, TFrameHookPicture* Picture, int PixFmt, int Width, int Height,
                      int64_t Pts) {
    for (TFrameHookEntry* e = Chain; e; e = e->Next) e->Process(e->Ctx, Picture, PixFmt, Width, Height, Pts);
}

void FrameHookRelease(TFrameHookEntry*& Chain) {
    TFrameHookEntry* e = Chain;
    while (e) {
        TFrameHookEntry* next = e->Next;
        if (e->Release) CallRelease(e);
        lav::av_free(e);
        e = next;
    }
    Chain = nullptr;
}

void FinalizeFrameHookUnit() {
    FrameHookLibraries.reset();
}
