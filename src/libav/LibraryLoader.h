#pragma once
// One pattern for every media library loader: choose the file name, open it from a folder,
// check its version, resolve a list of entries by name, report the first failure as text.
#include "DynLib.h"

#include <string>
#include <vector>

struct TLoaderEntry {
    const char* Name;
    void** Slot;
};

class TLibraryLoader {
  public:
    // VersionEntry is empty for a library without a version entry (the support library).
    TLibraryLoader(const char* BaseName, int Major, int Minor, bool HasVersionedName,
                   const char* VersionEntry, std::vector<TLoaderEntry> Entries);

    std::string FileName() const;
    // True at once when already open; otherwise opens Path/FileName (or by plain name when Path is empty).
    bool OpenModule(const std::string& Path);
    // Opens, checks the version and resolves every entry; ErrMsg gets the text on failure only.
    bool Bind(std::string& ErrMsg, const std::string& Path, bool Versioned);
    void Unbind();
    bool Bound() const { return FBound; }
    bool IsOpen() const { return FModule != nullptr; }
    TModuleHandle Module() const { return FModule; }
    const std::string& ErrorText() const { return FError; }
    void ClearError() { FError.clear(); }
    // Nothing while the module is closed; raises Exception("Load function %s@%s error: %s") when missing.
    void ResolveEntry(const char* Name, void** Slot);

  private:
    void CheckVersion();

    const char* FBaseName;
    int FMajor, FMinor;
    bool FHasVersionedName;
    const char* FVersionEntry;
    std::vector<TLoaderEntry> FEntries;
    TModuleHandle FModule = nullptr;
    bool FVersioned = true;
    bool FBound = false;
    std::string FError;
};

// Opens FileName from Dir (by the system's search when Dir is empty).
TModuleHandle LoadLibraryFromDir(const std::string& Dir, const std::string& FileName);
