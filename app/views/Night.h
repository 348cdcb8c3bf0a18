#pragma once

#include <QColor>

#include <array>

// The app's palette. Interface colours follow the window's light or dark appearance; the night
// scene's and the icon tiles' colours are the same in both.
namespace vesk::Night {

enum class Look { light, dark };

// One colour with a light and a dark value, each 0xRRGGBB. Dark gives the dark value; every
// other look gives the light one.
struct Colour {
    QRgb light;
    QRgb dark;
    qreal opacity = 1.0;

    QColor in(Look look) const;
    friend bool operator==(const Colour&, const Colour&) = default;
};

constexpr Colour fixed(QRgb value) {
    return Colour{value, value};
}

// clang-format off
inline constexpr Colour window    {0xF6F7FB, 0x141B36};
inline constexpr Colour row       {0xFFFFFF, 0x1B2447};
inline constexpr Colour separator {0xDFE3EE, 0x2B3561};
inline constexpr Colour ink       {0x121A33, 0xEEF1FB};
inline constexpr Colour soft      {0x3A4361, 0xC1C8E0};
inline constexpr Colour mute      {0x5D6684, 0xA3ABC8};
inline constexpr Colour accent    {0xA8520A, 0xFFB547};
inline constexpr Colour onAccent  {0xFFFFFF, 0x1B1203};
inline constexpr Colour good      {0x1D6B4F, 0x7FE0B4};
inline constexpr Colour needs     {0xB3261E, 0xFF8F7E};
inline constexpr Colour danger    {0x9B1C1C, 0xFF8F7E};

inline constexpr Colour skyTop    = fixed(0x050A1F);
inline constexpr Colour skyBottom = fixed(0x3A3577);
inline constexpr std::array<Colour, 3> ridges{fixed(0x2A3474), fixed(0x1B2460), fixed(0x111A48)};
inline constexpr Colour lit       = fixed(0xFFC768);
inline constexpr Colour unlit     = fixed(0xC7B8FF);
inline constexpr Colour green     = fixed(0x2FA84F);
inline constexpr Colour blue      = fixed(0x1A7CF0);
inline constexpr Colour indigo    = fixed(0x5856D6);
inline constexpr Colour orange    = fixed(0xD97700);
inline constexpr Colour teal      = fixed(0x1F9BB5);
inline constexpr Colour pink      = fixed(0xE5395F);
inline constexpr Colour graphite  = fixed(0x6E6E78);
// clang-format on

} // namespace vesk::Night

// The desktop's own status colours, for the places that want the system's green or red rather
// than the palette's quieter good and needs.
namespace vesk::SystemColour {

// clang-format off
inline constexpr Night::Colour green     {0x248A3D, 0x30D158};
inline constexpr Night::Colour orange    {0xC93400, 0xFF9F0A};
inline constexpr Night::Colour red       {0xD70015, 0xFF453A};
inline constexpr Night::Colour blue      {0x0040DD, 0x409CFF};
// Secondary and tertiary text: the ink at reduced strength.
inline constexpr Night::Colour secondary {0x3A4361, 0xC1C8E0};
inline constexpr Night::Colour tertiary  {0x121A33, 0xEEF1FB, 0.3};
// clang-format on

} // namespace vesk::SystemColour
