#include "toolbox/color.h"

extern "C" ColorRgb color_hsv_to_rgb(ColorHsv hsv) {
    const unsigned v = hsv.v;
    const unsigned s = hsv.s;
    if (s == 0) {
        return ColorRgb{hsv.v, hsv.v, hsv.v};
    }
    const unsigned region = hsv.h / 43u;
    const unsigned remainder = (hsv.h - region * 43u) * 6u;
    const auto p = static_cast<uint8_t>((v * (255u - s)) >> 8);
    const auto q = static_cast<uint8_t>((v * (255u - ((s * remainder) >> 8))) >> 8);
    const auto t = static_cast<uint8_t>((v * (255u - ((s * (255u - remainder)) >> 8))) >> 8);
    const auto value = static_cast<uint8_t>(v);
    switch (region) {
        case 0:
            return ColorRgb{value, t, p};
        case 1:
            return ColorRgb{q, value, p};
        case 2:
            return ColorRgb{p, value, t};
        case 3:
            return ColorRgb{p, q, value};
        case 4:
            return ColorRgb{t, p, value};
        default:
            return ColorRgb{value, p, q};
    }
}
