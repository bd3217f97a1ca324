// intercom-host: the host's end of the link on the command line. Connects to the firmware executable's
// USART0 socket, runs the handshake, announces channels, sends text on them and prints every frame that
// arrives.

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "intercom_host_cli_tool.h"
#include "intercom_host_link.h"
#include "intercom_host_transport.h"

namespace {

using vexa_host::ChannelId;
using vexa_host::ExitConnect;
using vexa_host::ExitLink;
using vexa_host::ExitOk;
using vexa_host::ExitSync;
using vexa_host::ExitUsage;

void usage(FILE* out) {
    std::fputs(
        "usage: intercom-host [shell | exec COMMAND] (--unix PATH | --tcp PORT) [options]\n"
        "  shell                an interactive shell on the device (Ctrl+] leaves)\n"
        "  exec COMMAND         run one command line in the device's shell and print its output\n"
        "  --unix PATH          connect to the firmware's USART0 Unix socket\n"
        "  --tcp PORT           connect to the firmware's USART0 port on the loopback address\n"
        "  --open CHANNEL       announce CHANNEL and print what arrives on it (repeatable)\n"
        "  --send CHANNEL=TEXT  send TEXT on CHANNEL once the device has announced it (repeatable,\n"
        "                       announces CHANNEL too)\n"
        "  --sync-timeout MS    how long the first handshake phase waits for the device (default 1000)\n"
        "  --for MS             stay this long after the handshake, then leave (default: until the link "
        "ends)\n"
        "  --help               this text\n"
        "CHANNEL is a number from 0 to 10 or a name: Input, Wifi, WifiData, StatusLights, Cli, Ble,\n"
        "CryptoBackup, TlsCrypto, Matter, SlInfo, Debug.\n"
        "Exit status: 0 done, 1 usage, 2 no connection, 3 handshake failed, 4 link ended with an error,\n"
        "5 exec had no answer in time.\n",
        out);
}

bool parse_number(const char* text, unsigned long max, unsigned long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text, &end, 10);
    return *text != '\0' && *end == '\0' && errno == 0 && value <= max;
}

bool parse_channel(const std::string& text, ChannelId& channel) {
    unsigned long number = 0;
    if (parse_number(text.c_str(), static_cast<unsigned long>(ChannelId::Debug), number)) {
        channel = static_cast<ChannelId>(number);
        return true;
    }
    for (std::uint8_t id = 0; id < static_cast<std::uint8_t>(ChannelId::Meta); ++id) {
        if (strcasecmp(text.c_str(), vexa_host::channel_name(id)) == 0) {
            channel = static_cast<ChannelId>(id);
            return true;
        }
    }
    return false;
}

void print_frame(ChannelId channel, std::span<const std::uint8_t> payload) {
    std::printf("%s %zu:", vexa_host::channel_name(static_cast<std::uint8_t>(channel)), payload.size());
    for (std::uint8_t byte : payload) {
        std::printf(" %02X", byte);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string unix_path;
    long tcp_port = -1;
    std::vector<ChannelId> opens;
    std::vector<std::pair<ChannelId, std::string>> sends;
    vexa_host::LinkConfig config;
    long stay_ms = -1;

    std::string cli_mode;
    std::string cli_command;
    int first_option = 1;
    if (argc > 1 && std::strcmp(argv[1], "shell") == 0) {
        cli_mode = argv[1];
        first_option = 2;
    } else if (argc > 2 && std::strcmp(argv[1], "exec") == 0) {
        cli_mode = argv[1];
        cli_command = argv[2];
        first_option = 3;
    }

    for (int i = first_option; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            usage(stdout);
            return ExitOk;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "intercom-host: %s needs a value\n", option.c_str());
            usage(stderr);
            return ExitUsage;
        }
        const std::string value = argv[++i];
        unsigned long number = 0;
        ChannelId channel{};
        if (option == "--unix") {
            unix_path = value;
        } else if (option == "--tcp" && parse_number(value.c_str(), 65535, number) && number > 0) {
            tcp_port = static_cast<long>(number);
        } else if (option == "--open" && parse_channel(value, channel)) {
            opens.push_back(channel);
        } else if (option == "--send" && value.find('=') != std::string::npos &&
                   parse_channel(value.substr(0, value.find('=')), channel)) {
            sends.emplace_back(channel, value.substr(value.find('=') + 1));
            opens.push_back(channel);
        } else if (option == "--sync-timeout" &&
                   parse_number(value.c_str(), std::numeric_limits<std::uint32_t>::max(), number)) {
            config.first_phase_timeout_ms = static_cast<std::uint32_t>(number);
        } else if (option == "--for" &&
                   parse_number(value.c_str(), std::numeric_limits<std::uint32_t>::max(), number)) {
            stay_ms = static_cast<long>(number);
        } else {
            std::fprintf(stderr, "intercom-host: bad option or value: %s %s\n", option.c_str(),
                         value.c_str());
            usage(stderr);
            return ExitUsage;
        }
    }
    if (unix_path.empty() == (tcp_port < 0)) {
        std::fprintf(stderr, "intercom-host: give exactly one of --unix and --tcp\n");
        usage(stderr);
        return ExitUsage;
    }

    if (cli_mode == "shell" && !vexa_host::cli_tool_shell_usable()) {
        std::fprintf(stderr,
                     "intercom-host: shell needs a terminal on its input; exec COMMAND runs one "
                     "command line without one\n");
        return ExitUsage;
    }

    std::string error;
    std::unique_ptr<vexa_host::SocketTransport> transport =
        tcp_port >= 0 ? vexa_host::SocketTransport::connect_tcp(static_cast<std::uint16_t>(tcp_port), error)
                      : vexa_host::SocketTransport::connect_unix(unix_path, error);
    if (!transport) {
        std::fprintf(stderr, "intercom-host: %s\n", error.c_str());
        return ExitConnect;
    }

    vexa_host::Link link(*transport, config);
    vexa_host::cli_tool_warnings_to_stderr(link, "\n");
    link.set_peer_ready_callback([](ChannelId channel) {
        std::fprintf(stderr, "intercom-host: device ready: %s\n",
                     vexa_host::channel_name(static_cast<std::uint8_t>(channel)));
    });
    for (ChannelId channel : opens) {
        link.open_channel(
            channel, [channel](std::span<const std::uint8_t> payload) { print_frame(channel, payload); });
    }
    for (const auto& [channel, text] : sends) {
        link.send(channel, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    const std::uint32_t sync_limit = config.first_phase_timeout_ms + config.second_phase_timeout_ms + 100;
    if (!link.run_until([&] { return link.status() == vexa_host::LinkStatus::Ok; }, sync_limit)) {
        std::fprintf(stderr, "intercom-host: handshake failed (%s)\n",
                     vexa_host::link_status_name(link.status()));
        return ExitSync;
    }
    std::fprintf(stderr, "intercom-host: link up\n");
    if (cli_mode == "shell") return vexa_host::cli_tool_shell(link);
    if (cli_mode == "exec") return vexa_host::cli_tool_exec(link, cli_command, 5000);

    const std::uint32_t stay =
        stay_ms >= 0 ? static_cast<std::uint32_t>(stay_ms) : std::numeric_limits<std::uint32_t>::max();
    link.run_until([] { return false; }, stay);
    if (link.is_terminal()) {
        std::fprintf(stderr, "intercom-host: link ended: %s\n", vexa_host::link_status_name(link.status()));
        return ExitLink;
    }
    return ExitOk;
}
