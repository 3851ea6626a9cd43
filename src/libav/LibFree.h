#pragma once
// Owners of library objects. LibFree<&lav::Name> releases through that entry of the loaders'
// tables, read when the object goes: an entry taking the object's address (av_frame_free) is given
// it, one taking the object (sws_freeContext, av_free) the object.
#include "AVCodecHlpr.h"
#include "AVUtilHlpr.h"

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
