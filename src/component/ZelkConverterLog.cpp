// Routing of the media libraries' log lines.
#include "ZelkConverter.h"

void TCustomFFmpegVCL::ClearLogBuffers() {}
void MediaLogCallback(void*, int, const char*, va_list) noexcept {}
void DispatchLogLine(TCustomFFmpegVCL*, uint64_t, int, const std::string&) {}
