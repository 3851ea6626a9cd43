#pragma once
// Loads the media libraries and the support library as one set.
#include <atomic>
#include <string>

// The highest library message level (engine scale, -1 to 3) that the log callback lets through.
extern std::atomic<int> MediaLogThreshold;

bool LoadLibraries(const std::string& Folder, bool Versioned);
void UnloadLibraries();
std::string GetLoadError();
bool LibrariesLoaded();
// Empties the load error text (the engine unit's shutdown).
void ClearLoadError();

// Engine levels -1..3 against the libraries' own scale.
int EngineToLibraryLogLevel(int Level);
int LibraryToEngineLogLevel(int Level);
