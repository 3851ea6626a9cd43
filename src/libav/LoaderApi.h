/*
 * Macros that turn one X-macro list of function names into a whole loader unit. They produce
 * pointer variables in namespace lav, a table of name-and-slot pairs, one function-static
 * TLibraryLoader, and forwarding functions named after the library. A unit supplies List(X), which
 * applies X to each name. The same list feeds the header's declarations and the source's
 * definitions and slots, so these three cannot fall out of step. LAV_MEDIA_LOADER_UNIT gives the
 * loader a versioned file name. Each unit still writes its own Bind, because the arguments differ.
 */
#pragma once
// The named operations every loader unit offers, all forwarding to its one TLibraryLoader.
#include "LibraryLoader.h"

// An entry variable has the type of the header's declaration and the same name, in namespace lav.
#define LAV_DECLARE_ENTRY(name) extern decltype(&::name) name;
// Each pointer stays null until Bind resolves it, so callers can test whether an entry is loaded,
// as FreePacket does.
#define LAV_DEFINE_ENTRY(name) decltype(&::name) name = nullptr;
// Expands to a pair such as {"swr_init", &lav::swr_init}; the trailing comma lets List expand
// straight into a braced initialiser.
#define LAV_ENTRY_SLOT(name) {#name, reinterpret_cast<void**>(&lav::name)},

// Declarations only; LAV_LOADER_DEFINE supplies the bodies.
#define LAV_LOADER_DECLARE(Lib)                                                                              \
    TLibraryLoader& Lib##Loader();                                                                           \
    std::string Lib##FileName();                                                                             \
    void Resolve##Lib##Entry(const char* Name, void** Entry);                                                \
    bool Open##Lib##Module(const std::string& Path);                                                         \
    void Unbind##Lib();                                                                                      \
    bool Lib##Bound();

// Every forwarder goes through Lib##Loader(), a function-local static, so the loader is built on
// first use, whichever operation comes first.
#define LAV_LOADER_DEFINE(Lib)                                                                               \
    std::string Lib##FileName() {                                                                            \
        return Lib##Loader().FileName();                                                                     \
    }                                                                                                        \
    void Resolve##Lib##Entry(const char* Name, void** Entry) {                                               \
        Lib##Loader().ResolveEntry(Name, Entry);                                                             \
    }                                                                                                        \
    bool Open##Lib##Module(const std::string& Path) {                                                        \
        return Lib##Loader().OpenModule(Path);                                                               \
    }                                                                                                        \
    void Unbind##Lib() {                                                                                     \
        Lib##Loader().Unbind();                                                                              \
    }                                                                                                        \
    bool Lib##Bound() {                                                                                      \
        return Lib##Loader().Bound();                                                                        \
    }

// The whole of a media library's loader unit: its entry variables, its loader and its operations.
#define LAV_MEDIA_LOADER_UNIT(Lib, List, BaseName, Major, Minor, VersionEntry)                               \
    namespace lav {                                                                                          \
    List(LAV_DEFINE_ENTRY)                                                                                   \
    }                                                                                                        \
    TLibraryLoader& Lib##Loader() {                                                                          \
        static TLibraryLoader Loader(BaseName, Major, Minor, true, VersionEntry, {List(LAV_ENTRY_SLOT)});    \
        return Loader;                                                                                       \
    }                                                                                                        \
    LAV_LOADER_DEFINE(Lib)
