#pragma once

// intercom-host raw: sends one frame of arbitrary bytes on a channel and prints, as hex, each frame the
// device sends on that channel, for a host driver's author probing a channel's messages.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "intercom_host_link.h"

namespace vexa_host {

struct RawToolOptions {
    ChannelId channel = ChannelId::Debug;
    std::vector<std::uint8_t> payload;  // may be empty: a frame of length 0
    std::string file;                   // --file: read into payload before the link comes up
    std::uint32_t timeout_ms = 5000;    // for the first answer
    std::uint32_t follow_ms = 0;        // after the first answer, what else arrives for this long
};

// Hex digits in pairs, optionally separated by spaces, colons or commas ("01 a0", "01:A0", "01a0");
// false with a message in error for an odd digit or another character.
bool raw_tool_parse_hex(const std::string& text, std::vector<std::uint8_t>& bytes, std::string& error);

// Parses the words after "raw" (CHANNEL [--hex HEX | --file FILE]) and reads FILE; false with a message
// in error (an unknown channel, Meta, a payload above one frame's 1019 bytes, an unreadable file).
bool raw_tool_parse(const std::vector<std::string>& words, RawToolOptions& options, std::string& error);

// Prints a frame as a line "CHANNEL LENGTH: HEX" ("Cli 3: 68 69 0D") on stdout, flushed.
void raw_tool_print_frame(ChannelId channel, std::span<const std::uint8_t> payload);

// On a link whose handshake is done: announces the channel, sends the frame once the device has
// announced it too, and prints each of the device's frames on it as "CHANNEL LENGTH: HEX" until
// follow_ms after the first. ExitOk, ExitNoAnswer when nothing came in timeout_ms (or the device never
// announced the channel), ExitLink.
int raw_tool_run(Link& link, const RawToolOptions& options);

}  // namespace vexa_host
