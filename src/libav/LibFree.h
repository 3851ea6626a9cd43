#pragma once
// Owners of library objects. LibFree<&lav::Name> releases through that entry of the loaders'
// tables, read when the object goes: an entry taking the object's address (av_frame_free) is given
// it, one taking the object (sws_freeContext, av_free) the object.
#include "AVCodecHlpr.h"
#include "AVUtilHlpr.h"

#include <cstddef>
#include <memory>
#include <type_traits>

template <auto Release> struct LibFree {
    template <class T> void operator()(T* p) const {
        if (!p) return;
        const auto release = *Release;
        if constexpr (std::is_invocable_v<decltype(release), T*>) {
            release(p);
        } else {
            static_assert(std::is_invocable_v<decltype(release), T**>);
            release(&p);
        }
    }
};

using FramePtr = std::unique_ptr<AVFrame, LibFree<&lav::av_frame_free>>;
using PacketPtr = std::unique_ptr<AVPacket, LibFree<&lav::av_packet_free>>;
// A codec context. One that is open is closed before it goes, by what opened it.
using CodecContextPtr = std::unique_ptr<AVCodecContext, LibFree<&lav::avcodec_free_context>>;
// Memory from av_malloc, av_realloc or av_strdup.
template <class T> using LibMemoryPtr = std::unique_ptr<T, LibFree<&lav::av_free>>;

// A block the libraries allocated (av_malloc, av_strdup), owned: assigning one takes it over, and it
// reads as a pointer to what it holds, nullptr while unset.
template <class T> class TLibBlock {
  public:
    TLibBlock& operator=(T* Owned) noexcept {
        FData.reset(Owned);
        return *this;
    }
    TLibBlock& operator=(std::nullptr_t) noexcept {
        FData.reset();
        return *this;
    }
    operator const T*() const noexcept { return FData.get(); }
    const T* get() const noexcept { return FData.get(); }

  private:
    LibMemoryPtr<T> FData;
};

// An option text (av_strdup): "E.VideoCodecName = lav::av_strdup(...)" hands it over.
using TLibText = TLibBlock<char>;

// A buffer from the libraries' allocator and the bytes it was asked for.
struct TLibBuffer {
    LibMemoryPtr<uint8_t> Data;
    size_t Size = 0;

    // At least Bytes, what it holds kept (av_realloc); false without memory, the buffer as it was.
    bool Grow(size_t Bytes) {
        if (Data && Bytes <= Size) return true;
        auto* grown = static_cast<uint8_t*>(lav::av_realloc(Data.get(), Bytes));
        if (!grown) return false;
        // The block moved or grew in place: the old address is the library's now.
        (void)Data.release();
        Data.reset(grown);
        Size = Bytes;
        return true;
    }
    // At least Bytes and Padding more behind them, in a block as av_malloc aligns it; what it held is
    // dropped. False without memory, the buffer empty.
    bool GrowAligned(size_t Bytes, size_t Padding) {
        if (Data && Bytes <= Size) return true;
        Data.reset();
        Size = 0;
        Data.reset(static_cast<uint8_t*>(lav::av_malloc(Bytes + Padding)));
        if (!Data) return false;
        Size = Bytes;
        return true;
    }
};

// Unreferences what a packet or frame holds when the scope ends; the object itself stays, for use
// again: "TUnrefGuard guard(Packet);".
template <class T> class TUnrefGuard {
  public:
    explicit TUnrefGuard(T* Object) : FObject(Object) {}
    ~TUnrefGuard() { Unref(FObject); }
    TUnrefGuard(const TUnrefGuard&) = delete;
    TUnrefGuard& operator=(const TUnrefGuard&) = delete;

  private:
    static void Unref(AVPacket* Packet) { lav::av_packet_unref(Packet); }
    static void Unref(AVFrame* Frame) { lav::av_frame_unref(Frame); }
    T* FObject;
};
