// intercom-host: the host's end of the link on the command line. Connects to the firmware executable's
// USART0 socket, runs the handshake, announces channels, sends text on them and prints every frame that
// arrives.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "intercom_host_backup.h"
#include "intercom_host_ble_tool.h"
#include "intercom_host_bridge_tool.h"
#include "intercom_host_cli_tool.h"
#include "intercom_host_info.h"
#include "intercom_host_link.h"
#include "intercom_host_matter_tool.h"
#include "intercom_host_panel_tool.h"
#include "intercom_host_raw_tool.h"
#include "intercom_host_tls.h"
#include "intercom_host_transport.h"
#include "intercom_host_wifi_tool.h"
#include "vexa_version_text.h"

namespace {

using vexa_host::ChannelId;
using vexa_host::ExitConnect;
using vexa_host::ExitLink;
using vexa_host::ExitOk;
using vexa_host::ExitSync;
using vexa_host::ExitUsage;

// A mistake on the command line: one line, and where the whole usage is.
int usage_error(const std::string& what) {
    std::fprintf(stderr, "intercom-host: %s (intercom-host --help shows the usage)\n", what.c_str());
    return ExitUsage;
}

void usage(FILE* out) {
    std::fputs(
        "usage: intercom-host [shell | exec COMMAND | info | wifi WIFI-COMMAND | bridge --tap NAME |\n"
        "                     tls TLS-COMMAND | backup BACKUP-COMMAND | matter MATTER-COMMAND... |\n"
        "                     ble --services FILE [--name NAME]]\n"
        "       (--unix PATH | --tcp PORT) [options]\n"
        "  shell                an interactive shell on the device (Ctrl+] leaves)\n"
        "  exec COMMAND         run one command line in the device's shell and print its output\n"
        "  info                 print the device-information report (sent once per boot) as key: value\n"
        "                       lines\n"
        "  wifi init            print the station's MAC address\n"
        "  wifi scan            list the networks in range: SSID, security and RSSI\n"
        "  wifi connect SSID [--passphrase-file FILE] [--security MODE]\n"
        "                       join SSID (MODE open, wpa, wpa2 (default), wep, wpa-wpa2, wpa3,\n"
        "                       wpa3-transition); the passphrase is the first line of FILE, or is asked\n"
        "                       for on the terminal\n"
        "  wifi disconnect      leave the network\n"
        "  wifi status          print the next link report\n"
        "  bridge --tap NAME [--connect SSID [--passphrase-file FILE] [--security MODE]]\n"
        "                       join channel WifiData to the TAP device NAME until Ctrl+C: every frame\n"
        "                       the device receives but IPv6 reaches this machine's network stack, and\n"
        "                       the TAP's frames go to the air; the TAP's MTU is set to 1005, so that a\n"
        "                       frame fits one link frame; with --connect, after joining SSID as wifi\n"
        "                       connect does\n"
        "  tls sign --slot N FILE [--out SIG]\n"
        "                       sign the bytes of FILE (at most 800) with key slot N (0 or 1): ECDSA\n"
        "                       P-256 over their SHA-256; the DER signature is printed as hex, or\n"
        "                       written to SIG\n"
        "  tls cert --slot N [--out CERT]\n"
        "                       the DER certificate of key slot N, printed as hex or written to CERT\n"
        "  backup save FILE     copy the whole key store (20480 bytes of the network processor's flash)\n"
        "                       into FILE\n"
        "  backup restore FILE  erase the key store and write the image in FILE back\n"
        "  backup wipe          erase the key store\n"
        "  matter MATTER-COMMAND...\n"
        "                       the Matter light, one command after the other on one link, each frame\n"
        "                       of the device printed as a line as it comes; the device starts its\n"
        "                       Matter service only on the first init of a boot, within 5 s:\n"
        "    init --cd FILE --hw N\n"
        "                       start it with the Certification Declaration in FILE (at most 512 bytes)\n"
        "                       and hardware version N (0 to 255); waits for BackendReady\n"
        "    connect SSID [--passphrase-file FILE] [--security MODE]\n"
        "                       join SSID as wifi connect does (the passphrase from FILE only)\n"
        "    commission         open the commissioning window, print the QR and manual codes and follow\n"
        "                       commissioning until it completes or fails (at most 900 s)\n"
        "    on, off            switch the light\n"
        "    startup MODE       the light's state at start-up: off, on, toggle, or null (as it was)\n"
        "    reset              remove every fabric and the Matter data (no reboot)\n"
        "    watch              print the switch and the fabric count as they change, until the link\n"
        "                       ends (last)\n"
        "    input              then the commands of each line of standard input (all but init, and\n"
        "                       exec COMMAND as intercom-host exec), the device's frames printed\n"
        "                       meanwhile, until the input ends (last)\n"
        "  ble --services FILE [--name NAME]\n"
        "                       the BLE peripheral: define the five services with the values in FILE\n"
        "                       (a line per value: SERVICE INDEX VALUE, SERVICE a number 0-4 or\n"
        "                       device-info, battery, nordic-uart, hm10-uart, device-events, VALUE hex\n"
        "                       digits or \"text\"), set the name, enable advertising, then print the\n"
        "                       peer's writes (each confirmed, so the peer gets its write response) and\n"
        "                       connection changes as they come, and run each line of standard input:\n"
        "                       update SERVICE INDEX VALUE, status, name TEXT, forget; until the\n"
        "                       input or the link ends\n"
        "  light PRESET [--color R,G,B] [--brightness B]\n"
        "                       run a status-light preset: off, static, fade, rainbow or blink (the\n"
        "                       colour defaults to white, 255,255,255; rainbow ignores it); brightness\n"
        "                       0.0 to 1.0 is set first when given\n"
        "  raw CHANNEL [--hex HEX | --file FILE]\n"
        "                       send one frame on CHANNEL (empty, the bytes of HEX such as \"01 a0 ff\",\n"
        "                       or those of FILE; at most 1019) and print each frame the device sends\n"
        "                       on CHANNEL as hex, until the first one (or --for MS after it)\n"
        "  --unix PATH          connect to the firmware's USART0 Unix socket\n"
        "  --tcp PORT           connect to the firmware's USART0 port on the loopback address\n"
        "  --open CHANNEL       announce CHANNEL and print what arrives on it (repeatable); Input events\n"
        "                       by name (\"Input: button Ok pressed\"), the rest as hex\n"
        "  --send CHANNEL=TEXT  send TEXT on CHANNEL once the device has announced it (repeatable,\n"
        "                       announces CHANNEL too)\n"
        "  --sync-timeout MS    how long the first handshake phase waits for the device (default 1000)\n"
        "  --pause MS           exec: type the lines of COMMAND (separated by CR) one at a time, each MS\n"
        "                       after the one before (the first MS after the prompt)\n"
        "  --timeout MS         exec: how long each wait for the shell's prompt lasts (default 5000; 0:\n"
        "                       without limit, for commands that run until Ctrl+C such as top); wifi:\n"
        "                       how long to wait for the answer (default 20000, connect without limit);\n"
        "                       info: how long to wait for the whole report (default 20000); tls,\n"
        "                       backup, matter, ble: how long to wait for each answer (default 20000); raw:\n"
        "                       how long to wait for the first answer (default 5000)\n"
        "  --for MS             stay this long after the handshake, then leave (default: until the link "
        "ends);\n"
        "                       wifi: print link reports for this long after the answer; matter: what\n"
        "                       arrives for this long after the commands (watch: how long to watch);\n"
        "                       raw: what arrives for this long after the first answer\n"
        "  --version            print the version record of this build and exit\n"
        "  --help               this text\n"
        "CHANNEL is a number from 0 to 10 or a name: Input, Wifi, WifiData, StatusLights, Cli, Ble,\n"
        "CryptoBackup, TlsCrypto, Matter, SlInfo, Debug.\n"
        "exec prints the output as it arrives; SIGINT (Ctrl+C) sends Ctrl+C to the command and waits for\n"
        "the prompt, a second one leaves at once.\n"
        "Exit status: 0 done, 1 usage, 2 no connection, 3 handshake failed, 4 link ended with an error,\n"
        "5 no answer in time, 6 the device's shell could not find or start the command, 7 the session\n"
        "ended before the command did, 8 wifi, tls, backup, ble: the device answered with an error or\n"
        "ended a stream early, matter: commissioning failed or no pairing codes (named on stderr),\n"
        "9 bridge: the TAP could not be opened, 130 exec interrupted.\n",
        out);
}

// A decimal number from min to max; no sign, no overflow.
bool parse_number(const std::string& text, unsigned long min, unsigned long max, unsigned long& value) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoul(text);
    return value >= min && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(vexa_sim::version_text("intercom-host").c_str(), stdout);
        return ExitOk;
    }
    std::string unix_path;
    long tcp_port = -1;
    std::vector<ChannelId> opens;
    std::vector<std::pair<ChannelId, std::string>> sends;
    vexa_host::LinkConfig config;
    long stay_ms = -1;

    std::uint32_t exec_timeout_ms = 5000;
    std::uint32_t exec_pause_ms = 0;

    std::string cli_mode;
    std::string cli_command;
    vexa_host::WifiToolOptions wifi_options;
    vexa_host::BridgeToolOptions bridge_options;
    vexa_host::TlsToolOptions tls_options;
    vexa_host::BackupToolOptions backup_options;
    vexa_host::MatterToolOptions matter_options;
    vexa_host::BleToolOptions ble_options;
    vexa_host::RawToolOptions raw_options;
    vexa_host::LightToolOptions light_options;
    bool timeout_given = false;
    int first_option = 1;
    if (argc > 1 && std::strncmp(argv[1], "--", 2) != 0) {
        cli_mode = argv[1];
        first_option = 2;
        if (cli_mode == "exec") {
            if (argc < 3 || argv[2][0] == '\0') {
                return usage_error("exec needs a COMMAND");
            }
            cli_command = argv[2];
            first_option = 3;
        } else if (cli_mode == "wifi" || cli_mode == "bridge" || cli_mode == "tls" || cli_mode == "backup" ||
                   cli_mode == "matter" || cli_mode == "ble" || cli_mode == "raw" || cli_mode == "light") {
            // The command and its own options run up to the first of the tool's options.
            std::vector<std::string> words;
            for (; first_option < argc; ++first_option) {
                const std::string word = argv[first_option];
                if (word == "--unix" || word == "--tcp" || word == "--sync-timeout" || word == "--timeout" ||
                    word == "--for" || word == "--help")
                    break;
                words.push_back(word);
            }
            std::string error;
            bool parsed = false;
            if (cli_mode == "wifi") {
                parsed = vexa_host::wifi_tool_parse(words, wifi_options, error);
            } else if (cli_mode == "bridge") {
                parsed = vexa_host::bridge_tool_parse(words, bridge_options, error);
            } else if (cli_mode == "tls") {
                parsed = vexa_host::tls_tool_parse(words, tls_options, error);
            } else if (cli_mode == "matter") {
                parsed = vexa_host::matter_tool_parse(words, matter_options, error);
            } else if (cli_mode == "ble") {
                parsed = vexa_host::ble_tool_parse(words, ble_options, error);
            } else if (cli_mode == "raw") {
                parsed = vexa_host::raw_tool_parse(words, raw_options, error);
            } else if (cli_mode == "light") {
                parsed = vexa_host::light_tool_parse(words, light_options, error);
            } else {
                parsed = vexa_host::backup_tool_parse(words, backup_options, error);
            }
            if (!parsed) {
                return usage_error(error);
            }
        } else if (cli_mode != "shell" && cli_mode != "info") {
            return usage_error("unknown mode " + cli_mode +
                               " (shell, exec, info, wifi, bridge, tls, backup, matter, ble, light or raw)");
        }
    }

    // The waits are added up in 32 bits: each stays below a day.
    constexpr unsigned long kMaxWaitMs = 86400000;
    const auto bad_value = [&](const std::string& option, const std::string& value, const char* what) {
        return usage_error(option + " takes " + what + ", not '" + value + "'");
    };
    for (int i = first_option; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            usage(stdout);
            return ExitOk;
        }
        if (option != "--unix" && option != "--tcp" && option != "--open" && option != "--send" &&
            option != "--sync-timeout" && option != "--timeout" && option != "--for" && option != "--pause") {
            return usage_error("unknown option " + option);
        }
        if (i + 1 >= argc) {
            return usage_error(option + " needs a value");
        }
        const std::string value = argv[++i];
        unsigned long number = 0;
        ChannelId channel{};
        if (option == "--unix") {
            unix_path = value;
        } else if (option == "--tcp") {
            if (!parse_number(value, 1, 65535, number))
                return bad_value(option, value, "a port from 1 to 65535");
            tcp_port = static_cast<long>(number);
        } else if (option == "--open") {
            if (!vexa_host::channel_from_text(value, channel)) return bad_value(option, value, "a channel");
            opens.push_back(channel);
        } else if (option == "--send") {
            if (value.find('=') == std::string::npos ||
                !vexa_host::channel_from_text(value.substr(0, value.find('=')), channel))
                return bad_value(option, value, "CHANNEL=TEXT");
            sends.emplace_back(channel, value.substr(value.find('=') + 1));
            opens.push_back(channel);
        } else if (!parse_number(value, option == "--sync-timeout" ? 1 : 0, kMaxWaitMs, number)) {
            return bad_value(option, value, "milliseconds up to 86400000 (a day)");
        } else if (option == "--sync-timeout") {
            config.first_phase_timeout_ms = static_cast<std::uint32_t>(number);
        } else if (option == "--timeout") {
            exec_timeout_ms = static_cast<std::uint32_t>(number);
            timeout_given = true;
        } else if (option == "--pause") {
            exec_pause_ms = static_cast<std::uint32_t>(number);
        } else {
            stay_ms = static_cast<long>(number);
        }
    }
    if (unix_path.empty() == (tcp_port < 0)) {
        return usage_error("give exactly one of --unix and --tcp");
    }

    if (cli_mode == "shell" && !vexa_host::cli_tool_shell_usable()) {
        std::fprintf(stderr,
                     "intercom-host: shell needs a terminal on its input; exec COMMAND runs one "
                     "command line without one\n");
        return ExitUsage;
    }

    std::string wifi_passphrase;
    if (cli_mode == "wifi") {
        // A join can take minutes on a real network: connect waits without limit unless told.
        wifi_options.timeout_ms = timeout_given                       ? exec_timeout_ms
                                  : wifi_options.command == "connect" ? 0
                                                                      : 20000;
        if (stay_ms > 0) wifi_options.follow_ms = static_cast<std::uint32_t>(stay_ms);
        std::string error;
        if (!vexa_host::wifi_tool_read_passphrase(wifi_options, wifi_passphrase, error)) {
            std::fprintf(stderr, "intercom-host: %s\n", error.c_str());
            return ExitUsage;
        }
    }

    int tap = -1;
    if (cli_mode == "bridge") {
        std::string error;
        if (bridge_options.connect &&
            !vexa_host::wifi_tool_read_passphrase(*bridge_options.connect, wifi_passphrase, error)) {
            std::fprintf(stderr, "intercom-host: %s\n", error.c_str());
            return ExitUsage;
        }
        tap = vexa_host::bridge_tool_open_tap(bridge_options.tap, error);
        if (tap < 0) {
            std::fprintf(stderr, "intercom-host: %s\n", error.c_str());
            return vexa_host::ExitTap;
        }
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
    vexa_host::cli_tool_warnings_to_stderr(link);
    // The device announces its channels one by one as its services start: said once, when it has
    // announced every channel of --open (or its first, without any).
    link.set_peer_ready_callback([&link, &opens, said = false](ChannelId) mutable {
        std::string names;
        for (ChannelId channel : opens) {
            if (!link.peer_ready(channel)) return;
            names += (names.empty() ? ": " : ", ") +
                     std::string(vexa_host::channel_name(static_cast<std::uint8_t>(channel)));
        }
        if (!std::exchange(said, true)) vexa_host::cli_tool_note("device ready%s", names.c_str());
    });
    for (ChannelId channel : opens) {
        link.open_channel(channel, [channel](std::span<const std::uint8_t> payload) {
            const std::optional<vexa_host::InputEvent> event =
                channel == ChannelId::Input ? vexa_host::decode_input_event(payload) : std::nullopt;
            if (!event) return vexa_host::raw_tool_print_frame(channel, payload);
            std::printf("Input: %s\n", vexa_host::input_event_text(*event).c_str());
            std::fflush(stdout);
        });
    }
    for (const auto& [channel, text] : sends) {
        link.send(channel, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    const std::uint32_t sync_limit = config.first_phase_timeout_ms + config.second_phase_timeout_ms + 100;
    if (!link.run_until([&] { return link.status() == vexa_host::LinkStatus::Ok; }, sync_limit)) {
        std::fprintf(stderr,
                     "intercom-host: handshake failed (%s). The device gives its host about one second "
                     "after power-on and syncs with one host per boot: restart the firmware, or start it "
                     "with --wait-for-host so that it waits for this tool.\n",
                     vexa_host::link_status_name(link.status()));
        return ExitSync;
    }
    std::fprintf(stderr, "intercom-host: link up\n");
    if (cli_mode == "shell") return vexa_host::cli_tool_shell(link);
    if (cli_mode == "exec")
        return vexa_host::cli_tool_exec(link, cli_command, exec_timeout_ms, exec_pause_ms);
    if (cli_mode == "wifi") return vexa_host::wifi_tool_run(link, wifi_options, std::move(wifi_passphrase));
    if (cli_mode == "info") return vexa_host::info_tool_run(link, timeout_given ? exec_timeout_ms : 20000);
    if (cli_mode == "bridge")
        return vexa_host::bridge_tool_run(link, tap, bridge_options, std::move(wifi_passphrase));
    if (cli_mode == "tls") {
        if (timeout_given) tls_options.timeout_ms = exec_timeout_ms == 0 ? UINT32_MAX : exec_timeout_ms;
        return vexa_host::tls_tool_run(link, tls_options);
    }
    if (cli_mode == "backup") {
        if (timeout_given) backup_options.timeout_ms = exec_timeout_ms == 0 ? UINT32_MAX : exec_timeout_ms;
        return vexa_host::backup_tool_run(link, backup_options);
    }
    if (cli_mode == "ble") {
        if (timeout_given) ble_options.timeout_ms = exec_timeout_ms == 0 ? UINT32_MAX : exec_timeout_ms;
        return vexa_host::ble_tool_run(link, ble_options);
    }
    if (cli_mode == "light")
        return vexa_host::light_tool_run(link, light_options, timeout_given ? exec_timeout_ms : 5000);
    if (cli_mode == "raw") {
        if (timeout_given) raw_options.timeout_ms = exec_timeout_ms == 0 ? UINT32_MAX : exec_timeout_ms;
        if (stay_ms >= 0) raw_options.follow_ms = static_cast<std::uint32_t>(stay_ms);
        return vexa_host::raw_tool_run(link, raw_options);
    }
    if (cli_mode == "matter") {
        if (timeout_given) matter_options.timeout_ms = exec_timeout_ms;
        if (stay_ms >= 0) {
            matter_options.follow_ms = static_cast<std::uint32_t>(stay_ms);
            matter_options.follow_given = true;
        }
        return vexa_host::matter_tool_run(link, matter_options);
    }

    const std::uint32_t stay =
        stay_ms >= 0 ? static_cast<std::uint32_t>(stay_ms) : std::numeric_limits<std::uint32_t>::max();
    link.run_until([] { return false; }, stay);
    if (link.is_terminal()) {
        std::fprintf(stderr, "intercom-host: link ended: %s\n", vexa_host::link_status_name(link.status()));
        return ExitLink;
    }
    return ExitOk;
}
