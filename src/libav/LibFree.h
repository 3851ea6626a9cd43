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

// A buffer from av_malloc and the bytes it was asked for.
struct TLibBuffer {
    LibMemoryPtr<uint8_t> Data;
    int Size = 0;
};
