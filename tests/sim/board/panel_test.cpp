// The front panel console's own logic: what it answers to a typed line, and how it tells the status
// light's look from samples of its colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa_panel.h"

namespace {

using vexa_board::panel_execute;
using vexa_board::PanelLightWatcher;

struct Colour {
    uint8_t r, g, b;
};
constexpr Colour kOff{0, 0, 0};
constexpr Colour kOrange{255, 165, 0};
constexpr Colour kRed{255, 0, 0};

// A stretch of time during which the light changes every period_ms between the colours in turn.
struct Stretch {
    uint64_t ms;
    std::vector<Colour> colours;
    uint64_t period_ms;
};

// Samples the light every 20 ms, as the console does, and collects what it says.
std::vector<std::string> watch(const std::vector<Stretch>& stretches) {
    PanelLightWatcher watcher;
    std::vector<std::string> told;
    uint64_t now = 0;
    for (const Stretch& stretch : stretches) {
        for (uint64_t t = 0; t < stretch.ms; t += 20, now += 20) {
            const Colour c = stretch.colours[(t / stretch.period_ms) % stretch.colours.size()];
            const std::string line = watcher.sample(now, c.r, c.g, c.b);
            if (!line.empty()) told.push_back(line);
        }
    }
    return told;
}

std::vector<Colour> fade(Colour peak_ratio) {
    std::vector<Colour> frames;
    for (int level = 1; level <= 128; ++level) {
        frames.push_back({static_cast<uint8_t>(peak_ratio.r * level),
                          static_cast<uint8_t>(peak_ratio.g * level),
                          static_cast<uint8_t>(peak_ratio.b * level)});
    }
    return frames;
}

// Each change is told as it comes until three have come one soon after another; then the pattern is
// told, once, until the light rests or shows a colour the pattern cannot.
TEST(PanelLight, TellsSteadyBlinkingFadingAndChangingLights) {
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"steady colour after off", {{500, {kOff}, 1000}, {1000, {kRed}, 1000}}, {"light: red (255,0,0)\n"}},
        // The start-up update warning: a 500 ms blink, then red that stays.
        {"blink then steady",
         {{200, {kOff}, 1000}, {3000, {kOrange, kOff}, 500}, {1000, {kRed}, 1000}},
         {"light: orange (255,165,0)\n", "light: off\n", "light: blinking orange (255,165,0)\n",
          "light: red (255,0,0)\n"}},
        {"blink that stops dark",
         {{3000, {kOrange, kOff}, 500}, {1000, {kOff}, 1000}},
         {"light: orange (255,165,0)\n", "light: off\n", "light: orange (255,165,0)\n",
          "light: blinking orange (255,165,0)\n", "light: off\n"}},
        {"fade",
         {{3000, fade({1, 1, 0}), 10}},
         {"light: yellow (1,1,0)\n", "light: yellow (3,3,0)\n", "light: yellow (5,5,0)\n",
          "light: fading yellow\n"}},
        {"rainbow",
         {{3000, {{16, 0, 0}, {16, 8, 0}, {16, 16, 0}, {0, 16, 0}, {0, 16, 16}, {0, 0, 16}}, 40}},
         {"light: red (16,0,0)\n", "light: orange (16,8,0)\n", "light: yellow (16,16,0)\n",
          "light: changing colours\n"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> told = watch(c.stretches);
        EXPECT_EQ(told, c.told) << c.name;
    }
}

TEST(PanelConsole, BadLinesSayWhatIsWrong) {
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"", ""},
        {"press", "press: no button '' (ok, back or start)\n"},
        {"press menu", "press: no button 'menu' (ok, back or start)\n"},
        {"switch 5", "switch: no position '5' (0-4 or vaxo, status, off, apps, settings)\n"},
        {"turn 0", "turn: give the steps as +N or -N, from 1 to 1000\n"},
        {"turn +1001", "turn: give the steps as +N or -N, from 1 to 1000\n"},
        {"turn 99999999999999999999", "turn: give the steps as +N or -N, from 1 to 1000\n"},
        {"press ok now", "'press' takes one word; help lists the commands\n"},
        {"jump", "unknown command 'jump'; help lists the commands\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(panel_execute(c.line), c.reply) << c.line;
    EXPECT_NE(panel_execute("help").find("press ok|back|start"), std::string::npos);
}

}  // namespace
