// Routing of the media libraries' log lines: one callback for the process assembles each thread's
// pieces into lines, puts the library object's name and class address in front of a line the object
// starts, and hands every complete line to every live component. The registry of live components is
// kept here, with the walk over it that the set-up's file checks and the unload of the libraries make.
//
// Lock order: see ZelkConverterInternal.h. DispatchLogLine takes a component's lock under the registry
// lock; a thread that holds a component's lock leaves its library lines in a queue of the thread until
// its outermost component lock is released.
#include "ZelkConverterInternal.h"

#include "AVUtilHlpr.h"
#include "LoadFacade.h"
#include "MyUtilHlpr.h"
#include "MyUtils.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <unordered_map>

namespace {
constexpr size_t LineBufferSize = 2048;
constexpr size_t MaxLineLength = LineBufferSize - 1;
// A longer message is formatted whole up to this size, so the line feed at its end is kept.
constexpr size_t MaxMessageLength = 1 << 20;

struct TRegistry {
    std::recursive_mutex Lock; // re-entered when an OnLog handler makes the libraries log
    std::vector<TCustomFFmpegVCL*> Components;
    // The unfinished line of each thread that logged since the last clear.
    std::unordered_map<uint64_t, std::string> LogBuffers;
};

// Never destroyed, like the threshold: library lines can arrive while the program ends.
TRegistry& ConverterRegistry() {
    static TRegistry* Registry = new TRegistry;
    return *Registry;
}

struct TDeferredPiece {
    int Level;
    std::string Prefix; // worked out when logged: the library object may be gone at delivery
    std::string Text;
};

thread_local int LockDepth = 0;
thread_local std::deque<TDeferredPiece> DeferredPieces;
thread_local bool ClearDeferred = false;
thread_local bool Delivering = false;

std::string ClassPrefix(void* Avcl) {
    const AVClass* cls = Avcl ? *static_cast<const AVClass* const*>(Avcl) : nullptr;
    if (!cls) return {};
    const char* name = cls->item_name ? cls->item_name(Avcl) : cls->class_name;
    char address[2 * sizeof(void*) + 1];
    std::snprintf(address, sizeof address, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<uintptr_t>(cls));
    std::string prefix = "[";
    prefix += name ? name : "";
    prefix += " @ ";
    prefix += address;
    prefix += "]";
    return prefix;
}

int VFormat(char* Buffer, size_t Size, const char* Fmt, va_list Args) {
    return lav::my_vsnprintf ? lav::my_vsnprintf(Buffer, Size, Fmt, Args)
                             : std::vsnprintf(Buffer, Size, Fmt, Args);
}

std::string FormatPiece(const char* Fmt, va_list Args) {
    char buffer[LineBufferSize];
    va_list copy;
    va_copy(copy, Args);
    int n = VFormat(buffer, sizeof buffer, Fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
    size_t size = std::min(static_cast<size_t>(n), MaxMessageLength);
    std::string text(size + 1, '\0');
    va_copy(copy, Args);
    VFormat(text.data(), text.size(), Fmt, copy);
    va_end(copy);
    text.resize(size);
    size_t fmtLength = std::strlen(Fmt);
    if (size < static_cast<size_t>(n) && fmtLength > 0 && Fmt[fmtLength - 1] == '\n') text.back() = '\n';
    return text;
}

// Cut at a character boundary, so a long line never holds back the thread's later lines.
void CutLine(std::string& Line) {
    Line.resize(FixedTextLength(Line, MaxLineLength));
}

void DispatchToAll(TRegistry& Registry, uint64_t ThreadID, int Level, const std::string& Line) {
    // By index: a handler may destroy another component, which leaves the list on this thread.
    for (size_t i = 0; i < Registry.Components.size(); ++i) {
        try {
            DispatchLogLine(Registry.Components[i], ThreadID, Level, Line);
        } catch (...) {
            // A handler's failure costs its own line only.
        }
    }
}

// Prefix: the text put in front when the piece starts a line; Avcl is asked for it when Prefix is null.
void RoutePiece(int Level, const std::string* Prefix, void* Avcl, const std::string& Piece) {
    TRegistry& registry = ConverterRegistry();
    std::lock_guard<std::recursive_mutex> g(registry.Lock);
    const uint64_t id = CurrentThreadID();
    std::string text;
    {
        std::string& pending = registry.LogBuffers[id];
        if (!pending.empty())
            text = std::move(pending);
        else
            text = Prefix ? *Prefix : ClassPrefix(Avcl);
        pending.clear();
    }
    text += Piece;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = text.substr(start, lf - start);
        CutLine(line);
        DispatchToAll(registry, id, Level, line);
    }
    std::string tail = text.substr(start);
    CutLine(tail);
    // Looked up again: a handler may have cleared the buffers meanwhile.
    registry.LogBuffers[id] = std::move(tail);
}

void ClearLogBuffersNow() {
    TRegistry& registry = ConverterRegistry();
    std::lock_guard<std::recursive_mutex> g(registry.Lock);
    registry.LogBuffers.clear();
}
} // namespace

