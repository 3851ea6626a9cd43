#pragma once
// What the bench programs share.
#include "LoadFacade.h"

#include <dlfcn.h>

// libpixman (libavcodec pulls it in through librsvg and cairo) keeps its start-up blocks in its own
// globals only, so unloading the set would show them as leaks in the sanitizer build. That one
// system library stays mapped; it is no media object.
inline void UnloadMediaLibraries() {
    dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NODELETE);
    UnloadLibraries();
}
