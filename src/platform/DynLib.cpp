/*
 * Wraps dlopen, dlsym and dlclose, keeping each failure's text per thread so that one thread's
 * error cannot overwrite another's.
 */
#include "DynLib.h"

#include <dlfcn.h>

namespace {
thread_local std::string LastError;

void TakeError(const char* Fallback) {
    const char* e = dlerror();
    LastError = e ? e : Fallback;
}
} // namespace

TModuleHandle DynLibOpen(const std::string& Path) {
    // dlopen("") would hand back the program itself.
    if (Path.empty()) {
        LastError = "empty library file name";
        return nullptr;
    }
    // Clearing first keeps a stale dlerror text from an earlier call out of this call's report.
    dlerror();
    void* h = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) TakeError("cannot open shared object file");
    return h;
}

void* DynLibSymbol(TModuleHandle Module, const std::string& Name) {
    if (!Module) {
        LastError = "invalid module handle";
        return nullptr;
    }
    dlerror();
    // A symbol's value may itself be null, so dlerror decides whether the lookup failed, not the
    // pointer.
    void* p = dlsym(Module, Name.c_str());
    const char* e = dlerror();
    if (e) {
        LastError = e;
        return nullptr;
    }
    if (!p) LastError = "undefined symbol: " + Name;
    return p;
}

void DynLibClose(TModuleHandle Module) {
    if (Module) dlclose(Module);
}

std::string DynLibLastError() {
    return LastError;
}
