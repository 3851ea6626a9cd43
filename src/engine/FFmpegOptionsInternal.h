#pragma once
// Helpers shared by the option dispatcher, its handlers and the presets.
#include "FFmpeg.h"

#include <string>

namespace engine_options {

// Raises OnLog whenever it is assigned, whatever the verbosity.
inline void RaiseLog(TCustomFFmpeg& E, int Level, const std::string& Msg) {
    if (E.OnLog) E.OnLog(&E, Level, Msg);
}

// True when the text is empty or holds only characters with codes up to 32.
inline bool IsBlank(const std::string& S) {
    for (char c : S)
        if (static_cast<unsigned char>(c) > ' ') return false;
    return true;
}

// Raises the pad setters' refusal when the padded picture (Width x Height) is too large; Width and
// Height are 64-bit so that a sum of settings cannot overflow on the way.
void CheckPaddedSize(int64_t Width, int64_t Height, int PadTop, int PadBottom, int PadLeft, int PadRight);

} // namespace engine_options
