/*
 * Loads the media libraries as one set in dependency order and keeps the first failure's text. If
 * any library fails, it unloads all of them again, so the set is either fully bound or fully
 * released. The postprocessing library is opened only when its file is in the folder, and its
 * outcome is ignored. After a successful load, the engine's log threshold comes from the
 * libraries' current level. Two converters map between the engine's -1..3 scale and the libraries'
 * levels.
 */
#include "LoadFacade.h"

#include "AVCodecHlpr.h"
#include "AVFilterHlpr.h"
#include "AVFormatHlpr.h"
#include "AVUtilHlpr.h"
#include "CodecDefaults.h"
#include "MyUtilHlpr.h"
#include "SwResampleHlpr.h"
#include "SwScaleHlpr.h"
#include "SysUtils.h"

std::atomic<int> MediaLogThreshold{1};

namespace {
std::string LoadErrorText;
bool Loaded = false;

// libavfilter needs libpostproc: taken from the folder when it is there, else the system's copy serves.
TLibraryLoader& PostProcLoader() {
    static TLibraryLoader Loader("postproc", 56, 0, true, "", {});
    return Loader;
}

void OpenOptionalPostProc(const std::string& Folder, bool Versioned) {
    std::string ignored;
    TLibraryLoader& pp = PostProcLoader();
    // With no folder, nothing is opened here; a module that is already open is kept.
    if (Folder.empty() || pp.IsOpen()) return;
    if (!Versioned) {
        if (FileExists(IncludeTrailingPathDelimiter(Folder) + "libpostproc.so"))
            pp.Bind(ignored, Folder, false);
    } else if (FileExists(IncludeTrailingPathDelimiter(Folder) + "libpostproc.so.56")) {
        pp.Bind(ignored, Folder, true);
    }
}
} // namespace

bool LoadLibraries(const std::string& Folder, bool Versioned) {
    // A repeat call returns at once until UnloadLibraries resets Loaded.
    if (Loaded) return true;
    LoadErrorText.clear();
    // Dependency order, so every library's own needs are met by the copies from this folder.
    bool ok = BindAVUtil(LoadErrorText, Folder, Versioned) &&
              BindSwResample(LoadErrorText, Folder, Versioned) &&
              BindSwScale(LoadErrorText, Folder, Versioned);
    if (ok) OpenOptionalPostProc(Folder, Versioned);
    ok = ok && BindAVCodec(LoadErrorText, Folder, Versioned, true) &&
         BindAVFormat(LoadErrorText, Folder, Versioned, true) &&
         BindAVFilter(LoadErrorText, Folder, Versioned, true) && BindMyUtil(LoadErrorText, Folder);
    Loaded = ok;
    // The && chain stops at the first failure, so LoadErrorText holds that library's text; on
    // failure every loader, bound or only opened, is then closed again.
    if (Loaded)
        MediaLogThreshold = LibraryToEngineLogLevel(lav::av_log_get_level());
    else
        UnloadLibraries();
    return Loaded;
}

void UnloadLibraries() {
    // Unbinding runs in the reverse of the load order. A loader that was never opened returns at
    // once, so this also works after a partial load.
    ForgetCodecDefaults();
    Loaded = false;
    UnbindMyUtil();
    UnbindAVFilter();
    UnbindAVFormat();
    UnbindAVCodec();
    PostProcLoader().Unbind();
    UnbindSwScale();
    UnbindSwResample();
    UnbindAVUtil();
}

std::string GetLoadError() {
    return LoadErrorText;
}
bool LibrariesLoaded() {
    return Loaded;
}
void ClearLoadError() {
    LoadErrorText.clear();
}

// Engine level 1 gives AV_LOG_INFO, which LibraryToEngineLogLevel maps back to 1. Every level from
// -1 to 3 round-trips the same way, and anything above 2 becomes AV_LOG_TRACE.
int EngineToLibraryLogLevel(int Level) {
    if (Level < 0) return AV_LOG_QUIET;
    switch (Level) {
    case 0:
        return AV_LOG_ERROR;
    case 1:
        return AV_LOG_INFO;
    case 2:
        return AV_LOG_DEBUG;
    default:
        return AV_LOG_TRACE;
    }
}

int LibraryToEngineLogLevel(int Level) {
    if (Level < 0) return -1;
    Level &= 0xFF; // a message level may carry colour bits above the level
    // Levels in between fall into the next band up: AV_LOG_WARNING lies above AV_LOG_ERROR and not
    // above AV_LOG_INFO, so it becomes 1, while AV_LOG_FATAL and AV_LOG_PANIC become 0.
    if (Level <= AV_LOG_ERROR) return 0;
    if (Level <= AV_LOG_INFO) return 1;
    if (Level <= AV_LOG_DEBUG) return 2;
    return 3;
}
