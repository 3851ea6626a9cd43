#pragma once
// Colour values as the desktop's drawing library keeps them.
#include <cstdint>

// 0x00BBGGRR; a negative value (0x80000000 | index) names a system colour of the desktop scheme.
using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;

// The RGB value of a colour: system colours from the application's palette when there is one, else
// from the classic scheme; any other value unchanged.
TColor ColorToRGB(TColor Color);
