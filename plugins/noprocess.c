/* A plug-in without "Process": no host may accept it. */
#include "FrameHookPlugin.h"

HOOK_EXPORT int Configure(void** Ctx, int Argc, char** Argv) {
    (void)Ctx;
    HookTraceConfigure(Argc, Argv);
    return 0;
}

HOOK_EXPORT void Release(void* Ctx) {
    HookTrace("Release(%s) ", Ctx ? "ctx" : "(nil)");
}
