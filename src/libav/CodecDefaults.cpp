#include "CodecDefaults.h"

#include "AVCodecHlpr.h"
#include "AVUtilHlpr.h"

#include <mutex>
#include <vector>

namespace {

struct TCodecDefaults {
    const AVCodec* Codec;
    AVCodecContext* Context;
};

// Jobs may be set up on several threads.
std::mutex& DefaultsLock() {
    static std::mutex Lock;
    return Lock;
}

// Never destroyed: the contexts can only be freed while the libraries are loaded.
std::vector<TCodecDefaults>& KeptDefaults() {
    static auto* Kept = new std::vector<TCodecDefaults>;
    return *Kept;
}

// A context made for Codec, its private part freed: only its own options are read from it.
AVCodecContext* MakeDefaults(const AVCodec* Codec) {
    AVCodecContext* c = lav::avcodec_alloc_context3(Codec);
    if (c && c->priv_data) {
        if (Codec->priv_class) lav::av_opt_free(c->priv_data);
        lav::av_freep(&c->priv_data);
    }
    return c;
}

const AVCodecContext* DefaultsOf(const AVCodec* Codec) {
    std::vector<TCodecDefaults>& kept = KeptDefaults();
    for (const TCodecDefaults& d : kept)
        if (d.Codec == Codec) return d.Context;
    AVCodecContext* made = MakeDefaults(Codec);
    if (made) kept.push_back({Codec, made});
    return made;
}

} // namespace

AVCodecContext* NewIdleCodecContext(const AVCodec* Codec) {
    if (!Codec) return nullptr;
    AVCodecContext* c = lav::avcodec_alloc_context3(nullptr);
    if (!c) return nullptr;
    std::lock_guard<std::mutex> lock(DefaultsLock());
    const AVCodecContext* defaults = DefaultsOf(Codec);
    // The codec's defaults are option values (those of its kind, then its own), so copying the
    // options gives them all; the codec's identity is no option.
    if (!defaults || lav::av_opt_copy(c, defaults) < 0) {
        lav::avcodec_free_context(&c);
        return nullptr;
    }
    c->codec_type = defaults->codec_type;
    c->codec_id = defaults->codec_id;
    c->codec = defaults->codec;
    return c;
}

void ForgetCodecDefaults() {
    std::lock_guard<std::mutex> lock(DefaultsLock());
    // Without the codec library nothing was kept, or it is already gone with what it made.
    if (lav::avcodec_free_context)
        for (TCodecDefaults& d : KeptDefaults()) lav::avcodec_free_context(&d.Context);
    KeptDefaults().clear();
}
