#include "intercom_host_raw_tool.h"

#include <cstdio>

#include "intercom_host_cli_tool.h"

namespace vexa_host {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void raw_tool_print_frame(ChannelId channel, std::span<const std::uint8_t> payload) {
    std::printf("%s %zu:", channel_name(static_cast<std::uint8_t>(channel)), payload.size());
    for (std::uint8_t byte : payload) std::printf(" %02X", byte);
    std::printf("\n");
    std::fflush(stdout);
}

bool raw_tool_parse_hex(const std::string& text, std::vector<std::uint8_t>& bytes, std::string& error) {
    bytes.clear();
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const int digit = hex_digit(c);
        if (digit < 0) {
            if ((c == ' ' || c == ':' || c == ',') && high < 0) continue;
            error = high >= 0 ? "--hex: a byte needs two digits, at column " + std::to_string(i + 1)
                              : "--hex: '" + std::string(1, c) + "' is not a hex digit";
            return false;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        error = "--hex: an odd number of digits";
        return false;
    }
    return true;
}

bool raw_tool_parse(const std::vector<std::string>& words, RawToolOptions& options, std::string& error) {
    if (words.empty()) {
        error = "raw needs a CHANNEL";
        return false;
    }
    if (!channel_from_text(words[0], options.channel)) {
        error = "raw: unknown channel " + words[0];
        return false;
    }
    bool payload_given = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word != "--hex" && word != "--file") {
            error = "raw takes no " + word;
            return false;
        }
        if (payload_given) {
            error = "raw takes one of --hex and --file";
            return false;
        }
        if (i + 1 >= words.size()) {
            error = word + " needs a value";
            return false;
        }
        payload_given = true;
        const std::string& value = words[++i];
        if (word == "--hex") {
            if (!raw_tool_parse_hex(value, options.payload, error)) return false;
        } else {
            options.file = value;
            if (!cli_tool_read_file(value, kMaxPayload, options.payload, error)) return false;
        }
    }
    if (options.payload.size() > kMaxPayload) {
        error = "raw: " + std::to_string(options.payload.size()) + " bytes do not fit one frame (at most " +
                std::to_string(kMaxPayload) + ")";
        return false;
    }
    return true;
}

int raw_tool_run(Link& link, const RawToolOptions& options) {
    const char* name = channel_name(static_cast<std::uint8_t>(options.channel));
    std::size_t answers = 0;
    link.open_channel(options.channel, [&](std::span<const std::uint8_t> payload) {
        raw_tool_print_frame(options.channel, payload);
        ++answers;
    });
    link.send_frame(options.channel, options.payload);
    if (!link.run_until([&] { return answers > 0; }, options.timeout_ms)) {
        if (!link.is_terminal() && !link.peer_ready(options.channel)) {
            cli_tool_note("the device did not announce %s in %u ms", name, unsigned{options.timeout_ms});
            return ExitNoAnswer;
        }
        return cli_tool_no_answer(link, "answer", options.timeout_ms);
    }
    if (options.follow_ms > 0) link.run_until([] { return false; }, options.follow_ms);
    return link.is_terminal() && link.status() != LinkStatus::Disconnected ? ExitLink : ExitOk;
}

}  // namespace vexa_host
