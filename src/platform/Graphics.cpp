/*
 * Resolves a colour value to plain 0x00BBGGRR. Non-negative values pass through unchanged, and
 * negative ones are system colours indexed by their low byte. The running GUI's palette answers
 * for indices that map to a palette role. Other indices, and every index when there is no GUI
 * application, fall back to the fixed table.
 */
#include "Graphics.h"

#include <QGuiApplication>
#include <QPalette>
#include <array>
#include <optional>

namespace {
// The classic desktop scheme, by system colour index, as 0x00BBGGRR.
constexpr std::array<TColor, 31> ClassicColors = {
    0xC8C8C8, 0xA56E3A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
    0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
    0xE1FFFF, 0x000000, 0x800000, 0xF0CAA6, 0xC0C0C0, 0xC56A31, 0xD8E9EC};

std::optional<QPalette::ColorRole> PaletteRole(int Index) {
    switch (Index) {
    case 4:
        return QPalette::Window;
    case 5:
        return QPalette::Base;
    case 7:
        return QPalette::WindowText;
    case 8:
        return QPalette::Text;
    case 12:
        return QPalette::Dark;
    case 13:
        return QPalette::Highlight;
    case 14:
        return QPalette::HighlightedText;
    case 15:
        return QPalette::Button;
    case 16:
        return QPalette::Mid;
    case 18:
        return QPalette::ButtonText;
    case 20:
        return QPalette::Light;
    case 21:
        return QPalette::Shadow;
    case 22:
        return QPalette::Midlight;
    case 23:
        return QPalette::ToolTipText;
    case 24:
        return QPalette::ToolTipBase;
    case 26:
        return QPalette::Link;
    default:
        return std::nullopt;
    }
}
} // namespace

TColor ColorToRGB(TColor Color) {
    if (Color >= 0) return Color;
    // Only the low byte selects the system colour; the higher bits are dropped.
    int index = Color & 0xFF;
    auto role = PaletteRole(index);
    // qobject_cast yields null when no application exists or when it is only a core application,
    // and the table then serves.
    if (role && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QColor c = QGuiApplication::palette().color(*role);
        // Red goes in the low byte and blue in bits 16 to 23, matching the table's layout.
        return c.red() | (c.green() << 8) | (c.blue() << 16);
    }
    // An index of 31 or more yields 0.
    return index < static_cast<int>(ClassicColors.size()) ? ClassicColors[static_cast<size_t>(index)] : 0;
}
