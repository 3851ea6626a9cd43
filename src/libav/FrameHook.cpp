#include "FrameHook.h"

#include "AVUtilHlpr.h"

void FrameHookRelease(TFrameHookEntry*& Chain) {
    TFrameHookEntry* e = Chain;
    while (e) {
        TFrameHookEntry* next = e->Next;
        if (e->Release) e->Release(e->Ctx);
        lav::av_free(e);
        e = next;
    }
    Chain = nullptr;
}
