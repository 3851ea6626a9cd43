/*
 * Wraps one shared library. It builds the file name from a base name and an optional major-version
 * suffix, opens the file from a folder, checks the version that its version entry reports, and
 * then writes each named symbol into the caller's slot. Bind runs this sequence once and keeps the
 * module open and FBound set until Unbind. Failures inside Bind become text in FError and do not
 * leave it as exceptions.
 */
#include "LibraryLoader.h"

#include "Exceptions.h"
#include "SysUtils.h"

TModuleHandle LoadLibraryFromDir(const std::string& Dir, const std::string& FileName) {
    if (Dir.empty()) return DynLibOpen(FileName);
    return DynLibOpen(IncludeTrailingPathDelimiter(Dir) + FileName);
}

TLibraryLoader::TLibraryLoader(const char* BaseName, int Major, int Minor, bool HasVersionedName,
                               const char* VersionEntry, std::vector<TLoaderEntry> Entries)
    : FBaseName(BaseName), FMajor(Major), FMinor(Minor), FHasVersionedName(HasVersionedName),
      FVersionEntry(VersionEntry), FEntries(std::move(Entries)) {}

std::string TLibraryLoader::FileName() const {
    // With base name postproc and major 56, this gives libpostproc.so.56 when versioned and
    // libpostproc.so otherwise. FVersioned comes from the last Bind, so an OpenModule call before
    // any Bind uses the versioned name.
    if (FHasVersionedName && FVersioned) return Format("lib%s.so.%d", FBaseName, FMajor);
    return Format("lib%s.so", FBaseName);
}

bool TLibraryLoader::OpenModule(const std::string& Path) {
    // An open module is reused as it is, even when the folder or naming asked for now differs.
    if (FModule) return true;
    FModule = LoadLibraryFromDir(Path, FileName());
    if (!FModule) {
        FError = Format("Load libraray %s error: %s", FileName().c_str(), DynLibLastError().c_str());
        return false;
    }
    return true;
}

void TLibraryLoader::ResolveEntry(const char* Name, void** Slot) {
    if (!FModule) return;
    void* p = DynLibSymbol(FModule, Name);
    if (!p)
        throw Exception(
            Format("Load function %s@%s error: %s", Name, FileName().c_str(), DynLibLastError().c_str()));
    *Slot = p;
}

void TLibraryLoader::CheckVersion() {
    if (!FVersionEntry || !*FVersionEntry) return;
    unsigned (*version)() = nullptr;
    ResolveEntry(FVersionEntry, reinterpret_cast<void**>(&version));
    // The major sits above bit 16, the minor in bits 8 to 15 and the micro in the low byte, so
    // 0x00380A02 reads as 56.10.2.
    unsigned v = version();
    int major = static_cast<int>(v >> 16), minor = static_cast<int>((v >> 8) & 0xFF),
        micro = static_cast<int>(v & 0xFF);
    // The major must match exactly and the minor may only be the same or newer; the micro part is
    // only reported.
    if (major != FMajor || minor < FMinor)
        throw Exception(Format("Load libraray %s error: version %d.%d.%d, need %d.%d or later of major %d",
                               FileName().c_str(), major, minor, micro, FMajor, FMinor, FMajor));
}

bool TLibraryLoader::Bind(std::string& ErrMsg, const std::string& Path, bool Versioned) {
    FVersioned = Versioned;
    bool r = OpenModule(Path);
    // The module stays open even when a later step fails, until Unbind; FBound keeps a second Bind
    // from resolving the entries again.
    if (r && !FBound) {
        try {
            CheckVersion();
            for (const auto& e : FEntries) ResolveEntry(e.Name, e.Slot);
            FBound = true;
        } catch (const std::exception& E) {
            // The whole standard family counts (std::bad_alloc too); anything else passes on.
            FError = E.what();
            r = false;
        }
    }
    if (!r) ErrMsg = FError;
    return r;
}

void TLibraryLoader::Unbind() {
    if (!FModule) return;
    DynLibClose(FModule);
    FModule = nullptr;
    FBound = false;
}
