#include "status_lights_presets.h"

#include <math.h>

#include "core/check.h"

namespace {

constexpr float kGamma = 2.08f;

template <typename T>
T* make() {
    T* instance = new T{};
    vexa_check(instance != nullptr);
    return instance;
}

// The presets that keep the command's colour.
template <typename T>
StatusLightsGenericPreset* alloc_with_color(Color color) {
    T* preset = make<T>();
    preset->color = color;
    return preset;
}

template <typename T>
void free_preset(StatusLightsGenericPreset* instance) {
    delete static_cast<T*>(instance);
}

// Static colour.
struct StaticColor {
    Color color;
};

void static_run(StatusLightsGenericPreset* instance, Color* out) {
    *out = static_cast<StaticColor*>(instance)->color;
}

// Fade: a triangle of 1 to 128 and back to 0 over 256 frames, on the components of 128 or more.
struct Fade {
    uint8_t tick;
    Color color;
};

void fade_run(StatusLightsGenericPreset* instance, Color* out) {
    Fade* preset = static_cast<Fade*>(instance);
    const uint8_t t = preset->tick;
    preset->tick = static_cast<uint8_t>(t + 1);
    const uint32_t level = t < 128 ? t + 1u : 255u - t;
    out->r = static_cast<uint8_t>((preset->color.r >> 7) * level);
    out->g = static_cast<uint8_t>((preset->color.g >> 7) * level);
    out->b = static_cast<uint8_t>((preset->color.b >> 7) * level);
}

// Rainbow: a dim turn of the hue circle; the command's colour is not used.
struct Rainbow {
    ColorHsv hsv;
};

StatusLightsGenericPreset* rainbow_alloc(Color) {
    Rainbow* preset = make<Rainbow>();
    preset->hsv = ColorHsv{0, 255, 16, 0};
    return preset;
}
void rainbow_run(StatusLightsGenericPreset* instance, Color* out) {
    Rainbow* preset = static_cast<Rainbow*>(instance);
    preset->hsv.h = static_cast<uint8_t>(preset->hsv.h + 1);
    const ColorRgb rgb = color_hsv_to_rgb(preset->hsv);
    out->r = rgb.r;
    out->g = rgb.g;
    out->b = rgb.b;
}

// Blink: the colour, then black, each for one period.
struct Blink {
    Color color;
    bool is_on;
};

void blink_run(StatusLightsGenericPreset* instance, Color* out) {
    Blink* preset = static_cast<Blink*>(instance);
    *out = preset->is_on ? Color{0, 0, 0, 255} : preset->color;
    preset->is_on = !preset->is_on;
}

}  // namespace

const StatusLightsPresetBase status_lights_preset_static_color{1000, alloc_with_color<StaticColor>,
                                                               free_preset<StaticColor>, static_run};
const StatusLightsPresetBase status_lights_preset_fade{10, alloc_with_color<Fade>, free_preset<Fade>,
                                                       fade_run};
const StatusLightsPresetBase status_lights_preset_rainbow_gradient{16, rainbow_alloc, free_preset<Rainbow>,
                                                                   rainbow_run};
const StatusLightsPresetBase status_lights_preset_blink{500, alloc_with_color<Blink>, free_preset<Blink>,
                                                        blink_run};

const StatusLightsPresetBase* const status_lights_preset_list[StatusLightsPresetsCount] = {
    nullptr,
    &status_lights_preset_static_color,
    &status_lights_preset_fade,
    &status_lights_preset_rainbow_gradient,
    &status_lights_preset_blink,
};

extern "C" uint8_t status_lights_scale_component(uint8_t component, float brightness) {
    if (component == 0) return 0;
    if (!(brightness >= 0.0f)) brightness = 0.0f;  // also NaN
    if (brightness > 1.0f) brightness = 1.0f;
    float value = static_cast<float>(component) * powf(brightness, kGamma) + 0.5f;
    if (value < 0.0f) value = 0.0f;
    if (value > 255.0f) value = 255.0f;
    return static_cast<uint8_t>(value);
}
