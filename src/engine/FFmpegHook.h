#pragma once
// Helpers of the frame-hook stage that stand on their own: range sorting, the hook bitmap and
// the engine's deinterlacer.
#include "Bitmap.h"
#include "FFmpeg.h"

#include <cstdint>
#include <memory>
#include <vector>

// -1, 0 or 1.
int CompareInt64(int64_t A, int64_t B);
// In-place quicksort of Ranges[Low..High] by end time.
void SortHookTimeRanges(int Low, int High, std::vector<THookTimeRange>& Ranges);
// A bitmap of that size and pixel format whose canvas draws without a background.
std::unique_ptr<TBitmap> CreateHookBitmap(int Width, int Height, TPixelFormat PixelFormat);

// Vertical (-1 4 2 4 -1)/8 filter on every odd line of each plane, even lines kept, lines past
// the edges taken from the nearest edge line. Only 8-bit planar YUV 4:2:0, 4:2:2, 4:4:4, 4:1:1
// and gray with width and height multiples of 4; -1 for anything else, 0 when done.
int DeinterlacePicture(uint8_t* const Dst[4], const int DstLinesize[4], const uint8_t* const Src[4],
                       const int SrcLinesize[4], int PixFmt, int Width, int Height);
