// The front panel console: typed lines move the board's buttons, switch and knob; the status light's
// look goes back to the console whenever it changes.

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <utility>
#include <vector>

#include "board_i.h"
#include "vexa_board.h"
#include "vexa_chip_encoder.h"
#include "vexa_chip_light.h"
#include "vexa_chip_pins.h"
#include "vexa_panel.h"
#include "vexa_sim_core.h"

namespace vexa_board {
namespace {

struct Pad {
    VexaChipGpioDomain domain;
    uint32_t pin;
};

struct Button {
    const char* name;
    const char* label;
    Pad pad;
};

// The board's wiring: each button and switch contact pulls its pad low while closed.
constexpr std::array<Button, 3> kButtons{{
    {"ok", "Ok", {VexaChipGpioDomainUulp, 1}},
    {"back", "Back", {VexaChipGpioDomainUulp, 3}},
    {"start", "Start/Pause", {VexaChipGpioDomainUulp, 2}},
}};

// The mode switch's contacts by position number.
constexpr std::array<Button, 5> kSwitchPositions{{
    {"vaxo", "Vaxo", {VexaChipGpioDomainHp, 50}},
    {"status", "Status", {VexaChipGpioDomainUlp, 7}},
    {"off", "Off", {VexaChipGpioDomainUulp, 0}},
    {"apps", "Apps", {VexaChipGpioDomainUlp, 6}},
    {"settings", "Settings", {VexaChipGpioDomainHp, 51}},
}};

constexpr int32_t kMaxTurn = 1000;
// How often the console looks at the light: the fastest preset changes every 10 ms, a blink every 500.
constexpr int kLightSampleMs = 20;
// A light that has not changed for this long is steady (a blink holds each half for 500 ms).
constexpr uint64_t kRestMs = 700;
// A look other than steady is told once this many changes came one soon after another.
constexpr uint32_t kChangesForALook = 3;

constexpr const char* kHelp =
    "press ok|back|start      press a button (it stays down until released)\n"
    "release ok|back|start    let it go\n"
    "switch 0-4|NAME          move the mode switch: 0 vaxo, 1 status, 2 off, 3 apps, 4 settings\n"
    "turn +N|-N               turn the knob by N encoder steps (1 to 1000)\n"
    "light                    what the status light shows\n"
    "exit                     leave panel-console (as the end of its input does)\n";

// Until the board is powered on, what the console does to the pads waits here, so that a button can be
// held through power-on (the start-up update indication wants Start held then).
std::mutex g_pads_lock;
bool g_pads_live = false;
std::vector<std::pair<Pad, bool>> g_pads_held;
// The level the console last set on each pad it drove: a button held down or the switch's position
// stays so through a power-on afresh, as a finger or a lever would.
std::vector<std::pair<Pad, bool>> g_pads_set;

constexpr char kPadsVariable[] = "VEXA_FIRMWARE_PANEL_PADS";
constexpr char kConsoleVariable[] = "VEXA_FIRMWARE_PANEL_CONSOLE";

void drive(Pad pad, bool level) {
    std::lock_guard<std::mutex> guard(g_pads_lock);
    const auto same_pad = [pad](const std::pair<Pad, bool>& set) {
        return set.first.domain == pad.domain && set.first.pin == pad.pin;
    };
    std::erase_if(g_pads_set, same_pad);
    g_pads_set.emplace_back(pad, level);
    if (g_pads_live) {
        vexa_chip_pin_drive(pad.domain, pad.pin, level);
    } else {
        g_pads_held.emplace_back(pad, level);
    }
}

bool pads_live() {
    std::lock_guard<std::mutex> guard(g_pads_lock);
    return g_pads_live;
}

const Button* find(std::span<const Button> table, const std::string& name) {
    for (const Button& row : table) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

bool parse_int(const std::string& text, long min, long max, long& value) {
    if (text.empty() || text.size() > 6) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && value >= min && value <= max;
}

std::string switch_to(const std::string& where) {
    long number = -1;
    const Button* position = find(kSwitchPositions, where);
    if (position == nullptr && parse_int(where, 0, kSwitchPositions.size() - 1, number)) {
        position = &kSwitchPositions[static_cast<size_t>(number)];
    }
    if (position == nullptr)
        return "switch: no position '" + where + "' (0-4 or vaxo, status, off, apps, settings)\n";
    // The contact the switch leaves opens before the new one closes, as on a real switch.
    for (const Button& other : kSwitchPositions) {
        if (&other != position) drive(other.pad, true);
    }
    drive(position->pad, false);
    return std::string("switch: ") + position->label + " (" +
           std::to_string(position - kSwitchPositions.data()) + ")\n";
}

uint8_t max3(uint8_t a, uint8_t b, uint8_t c) {
    return std::max(a, std::max(b, c));
}

// A colour's everyday name, from its hue.
const char* colour_name(uint8_t r, uint8_t g, uint8_t b) {
    const int top = max3(r, g, b);
    const int bottom = std::min<int>(r, std::min(g, b));
    if (top == 0) return "off";
    if ((top - bottom) * 5 < top) return "white";
    const double span = top - bottom;
    double hue;
    if (top == r) {
        hue = 60.0 * (g - b) / span;
    } else if (top == g) {
        hue = 60.0 * (b - r) / span + 120.0;
    } else {
        hue = 60.0 * (r - g) / span + 240.0;
    }
    if (hue < 0) hue += 360.0;
    struct Band {
        double below;
        const char* name;
    };
    static constexpr Band kBands[] = {{15, "red"},     {45, "orange"},   {70, "yellow"},
                                      {160, "green"},  {200, "cyan"},    {260, "blue"},
                                      {300, "purple"}, {340, "magenta"}, {361, "red"}};
    for (const Band& band : kBands) {
        if (hue < band.below) return band.name;
    }
    return "red";
}

// "DOMAIN:PIN:LEVEL" for each pad the console set, separated by blanks.
std::string pads_hand_on() {
    std::lock_guard<std::mutex> guard(g_pads_lock);
    std::string text;
    for (const auto& [pad, level] : g_pads_set) {
        text += std::to_string(static_cast<int>(pad.domain)) + ":" + std::to_string(pad.pin) + ":" +
                (level ? "1 " : "0 ");
    }
    return text;
}

// The pads the image before this one had set wait for power-on, as pads set before it do.
void pads_take_handed_on() {
    const std::optional<std::string> kept = handed_on(kPadsVariable);
    if (!kept) return;
    std::istringstream entries(*kept);
    int domain = 0;
    uint32_t pin = 0;
    int level = 0;
    char colon = 0;
    char colon2 = 0;
    while (entries >> domain >> colon >> pin >> colon2 >> level) {
        drive({static_cast<VexaChipGpioDomain>(domain), pin}, level != 0);
    }
}

}  // namespace

void panel_power_on() {
    std::lock_guard<std::mutex> guard(g_pads_lock);
    for (const auto& [pad, level] : g_pads_held) vexa_chip_pin_drive(pad.domain, pad.pin, level);
    g_pads_held.clear();
    g_pads_live = true;
}

std::string panel_execute(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    std::string what;
    std::string extra;
    words >> verb >> what >> extra;
    std::transform(what.begin(), what.end(), what.begin(), [](unsigned char c) { return std::tolower(c); });
    if (verb.empty()) return {};
    if (!extra.empty()) return "'" + verb + "' takes one word; help lists the commands\n";
    if (verb == "help") return kHelp;
    if (verb == "light") {
        // What it shows at this moment; the console's running account tells blinks and fades.
        PanelLightWatcher now;
        const VexaChipLightColor colour = vexa_chip_light_color();
        now.sample(0, colour.red_level, colour.green_level, colour.blue_level);
        return now.description();
    }
    if (verb == "press" || verb == "release") {
        const Button* button = find(kButtons, what);
        if (button == nullptr) return verb + ": no button '" + what + "' (ok, back or start)\n";
        drive(button->pad, verb == "release");
        return std::string(button->label) + (verb == "press" ? ": pressed\n" : ": released\n");
    }
    if (verb == "switch") return switch_to(what);
    if (verb == "turn") {
        long steps = 0;
        if (!parse_int(what, -kMaxTurn, kMaxTurn, steps) || steps == 0) {
            return "turn: give the steps as +N or -N, from 1 to 1000\n";
        }
        if (!pads_live()) return "turn: the board is not powered on yet\n";
        vexa_chip_encoder_turn(static_cast<int32_t>(steps), 0);
        return "encoder: turned " + std::string(steps > 0 ? "+" : "") + std::to_string(steps) + "\n";
    }
    return "unknown command '" + verb + "'; help lists the commands\n";
}

// ---- The light ----

void PanelLightWatcher::start_episode(Rgb previous, Rgb now) {
    changes_ = 1;
    episode_dark_ = false;
    episode_first_ = {};
    episode_other_lit_ = false;
    episode_one_hue_ = true;
    add_to_episode(previous);
    add_to_episode(now);
}

void PanelLightWatcher::add_to_episode(Rgb colour) {
    const uint8_t level = max3(colour.r, colour.g, colour.b);
    if (level == 0) {
        episode_dark_ = true;
        return;
    }
    if (max3(episode_first_.r, episode_first_.g, episode_first_.b) == 0) {
        episode_first_ = colour;
        return;
    }
    if (!(colour == episode_first_)) episode_other_lit_ = true;
    if (!fits(Look::Fade, colour)) episode_one_hue_ = false;
}

// Whether colour belongs to a light that looks like `look` so far.
bool PanelLightWatcher::fits(Look look, Rgb colour) const {
    const uint8_t level = max3(colour.r, colour.g, colour.b);
    switch (look) {
        case Look::Steady:
            return false;
        case Look::Blink:
            return level == 0 || colour == episode_first_;
        case Look::Fade: {
            const uint8_t first = max3(episode_first_.r, episode_first_.g, episode_first_.b);
            // Too dim to tell one hue from another.
            if (level < 16 || first < 16) return true;
            const auto close = [&](uint8_t a, uint8_t b) {
                return std::abs(static_cast<double>(a) / level - static_cast<double>(b) / first) < 0.15;
            };
            return close(colour.r, episode_first_.r) && close(colour.g, episode_first_.g) &&
                   close(colour.b, episode_first_.b);
        }
        case Look::Changing:
            return true;
    }
    return false;
}

PanelLightWatcher::Look PanelLightWatcher::episode_look() const {
    if (!episode_other_lit_ && episode_dark_) return Look::Blink;
    if (episode_one_hue_) return Look::Fade;
    return Look::Changing;
}

std::string PanelLightWatcher::tell(Look look, Rgb colour) const {
    const auto levels = [](Rgb c) {
        return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    };
    switch (look) {
        case Look::Steady:
            if (max3(colour.r, colour.g, colour.b) == 0) return "light: off\n";
            return std::string("light: ") + colour_name(colour.r, colour.g, colour.b) + " " + levels(colour) +
                   "\n";
        case Look::Blink:
            return std::string("light: blinking ") +
                   colour_name(episode_first_.r, episode_first_.g, episode_first_.b) + " " +
                   levels(episode_first_) + "\n";
        case Look::Fade:
            return std::string("light: fading ") +
                   colour_name(episode_first_.r, episode_first_.g, episode_first_.b) + "\n";
        case Look::Changing:
            return "light: changing colours\n";
    }
    return {};
}

std::string PanelLightWatcher::sample(uint64_t now_ms, uint8_t red, uint8_t green, uint8_t blue) {
    const Rgb colour{red, green, blue};
    std::string told;
    if (!seen_) {
        seen_ = true;
        last_ = colour;
        last_change_ms_ = now_ms;
        told = tell(Look::Steady, colour);
    } else if (!(colour == last_)) {
        const bool soon = changes_ > 0 && now_ms - last_change_ms_ < kRestMs;
        const Rgb previous = last_;
        last_ = colour;
        last_change_ms_ = now_ms;
        if (soon && (look_ == Look::Steady || fits(look_, colour))) {
            add_to_episode(colour);
            if (++changes_ >= kChangesForALook) look_ = episode_look();
        } else {
            // From rest, or a colour the look so far cannot show: the light is that colour until it
            // changes again soon.
            look_ = Look::Steady;
            start_episode(previous, colour);
        }
        told = tell(look_, colour);
    } else if (changes_ > 0 && now_ms - last_change_ms_ >= kRestMs) {
        // At rest again: whatever it did, the light now shows one colour.
        look_ = Look::Steady;
        changes_ = 0;
        told = tell(Look::Steady, colour);
    }
    if (told.empty() || told == described_) return {};
    described_ = told;
    return told;
}

// ---- The socket ----

namespace {

// The firmware sets the three LEDs one register after another, so a sample can catch a colour that
// only lasts between two writes (red on the way from off to orange); an eye never sees it, and
// taken as a change it turns a blink into "changing colours". A colour counts once it has read the
// same over 2 ms of the device's clock. A loaded host can hold the firmware's thread off between two
// writes for any time, but the device's clock does not run on meanwhile: it shows a thread outside
// the core at most 1 ms past what the core last saw. The blink's rhythm is the firmware's too, so it
// is timed on that clock: the host's would stretch each phase past the pause that ends a look.
class SettledLight {
public:
    std::string watch(PanelLightWatcher& light) {
        const VexaChipLightColor now = vexa_chip_light_color();
        const uint64_t now_us = vexa_sim_now_us();
        if (!same(now, candidate_)) {
            candidate_ = now;
            since_us_ = now_us;
            told_ = false;
            return {};
        }
        if (now_us - since_us_ < kSettleUs) return {};
        // First told at the time it was first seen, so that a blink's phases keep their length.
        const uint64_t at_us = told_ ? now_us : since_us_;
        told_ = true;
        return light.sample(at_us / 1000, now.red_level, now.green_level, now.blue_level);
    }

private:
    static constexpr uint64_t kSettleUs = 2000;

    static bool same(const VexaChipLightColor& a, const VexaChipLightColor& b) {
        return a.red_level == b.red_level && a.green_level == b.green_level && a.blue_level == b.blue_level;
    }

    VexaChipLightColor candidate_{};
    uint64_t since_us_ = 0;
    bool told_ = false;
};

}  // namespace

bool panel_serve_unix(const std::string& path, std::string& error) {
    // The console's thread alone samples the light; the console's callbacks own it together.
    auto light = std::make_shared<PanelLightWatcher>();
    auto settled = std::make_shared<SettledLight>();
    LineConsole console;
    console.greeting = [light] { return "front panel: type help for the commands\n" + light->description(); };
    console.execute = panel_execute;
    console.tick = [light, settled] { return settled->watch(*light); };
    console.tick_ms = kLightSampleMs;
    console.keep_across_power_on = kConsoleVariable;
    pads_take_handed_on();
    hand_on_register([] { hand_on_value(kPadsVariable, pads_hand_on()); });
    return line_console_serve_unix(path, std::move(console), error);
}

}  // namespace vexa_board
