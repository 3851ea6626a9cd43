/* Inverts the luma of a horizontal band (rows from a quarter to half the height) of every
 * 8-bit planar YUV or gray picture; other formats pass untouched. An optional first argument
 * names the instance in the call record. */
#include "FrameHookPlugin.h"

#include <libavutil/pixfmt.h>
#include <stdlib.h>

typedef struct InvertBand {
    char Tag[64];
} InvertBand;

static int IsPlanar8Bit(int PixFmt) {
    switch (PixFmt) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV440P:
    case AV_PIX_FMT_YUVJ440P:
        return 1;
    default:
        return 0;
    }
}

HOOK_EXPORT int Configure(void** Ctx, int Argc, char** Argv) {
    HookTraceConfigure(Argc, Argv);
    InvertBand* band = calloc(1, sizeof *band);
    if (!band) return 1;
    snprintf(band->Tag, sizeof band->Tag, "%s", Argc > 1 && Argv[1] ? Argv[1] : "-");
    *Ctx = band;
    return 0;
}

HOOK_EXPORT void Process(void* Ctx, HookPicture* Picture, int PixFmt, int Width, int Height, int64_t Pts) {
    InvertBand* band = Ctx;
    HookTrace("Process(%s,%d,%dx%d,%lld) ", band ? band->Tag : "(nil)", PixFmt, Width, Height,
              (long long)Pts);
    if (!IsPlanar8Bit(PixFmt) || !Picture->data[0]) return;
    for (int y = Height / 4; y < Height / 2; ++y) {
        uint8_t* row = Picture->data[0] + (ptrdiff_t)y * Picture->linesize[0];
        for (int x = 0; x < Width; ++x) row[x] = (uint8_t)(255 - row[x]);
    }
}

HOOK_EXPORT void Release(void* Ctx) {
    InvertBand* band = Ctx;
    HookTrace("Release(%s) ", band ? band->Tag : "(nil)");
    free(band);
}
