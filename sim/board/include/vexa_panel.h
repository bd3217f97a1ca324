/*
 * The front panel console: the simulated board's buttons, mode switch and encoder driven by typed
 * lines, and its status light told in words as it changes, so the input and status-light services
 * can be tried by hand. Served on a Unix socket; `panel-console` connects a terminal to it.
 *
 *   press ok|back|start      release ok|back|start
 *   switch 0-4 | vaxo|status|off|apps|settings
 *   turn +N | -N             (encoder edges)
 *   light                    help
 */
#ifndef VEXA_PANEL_H
#define VEXA_PANEL_H

#include <cstdint>
#include <string>

namespace vexa_board {

/* Carries out one console line on the board's pins and encoder and returns the reply, one or more
 * lines each ending in "\n" (empty for an empty line). Any thread. Buttons and the switch set before
 * the board is connected take effect at connect(), so a button can be held through power-on. */
std::string panel_execute(const std::string& line);

/* Follows the status light from samples of its colour and tells what a person would see: off, a
 * steady colour, a blink, a fade or changing colours. */
class PanelLightWatcher {
public:
    /* A sample taken at now_ms (never decreasing). Returns the line that tells the light's new look
     * ("light: blinking orange (255,165,0)\n") when it changed, else an empty string. */
    std::string sample(uint64_t now_ms, uint8_t red, uint8_t green, uint8_t blue);
    /* The line last returned ("light: off\n" before any sample). */
    const std::string& description() const { return described_; }

private:
    struct Rgb {
        uint8_t r = 0, g = 0, b = 0;
        bool operator==(const Rgb&) const = default;
    };
    enum class Look { Steady, Blink, Fade, Changing };

    void start_episode(Rgb previous, Rgb now);
    void add_to_episode(Rgb colour);
    Look episode_look() const;
    bool fits(Look look, Rgb colour) const;
    std::string tell(Look look, Rgb colour) const;

    bool seen_ = false;
    Rgb last_{};
    uint64_t last_change_ms_ = 0;
    Look look_ = Look::Steady;
    /* The changes that came one soon after another since the light last rested. */
    uint32_t changes_ = 0;
    bool episode_dark_ = false;
    Rgb episode_first_{};            /* the first lit colour */
    bool episode_other_lit_ = false; /* a lit colour other than the first */
    bool episode_one_hue_ = true;    /* every lit colour is the first one, brighter or dimmer */
    std::string described_ = "light: off\n";
};

/* Serves the console on a Unix socket at path (replacing a stale socket there), one client at a time,
 * for the rest of the process; the client is sent the light's look whenever it changes. May be called
 * before the core is powered on. False with the reason in error. */
bool panel_serve_unix(const std::string& path, std::string& error);

}  // namespace vexa_board

#endif
