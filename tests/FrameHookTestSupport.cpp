/*
 * Helpers for the frame-hook suites. They find project plug-ins that are already loaded, read or
 * clear their call records through exported functions, and build a null-terminated argument array.
 * They route the media library's log into one static list that ErrorLines filters. They also fill
 * gray pictures and library frames with fixed formulas, so a test can predict any sample and
 * compare two pictures row by row.
 */
#include "FrameHookTestSupport.h"

#include "AVUtilHlpr.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

std::string PluginPath(const std::string& Name) {
    return ProgramDir() + "vhook/" + Name + ".so";
}

namespace {
void* LoadedPlugin(const std::string& Path) {
    // RTLD_NOLOAD returns a handle only for an object that is already mapped, and it adds a
    // reference, so every caller must dlclose a non-null handle; a plug-in not yet loaded gives
    // null and stays unloaded.
    return dlopen(Path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}
} // namespace

std::string PluginTrace(const std::string& Path) {
    void* h = LoadedPlugin(Path);
    if (!h) return "";
    // TraceText is optional: without it the result is "". The text is copied into s before dlclose
    // drops the extra reference.
    auto text = reinterpret_cast<const char* (*)()>(dlsym(h, "TraceText"));
    std::string s = text ? text() : "";
    dlclose(h);
    return s;
}

void ResetPluginTrace(const std::string& Path) {
    void* h = LoadedPlugin(Path);
    if (!h) return;
    if (auto reset = reinterpret_cast<void (*)()>(dlsym(h, "TraceReset"))) reset();
    dlclose(h);
}

void ResetPluginTraces() {
    for (const char* name : {"invertband", "noconfigure", "noprocess", "refuseconfigure"})
        ResetPluginTrace(PluginPath(name));
}

bool PluginLoaded(const std::string& Path) {
    void* h = LoadedPlugin(Path);
    if (h) dlclose(h);
    return h != nullptr;
}

THookArgs::THookArgs(std::vector<std::string> Words) : FWords(std::move(Words)) {
    // The pointers point into FWords' own strings, so they stay valid only while FWords is left
    // unchanged.
    for (auto& w : FWords) FArgv.push_back(w.data());
    // The trailing null is not counted by Argc, which counts the words alone.
    FArgv.push_back(nullptr);
}

namespace {
std::vector<TLogLine> Captured;

void CaptureCallback(void*, int Level, const char* Fmt, va_list Args) {
    char buf[1024];
    // A message longer than 1023 characters is cut off; vsnprintf still ends it with a terminator.
    vsnprintf(buf, sizeof buf, Fmt, Args);
    Captured.push_back({Level, buf});
}
} // namespace

void CaptureLibraryLog() {
    Captured.clear();
    lav::av_log_set_callback(CaptureCallback);
}
std::vector<TLogLine>& LibraryLog() {
    return Captured;
}

std::vector<std::string> ErrorLines() {
    std::vector<std::string> out;
    for (const auto& l : Captured)
        if (l.Level <= AV_LOG_ERROR) out.push_back(l.Text);
    return out;
}

TPlanes::TPlanes(int Width, int Height) : FWidth(Width), FData(static_cast<size_t>(Width * Height)) {
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) FData[static_cast<size_t>(y * Width + x)] = Initial(x, y);
}

TFrameHookPicture TPlanes::Record() {
    TFrameHookPicture p{};
    p.data[0] = FData.data();
    // Only plane 0 is set, and its line size is the width because the rows are stored with no gap
    // between them.
    p.linesize[0] = FWidth;
    return p;
}

uint8_t Sample(int Plane, int X, int Y) {
    // Kept to 8 bits; for example plane 1 at (2, 3) is 80 + 6 + 33 = 119.
    return static_cast<uint8_t>(Plane * 80 + X * 3 + Y * 11);
}

int PlaneCount(const AVFrame* F) {
    int n = 0;
    while (n < 4 && F->data[n]) ++n;
    return n;
}

// The suites use 8-bit formats only: planar ones with one byte per sample, or packed ones.
int PlaneWidth(const AVFrame* F, int P) {
    const AVPixFmtDescriptor* d = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(F->format));
    // A packed row holds step bytes per pixel; with a step of 3, a width of 10 gives 30 bytes.
    if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return F->width * d->comp[0].step;
    if (P == 0 || P == 3) return F->width;
    // Rounds up when the chroma is subsampled: width 5 with shift 1 gives -(-5 >> 1) = -(-3) = 3.
    return -((-F->width) >> d->log2_chroma_w);
}

int PlaneHeight(const AVFrame* F, int P) {
    const AVPixFmtDescriptor* d = lav::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(F->format));
    if (P == 0 || P == 3 || !(d->flags & AV_PIX_FMT_FLAG_PLANAR)) return F->height;
    return -((-F->height) >> d->log2_chroma_h);
}

FramePtr MakeFrame(AVPixelFormat Format, int Width, int Height) {
    FramePtr f(lav::av_frame_alloc());
    f->format = Format;
    f->width = Width;
    f->height = Height;
    // Alignment 0 lets the library choose it, so linesize can be larger than the plane width; the
    // fill below steps rows by linesize for that reason.
    if (lav::av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    for (int p = 0; p < PlaneCount(f.get()); ++p)
        for (int y = 0; y < PlaneHeight(f.get(), p); ++y)
            for (int x = 0; x < PlaneWidth(f.get(), p); ++x)
                f->data[p][y * f->linesize[p] + x] = Sample(p, x, y);
    return f;
}

FramePtr RefFrame(const AVFrame* F) {
    FramePtr r(lav::av_frame_alloc());
    // The new frame shares F's buffers, so a write through either frame shows in both.
    lav::av_frame_ref(r.get(), F);
    return r;
}

bool SamePicture(const AVFrame* A, const AVFrame* B) {
    if (A->format != B->format || A->width != B->width || A->height != B->height) return false;
    // Only PlaneWidth bytes of each row are compared, so the frames may have different linesize
    // and padding. The plane count is taken from A alone.
    for (int p = 0; p < PlaneCount(A); ++p)
        for (int y = 0; y < PlaneHeight(A, p); ++y)
            if (std::memcmp(A->data[p] + y * A->linesize[p], B->data[p] + y * B->linesize[p],
                            static_cast<size_t>(PlaneWidth(A, p))) != 0)
                return false;
    return true;
}
