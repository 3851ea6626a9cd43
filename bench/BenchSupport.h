#pragma once
// Shared by the bench programs.
#include "LoadFacade.h"

#include <dlfcn.h>
#include <filesystem>
#include <string>

// Output names of jobs run at once: "out.mp4" becomes "out-1.mp4"; a single job keeps the name.
inline std::string NumberedOutput(const std::string& Name, int Job, int Jobs) {
    if (Jobs == 1) return Name;
    std::filesystem::path p(Name);
    return (p.parent_path() / (p.stem().string() + "-" + std::to_string(Job) + p.extension().string()))
        .string();
}

// libpixman (libavcodec pulls it in through librsvg and cairo) keeps its start-up blocks in its own
// globals only, so unloading the set would show them as leaks in the sanitizer build. That one
// system library stays mapped; it is no media object.
inline void UnloadMediaLibraries() {
    dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NODELETE);
    UnloadLibraries();
}
