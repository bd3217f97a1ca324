// The status light as the tests read it: the three 8-bit levels the board's LEDs show.
#pragma once

#include <ostream>

#include "vexa_chip_light.h"

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& rgb) {
    return out << "(" << rgb.r << ", " << rgb.g << ", " << rgb.b << ")";
}

inline Rgb light() {
    const VexaChipLightColor color = vexa_chip_light_color();
    return {color.red_level, color.green_level, color.blue_level};
}