void TComponentLock::lock() {
    FMutex.lock();
    ++LockDepth;
}

void TComponentLock::unlock() {
    --LockDepth;
    FMutex.unlock();
    if (LockDepth == 0 && (!DeferredPieces.empty() || ClearDeferred)) DeliverDeferredLogLines();
}

int ComponentLockDepth() {
    return LockDepth;
}

void DeliverDeferredLogLines() {
    // A delivery re-enters here when its handler's lock is released; the outer loop goes on.
    if (Delivering || LockDepth > 0) return;
    Delivering = true;
    try {
        while (!DeferredPieces.empty()) {
            TDeferredPiece piece = std::move(DeferredPieces.front());
            DeferredPieces.pop_front();
            RoutePiece(piece.Level, &piece.Prefix, nullptr, piece.Text);
        }
        if (ClearDeferred) {
            ClearDeferred = false;
            ClearLogBuffersNow();
        }
    } catch (...) {
    }
    Delivering = false;
}

void RegisterConverter(TCustomFFmpegVCL* Component) {
    TRegistry& registry = ConverterRegistry();
    std::lock_guard<std::recursive_mutex> g(registry.Lock);
    registry.Components.push_back(Component);
}

void UnregisterConverter(TCustomFFmpegVCL* Component) {
    TRegistry& registry = ConverterRegistry();
    std::lock_guard<std::recursive_mutex> g(registry.Lock);
    std::erase(registry.Components, Component);
}

bool AnyLiveConverter(const std::function<bool(const TCustomFFmpegVCL&)>& Test) {
    TRegistry& registry = ConverterRegistry();
    std::lock_guard<std::recursive_mutex> g(registry.Lock);
    return std::any_of(registry.Components.begin(), registry.Components.end(),
                       [&Test](const TCustomFFmpegVCL* C) { return Test(*C); });
}

void TCustomFFmpegVCL::ClearLogBuffers() {
    if (LockDepth > 0) {
        ClearDeferred = true;
        return;
    }
    ClearLogBuffersNow();
}

void MediaLogCallback(void* Avcl, int Level, const char* Fmt, va_list Args) noexcept {
    const int level = LibraryToEngineLogLevel(Level);
    if (level > MediaLogThreshold.load(std::memory_order_relaxed) || !Fmt) return;
    try {
        std::string piece = FormatPiece(Fmt, Args);
        if (LockDepth > 0) {
            DeferredPieces.push_back({level, ClassPrefix(Avcl), std::move(piece)});
            return;
        }
        RoutePiece(level, nullptr, Avcl, piece);
    } catch (...) {
        // Nothing may unwind through the libraries' frames.
    }
}

void DispatchLogLine(TCustomFFmpegVCL* Component, uint64_t ThreadID, int Level, const std::string& Line) {
    if (!Component->FHasLog.load()) return;
    // The lookup and the event under one hold: the job cannot be removed between them.
    TComponentGuard g(Component->FLock.get());
    Component->DoLog(Component->FJobs->FindByThreadID(ThreadID), Level, Line);
}
