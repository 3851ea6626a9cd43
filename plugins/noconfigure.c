/* A plug-in without "Configure": it takes no arguments and leaves the picture alone. */
#include "FrameHookPlugin.h"

HOOK_EXPORT void Process(void* Ctx, HookPicture* Picture, int PixFmt, int Width, int Height, int64_t Pts) {
    (void)Picture;
    HookTrace("Process(%s,%d,%dx%d,%lld) ", Ctx ? "ctx" : "(nil)", PixFmt, Width, Height, (long long)Pts);
}

HOOK_EXPORT void Release(void* Ctx) {
    HookTrace("Release(%s) ", Ctx ? "ctx" : "(nil)");
}
