/* The frame-hook plug-in interface as the host calls it, and a small call record that the
 * project's own plug-ins keep so that their host can be checked from outside. */
#ifndef ZELK_FRAME_HOOK_PLUGIN_H
#define ZELK_FRAME_HOOK_PLUGIN_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define HOOK_EXPORT __attribute__((visibility("default")))

/* Four plane pointers, then four line sizes. */
typedef struct HookPicture {
    uint8_t* data[4];
    int linesize[4];
} HookPicture;

/* Each plug-in library has its own record: calls in order, separated by blanks. */
static char HookTraceBuffer[16384];

HOOK_EXPORT const char* TraceText(void) {
    return HookTraceBuffer;
}
HOOK_EXPORT void TraceReset(void) {
    HookTraceBuffer[0] = '\0';
}

static void HookTrace(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
static void HookTrace(const char* Fmt, ...) {
    size_t used = strlen(HookTraceBuffer);
    if (used + 1 >= sizeof HookTraceBuffer) return;
    va_list ap;
    va_start(ap, Fmt);
    vsnprintf(HookTraceBuffer + used, sizeof HookTraceBuffer - used, Fmt, ap);
    va_end(ap);
}

/* "Configure(argc,argv0,argv1,...)"; a missing closing nil shows as ",!nil". */
static void HookTraceConfigure(int Argc, char** Argv) {
    HookTrace("Configure(%d", Argc);
    for (int i = 0; i < Argc; ++i) HookTrace(",%s", Argv[i] ? Argv[i] : "(nil)");
    HookTrace("%s) ", Argv[Argc] ? ",!nil" : "");
}

#endif
