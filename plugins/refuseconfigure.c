/* A plug-in whose "Configure" always refuses: first it makes a context, unless its first
 * argument is "noctx". Only "Release" can free that context. */
#include "FrameHookPlugin.h"

#include <stdlib.h>

HOOK_EXPORT int Configure(void** Ctx, int Argc, char** Argv) {
    HookTraceConfigure(Argc, Argv);
    if (Argc > 1 && Argv[1] && strcmp(Argv[1], "noctx") == 0) return 1;
    *Ctx = malloc(32);
    return 1;
}

HOOK_EXPORT void Process(void* Ctx, HookPicture* Picture, int PixFmt, int Width, int Height, int64_t Pts) {
    (void)Ctx;
    (void)Picture;
    HookTrace("Process(%d,%dx%d,%lld) ", PixFmt, Width, Height, (long long)Pts);
}

HOOK_EXPORT void Release(void* Ctx) {
    HookTrace("Release(%s) ", Ctx ? "ctx" : "(nil)");
    free(Ctx);
}
