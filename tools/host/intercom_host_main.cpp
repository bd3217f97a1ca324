// intercom-host: the host's end of the link on the command line. Connects to the firmware executable's
// USART0 socket, runs the handshake, announces channels, sends text on them and prints every frame that
// arrives.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
#include "vexa_options.h"
#include "vexa_version_text.h"

namespace {

using vexa_host::ChannelId;
using vexa_host::ExitConnect;
using vexa_host::ExitLink;
using vexa_host::ExitOk;
using vexa_host::ExitSync;
using vexa_host::ExitUsage;
using vexa_options::HelpEntry;
using vexa_options::kCommon;
using vexa_options::kLast;
using vexa_options::Option;

// What the command line asks for: the link's options, then each mode's.
struct Settings {
    // Empty means --unix was not given; main requires that exactly one of this and tcp_port is
    // set.
    std::string unix_path;
    // A value of -1 means --tcp was not given. A given port is checked to be from 1 to 65535, so
    // any value of 0 or more is a real port.
    long tcp_port = -1;
    // Channels to announce, in command-line order. --send appends its channel here too, so a
    // channel can appear more than once.
    std::vector<ChannelId> opens;
    // Each pair is handed to Link::send before the handshake. The link holds those frames until
    // the device announces the channel.
    std::vector<std::pair<ChannelId, std::string>> sends;
    vexa_host::LinkConfig config;
    // raw and matter take any value of 0 or more as given. wifi uses it only when it is above 0,
    // and the plain mode treats -1 as the largest wait.
    long stay_ms = -1;  // --for; -1: until the link ends
    // exec uses this value directly, default included. The other modes read it only when
    // timeout_given is set.
    std::uint32_t timeout_ms = 5000;
    // Tells an explicit --timeout 5000 apart from the default, so a mode with its own default
    // (20000 for info, wifi and the tool modes) keeps that default.
    bool timeout_given = false;
    std::uint32_t pause_ms = 0;
    // Set by --help and checked only after the whole command line has parsed, so a bad option is
    // reported before any help is shown.
    bool help = false;

    std::string command;     // exec
    std::string passphrase;  // wifi, bridge
    // Filled in by prepare_bridge before the connection is made; -1 until then.
    int tap = -1;            // bridge
    vexa_host::WifiToolOptions wifi;
    vexa_host::BridgeToolOptions bridge;
    vexa_host::TlsToolOptions tls;
    vexa_host::BackupToolOptions backup;
    vexa_host::MatterToolOptions matter;
    vexa_host::BleToolOptions ble;
    vexa_host::RawToolOptions raw;
    vexa_host::LightToolOptions light;
};

// Reports a command-line mistake under the tool's name. The value it returns becomes main's exit
// status.
int usage_error(const std::string& what) {
    return vexa_options::usage_mistake("intercom-host", what);
}

// A decimal number from min to max; no sign, no overflow.
bool parse_number(const std::string& text, unsigned long min, unsigned long max, unsigned long& value) {
    // The checks for empty text, more than ten characters and non-digits keep signs, spaces and
    // prefixes away from stoul: "+5", " 5" and "0x10" all fail here.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // value is written before the range check, so on false it may hold an out-of-range number; the
    // callers ignore it then. For example, "65536" passes the digit test but fails --tcp's maximum
    // of 65535.
    value = std::stoul(text);
    return value >= min && value <= max;
}

// Builds a message such as "--tcp takes a port from 1 to 65535, not '0'".
std::string bad_value(std::string_view option, const std::string& value, const char* what) {
    return std::string(option) + " takes " + what + ", not '" + value + "'";
}

// The waits are added up in 32 bits: each stays below a day.
vexa_options::Take milliseconds(std::string_view option, unsigned long min,
                                std::function<void(std::uint32_t)> keep) {
    // option is captured as a string_view; every caller passes a string literal, so the captured
    // view outlives the lambda.
    return [option, min, keep = std::move(keep)](const std::string& value) {
        // One day in ms. Adding the two handshake phases and the 100 ms margin then gives at most
        // 86400000 + 1000 + 100 = 86401100, far below UINT32_MAX.
        constexpr unsigned long kMaxWaitMs = 86400000;
        unsigned long number = 0;
        // min differs by option: --sync-timeout needs at least 1, while --pause, --timeout and
        // --for accept 0.
        if (!parse_number(value, min, kMaxWaitMs, number))
            return bad_value(option, value, "milliseconds up to 86400000 (a day)");
        // The number is at most 86400000, so it fits in 32 bits.
        keep(static_cast<std::uint32_t>(number));
        // An empty string tells the option parser that the value was taken.
        return std::string();
    };
}

// Each row's action writes into s through a reference, so s must outlive the rows. main keeps both
// in one scope, and usage() binds them to a throwaway Settings only to render the help text.
std::vector<Option> option_rows(Settings& s) {
    return {
        Option{"--unix", "PATH", "connect to the firmware's USART0 Unix socket",
               vexa_options::keep(s.unix_path), kCommon},
        Option{"--tcp", "PORT", "connect to the firmware's USART0 port on the loopback address",
               [&s](const std::string& value) {
                   unsigned long number = 0;
                   if (!parse_number(value, 1, 65535, number))
                       return bad_value("--tcp", value, "a port from 1 to 65535");
                   // The cast cannot lose anything, because number is at most 65535 here.
                   s.tcp_port = static_cast<long>(number);
                   return std::string();
               },
               kCommon},
        Option{"--open", "CHANNEL",
               "announce CHANNEL and print what arrives on it (repeatable); Input events\n"
               "by name (\"Input: button Ok pressed\"), the rest as hex",
               [&s](const std::string& value) {
                   ChannelId channel{};
                   // Accepts whatever channel_from_text accepts; the help text lists numbers 0 to
                   // 10 and the channel names.
                   if (!vexa_host::channel_from_text(value, channel))
                       return bad_value("--open", value, "a channel");
                   s.opens.push_back(channel);
                   return std::string();
               }},
        Option{"--send", "CHANNEL=TEXT",
               "send TEXT on CHANNEL once the device has announced it (repeatable,\n"
               "announces CHANNEL too)",
               [&s](const std::string& value) {
                   // Splits at the first '=', so TEXT may itself contain '=': "Cli=a=b" sends
                   // "a=b" on Cli. "Cli=" is accepted here, but Link::send accepts nothing when
                   // the data is empty.
                   const size_t equals = value.find('=');
                   ChannelId channel{};
                   if (equals == std::string::npos ||
                       !vexa_host::channel_from_text(value.substr(0, equals), channel))
                       return bad_value("--send", value, "CHANNEL=TEXT");
                   s.sends.emplace_back(channel, value.substr(equals + 1));
                   // Opening the channel makes the link announce it, and held frames are only sent
                   // once the device announces that same channel back.
                   s.opens.push_back(channel);
                   return std::string();
               }},
        Option{"--sync-timeout", "MS",
               "how long the first handshake phase waits for the device (default 1000)",
               milliseconds("--sync-timeout", 1,
                            [&s](std::uint32_t ms) { s.config.first_phase_timeout_ms = ms; }),
               kCommon},
        Option{"--pause", "MS",
               "exec: wait MS after each prompt before the next line of COMMAND is typed\n"
               "(default 0)",
               milliseconds("--pause", 0, [&s](std::uint32_t ms) { s.pause_ms = ms; })},
        Option{"--timeout", "MS",
               "exec: how long each wait for the shell's prompt lasts (default 5000; 0:\n"
               "without limit, for commands that run until Ctrl+C such as top); wifi:\n"
               "how long to wait for the answer (default 20000, connect without limit);\n"
               "info: how long to wait for the whole report (default 20000); tls,\n"
               "backup, matter, ble: how long to wait for each answer (default 20000); raw:\n"
               "how long to wait for the first answer (default 5000)",
               milliseconds("--timeout", 0,
                            [&s](std::uint32_t ms) {
                                // 0 is stored as given. take_timeout turns it into UINT32_MAX for
                                // the tool modes, while exec and light receive the 0 itself.
                                s.timeout_ms = ms;
                                s.timeout_given = true;
                            }),
               kCommon},
        Option{"--for", "MS",
               "stay this long after the handshake, then leave (default: until the link ends);\n"
               "wifi: print link reports for this long after the answer; matter: what\n"
               "arrives for this long after the commands (watch: how long to watch);\n"
               "raw: what arrives for this long after the first answer",
               milliseconds("--for", 0, [&s](std::uint32_t ms) { s.stay_ms = static_cast<long>(ms); }),
               kCommon},
        // Answered only as the one argument, before the parse.
        Option{"--version", "", "print the version record of this build and exit", {}},
        Option{"--help", "", "this text", vexa_options::set(s.help), kLast | kCommon},
    };
}

// --timeout for a mode whose waits default to its own figure: 0 is without limit.
void take_timeout(const Settings& s, std::uint32_t& timeout_ms) {
    // Leaves the mode's own default in place unless --timeout was given. An explicit 0 becomes
    // UINT32_MAX, the tools' value for waiting without limit.
    if (s.timeout_given) timeout_ms = s.timeout_ms == 0 ? UINT32_MAX : s.timeout_ms;
}

// Which words after a mode's name are its own: none, the one that follows it, or those up to the first
// option every mode takes.
enum class Words { None, One, UpToOption };

// One mode of the tool: its name, its form in the usage line (empty: not there), its help, its words
// and what takes them (an error, or "" when taken), what it does before the connection (an exit
// status, ExitOk to go on) and its run over the synced link (the exit status).
struct Mode {
    // Matched exactly against argv[1] by find_mode.
    std::string_view name;
    // Empty keeps the mode out of usage_line. Every entry in the table has one.
    std::string_view synopsis;
    std::vector<HelpEntry> help;
    Words words = Words::None;
    // Null for modes with Words::None. Any words the command line has after such a mode's name are
    // left for the option parser.
    std::string (*take)(const std::vector<std::string>& words, Settings& s) = nullptr;
    // Runs after parsing but before any connection, so its failure exits without touching the
    // socket.
    int (*prepare)(Settings& s) = nullptr;
    // Called only once the handshake has reached Ok; its return value is the process's exit
    // status.
    int (*run)(vexa_host::Link& link, Settings& s) = nullptr;
};

// The take of a mode whose tool parses its own words into its options, the field of the settings.
template <auto field, auto parse>
std::string tool_words(const std::vector<std::string>& words, Settings& s) {
    std::string error;
    // field is a pointer to a member of Settings, so each mode's parser fills its own options
    // struct and reports failure through error.
    return parse(words, s.*field, error) ? std::string() : error;
}

// The run of a mode whose tool waits for each answer as long as its options say (--timeout, if given).
template <auto field, auto run>
int tool_run(vexa_host::Link& link, Settings& s) {
    // Applies --timeout to the same options struct that run then receives.
    take_timeout(s, (s.*field).timeout_ms);
    return run(link, s.*field);
}

int prepare_shell(Settings&) {
    // Checked before connecting, so running without a terminal fails at once and gives the
    // device's handshake window no chance to pass in vain.
    if (vexa_host::cli_tool_shell_usable()) return ExitOk;
    std::fprintf(stderr,
                 "intercom-host: shell needs a terminal on its input; exec COMMAND runs one "
                 "command line without one\n");
    return ExitUsage;
}

int prepare_wifi(Settings& s) {
    // A join can take minutes on a real network: connect waits without limit unless told.
    s.wifi.timeout_ms = s.timeout_given ? s.timeout_ms : s.wifi.command == "connect" ? 0 : 20000;
    // Only a positive --for is applied, so --for 0 leaves follow_ms at the tool's own default.
    if (s.stay_ms > 0) s.wifi.follow_ms = static_cast<std::uint32_t>(s.stay_ms);
    std::string error;
    // Reads the passphrase, from a file or the terminal, before the link exists; run then receives
    // it by move.
    if (vexa_host::wifi_tool_read_passphrase(s.wifi, s.passphrase, error)) return ExitOk;
    std::fprintf(stderr, "intercom-host: %s\n", error.c_str());
    return ExitUsage;
}

int prepare_bridge(Settings& s) {
    std::string error;
    // The passphrase is needed only when --connect was given.
    if (s.bridge.connect && !vexa_host::wifi_tool_read_passphrase(*s.bridge.connect, s.passphrase, error)) {
        std::fprintf(stderr, "intercom-host: %s\n", error.c_str());
        return ExitUsage;
    }
    // The TAP is opened before connecting; a failure exits with ExitTap rather than ExitUsage.
    s.tap = vexa_host::bridge_tool_open_tap(s.bridge.tap, error);
    if (s.tap >= 0) return ExitOk;
    std::fprintf(stderr, "intercom-host: %s\n", error.c_str());
    return vexa_host::ExitTap;
}

const std::vector<Mode>& modes() {
    using vexa_host::Link;
    // A function-local static, built once on first use and shared by find_mode, usage_line, usage
    // and take_mode.
    static const std::vector<Mode> table = {
        {"shell",
         "shell",
         {{"shell", "an interactive shell on the device (Ctrl+] leaves)"}},
         Words::None,
         nullptr,
         prepare_shell,
         [](Link& link, Settings&) { return vexa_host::cli_tool_shell(link); }},
        {"exec",
         "exec COMMAND",
         {{"exec COMMAND",
           "run the lines of COMMAND (ended by CR or LF) in the device's shell, each\n"
           "once the shell, or a nested one, has prompted after the one before, and\n"
           "print their output"}},
         Words::One,
         [](const std::vector<std::string>& words, Settings& s) {
             // Words::One can still hand over an empty argument, as in exec "", so an empty string
             // is rejected as well.
             if (words.empty() || words[0].empty()) return std::string("exec needs a COMMAND");
             s.command = words[0];
             return std::string();
         },
         nullptr,
         [](Link& link, Settings& s) {
             // s.timeout_ms is passed without take_timeout: the default is 5000, and an explicit 0
             // reaches cli_tool_exec as 0.
             return vexa_host::cli_tool_exec(link, s.command, s.timeout_ms, s.pause_ms);
         }},
        {"info",
         "info",
         {{"info", "print the device-information report (sent once per boot) as key: value\nlines"}},
         Words::None,
         nullptr,
         nullptr,
         [](Link& link, Settings& s) {
             // 20000 ms for the whole report unless --timeout was given; an explicit 0 passes
             // through as 0.
             return vexa_host::info_tool_run(link, s.timeout_given ? s.timeout_ms : 20000);
         }},
        {"wifi",
         "wifi WIFI-COMMAND",
         {{"wifi init", "print the station's MAC address"},
          {"wifi scan", "list the networks in range: SSID, security and RSSI"},
          {"wifi connect SSID [--passphrase-file FILE] [--security MODE]",
           "join SSID (MODE open, wpa, wpa2 (default), wep, wpa-wpa2, wpa3,\n"
           "wpa3-transition); the passphrase is the first line of FILE, or is asked\n"
           "for on the terminal"},
          {"wifi disconnect", "leave the network"},
          {"wifi status", "print the next link report"}},
         Words::UpToOption,
         tool_words<&Settings::wifi, vexa_host::wifi_tool_parse>,
         prepare_wifi,
         [](Link& link, Settings& s) {
             // The passphrase is moved out, which is possible because run is called only once.
             return vexa_host::wifi_tool_run(link, s.wifi, std::move(s.passphrase));
         }},
        {"bridge",
         "bridge --tap NAME",
         {{"bridge --tap NAME [--connect SSID [--passphrase-file FILE] [--security MODE]]",
           "join channel WifiData to the TAP device NAME until Ctrl+C: every frame\n"
           "the device receives but IPv6 reaches this machine's network stack, and\n"
           "the TAP's frames go to the air; the TAP's MTU is set to 1005, so that a\n"
           "frame fits one link frame; with --connect, after joining SSID as wifi\n"
           "connect does"}},
         Words::UpToOption,
         tool_words<&Settings::bridge, vexa_host::bridge_tool_parse>,
         prepare_bridge,
         [](Link& link, Settings& s) {
             return vexa_host::bridge_tool_run(link, s.tap, s.bridge, std::move(s.passphrase));
         }},
        {"tls",
         "tls TLS-COMMAND",
         {{"tls sign --slot N FILE [--out SIG]",
           "sign the bytes of FILE (at most 800) with key slot N (0 or 1): ECDSA\n"
           "P-256 over their SHA-256; the DER signature is printed as hex, or\n"
           "written to SIG"},
          {"tls cert --slot N [--out CERT]",
           "the DER certificate of key slot N, printed as hex or written to CERT"}},
         Words::UpToOption,
         tool_words<&Settings::tls, vexa_host::tls_tool_parse>,
         nullptr,
         tool_run<&Settings::tls, vexa_host::tls_tool_run>},
        {"backup",
         "backup BACKUP-COMMAND",
         {{"backup save FILE",
           "copy the whole key store (20480 bytes of the network processor's flash)\n"
           "into FILE"},
          {"backup restore FILE", "erase the key store and write the image in FILE back"},
          {"backup wipe", "erase the key store"}},
         Words::UpToOption,
         tool_words<&Settings::backup, vexa_host::backup_tool_parse>,
         nullptr,
         tool_run<&Settings::backup, vexa_host::backup_tool_run>},
        {"matter",
         "matter MATTER-COMMAND...",
         {{"matter MATTER-COMMAND...",
           "the Matter light, one command after the other on one link, each frame\n"
           "of the device printed as a line as it comes; the device starts its\n"
           "Matter service only on the first init of a boot, within 5 s:"},
          {"init --cd FILE --hw N",
           "start it with the Certification Declaration in FILE (at most 512 bytes)\n"
           "and hardware version N (0 to 255); waits for BackendReady",
           4},
          {"connect SSID [--passphrase-file FILE] [--security MODE]",
           "join SSID as wifi connect does (the passphrase from FILE only)", 4},
          {"commission",
           "open the commissioning window, print the QR and manual codes and follow\n"
           "commissioning until it completes or fails (at most 900 s)",
           4},
          {"on, off", "switch the light", 4},
          {"startup MODE", "the light's state at start-up: off, on, toggle, or null (as it was)", 4},
          {"reset", "remove every fabric and the Matter data (no reboot)", 4},
          {"watch",
           "print the switch and the fabric count as they change, until the link\n"
           "ends (last)",
           4},
          {"input",
           "then the commands of each line of standard input (all but init, and\n"
           "exec COMMAND as intercom-host exec), the device's frames printed\n"
           "meanwhile, until the input ends (last)",
           4}},
         Words::UpToOption,
         tool_words<&Settings::matter, vexa_host::matter_tool_parse>,
         nullptr,
         [](Link& link, Settings& s) {
             // An explicit --timeout is copied as given, 0 included, without the UINT32_MAX
             // mapping.
             if (s.timeout_given) s.matter.timeout_ms = s.timeout_ms;
             if (s.stay_ms >= 0) {
                 s.matter.follow_ms = static_cast<std::uint32_t>(s.stay_ms);
                 // follow_given lets the tool tell --for 0 apart from no --for at all.
                 s.matter.follow_given = true;
             }
             return vexa_host::matter_tool_run(link, s.matter);
         }},
        {"ble",
         "ble --services FILE [--name NAME]",
         {{"ble --services FILE [--name NAME]",
           "the BLE peripheral: define the five services with the values in FILE\n"
           "(a line per value: SERVICE INDEX VALUE, SERVICE a number 0-4 or\n"
           "device-info, battery, nordic-uart, hm10-uart, device-events, VALUE hex\n"
           "digits or \"text\"), set the name, enable advertising, then print the\n"
           "peer's writes (each confirmed, so the peer gets its write response) and\n"
           "connection changes as they come, and run each line of standard input:\n"
           "update SERVICE INDEX VALUE, status, name TEXT, forget; until the\n"
           "input or the link ends"}},
         Words::UpToOption,
         tool_words<&Settings::ble, vexa_host::ble_tool_parse>,
         nullptr,
         tool_run<&Settings::ble, vexa_host::ble_tool_run>},
        {"light",
         "light PRESET",
         {{"light PRESET [--color R,G,B] [--brightness B]",
           "run a status-light preset: off, static, fade, rainbow or blink (the\n"
           "colour defaults to white, 255,255,255; rainbow ignores it); brightness\n"
           "0.0 to 1.0 is set first when given"}},
         Words::UpToOption,
         tool_words<&Settings::light, vexa_host::light_tool_parse>,
         nullptr,
         [](Link& link, Settings& s) {
             // Default 5000; an explicit --timeout, 0 included, passes through unchanged.
             return vexa_host::light_tool_run(link, s.light, s.timeout_given ? s.timeout_ms : 5000);
         }},
        {"raw",
         "raw CHANNEL",
         {{"raw CHANNEL [--hex HEX | --file FILE]",
           "send one frame on CHANNEL (empty, the bytes of HEX such as \"01 a0 ff\",\n"
           "or those of FILE; at most 1019) and print each frame the device sends\n"
           "on CHANNEL as hex, until the first one (or --for MS after it)"}},
         Words::UpToOption,
         tool_words<&Settings::raw, vexa_host::raw_tool_parse>,
         nullptr,
         [](Link& link, Settings& s) {
             take_timeout(s, s.raw.timeout_ms);
             // Any --for of 0 or more is applied, so --for 0 sets a follow time of zero after the
             // first answer.
             if (s.stay_ms >= 0) s.raw.follow_ms = static_cast<std::uint32_t>(s.stay_ms);
             return vexa_host::raw_tool_run(link, s.raw);
         }},
    };
    return table;
}

// A linear search; the names in the table are distinct, so at most one entry matches.
const Mode* find_mode(std::string_view name) {
    for (const Mode& mode : modes()) {
        if (mode.name == name) return &mode;
    }
    return nullptr;
}

// "usage: intercom-host [a | b | ...]": the modes' forms, wrapped to 100 columns with each line of the
// list after the first indented to the bracket.
std::string usage_line() {
    // width counts only the current line, from line_start, so each wrapped line is checked on its
    // own.
    constexpr size_t kWidth = 100;
    const std::string start = "usage: intercom-host [";
    std::string text = start;
    size_t line_start = 0;
    bool first = true;
    for (const Mode& mode : modes()) {
        // Modes without a synopsis are skipped; they are still listed in the help entries.
        if (mode.synopsis.empty()) continue;
        if (!first) {
            // The line as it would be with " | " and the entry, and the " |" that would close it.
            const size_t width = text.size() - line_start + 3 + mode.synopsis.size() + 2;
            if (width > kWidth) {
                text += " |\n";
                line_start = text.size();
                // 21 spaces, one fewer than the opening text, put the next entry in the bracket's
                // column.
                text.append(start.size() - 1, ' ');
            } else {
                text += " | ";
            }
        }
        text += mode.synopsis;
        first = false;
    }
    // The closing bracket is added after the last entry; its width was already counted in the " |"
    // term.
    return text + "]\n";
}

constexpr char kHelpEnd[] =
    "CHANNEL is a number from 0 to 10 or a name: Input, Wifi, WifiData, StatusLights, Cli, Ble,\n"
    "CryptoBackup, TlsCrypto, Matter, SlInfo, Debug.\n"
    "exec prints the output as it arrives; SIGINT (Ctrl+C) sends Ctrl+C to the command and waits for\n"
    "the prompt, a second one leaves at once.\n"
    "Exit status: 0 done, 1 usage, 2 no connection, 3 handshake failed, 4 link ended with an error,\n"
    "5 no answer in time, 6 the device's shell could not find or start a command, 7 the session\n"
    "ended before the command did, 8 wifi, tls, backup, ble: the device answered with an error or\n"
    "ended a stream early, matter: commissioning failed or no pairing codes (named on stderr),\n"
    "9 bridge: the TAP could not be opened, 10 exec: a command reported failure (a \"RET: \" line\n"
    "other than 0; every line still runs, the first failure's status is kept), 130 exec interrupted.\n";

void usage(FILE* out) {
    // The second line's seven spaces line up under the text after "usage: ".
    std::string text = usage_line() + "       (--unix PATH | --tcp PORT) [options]\n";
    for (const Mode& mode : modes()) {
        for (const HelpEntry& entry : mode.help) text += vexa_options::help_entry(entry);
    }
    // option_rows needs Settings to bind its actions to; this instance is only read for the help
    // text.
    Settings unused;
    text += vexa_options::help(option_rows(unused)) + kHelpEnd;
    std::fputs(text.c_str(), out);
}

// Takes the mode named by the first argument and its words; returns where the tool's options start, or
// 0 after a mistake (error set).
int take_mode(int argc, char** argv, std::span<const Option> rows, Settings& s, const Mode*& mode,
              std::string& error) {
    mode = nullptr;
    // With no arguments, or with an option first, there is no mode. Options then start at argv[1]
    // and main runs the plain open, send and stay mode.
    if (argc < 2 || std::strncmp(argv[1], "--", 2) == 0) return 1;
    mode = find_mode(argv[1]);
    if (mode == nullptr) {
        std::vector<std::string_view> names;
        for (const Mode& known : modes()) names.push_back(known.name);
        error = "unknown mode " + std::string(argv[1]) + " (" + vexa_options::one_of(names) + ")";
        return 0;
    }
    int next = 2;
    std::vector<std::string> words;
    // An option of the table is not the mode's word: "exec --unix PATH" lacks its COMMAND.
    if (mode->words == Words::One && next < argc && vexa_options::find(rows, argv[next]) == nullptr) {
        words.push_back(argv[next++]);
    } else if (mode->words == Words::UpToOption) {
        for (; next < argc; ++next) {
            const Option* row = vexa_options::find(rows, argv[next]);
            // Stops at the first common option and keeps the rest, unknown tokens included, as the
            // mode's words. In "wifi connect Home --passphrase-file F --unix P", the words end
            // before --unix. --open, --send and --pause are not common, so they become the mode's
            // words here.
            if (row != nullptr && (row->flags & kCommon) != 0) break;
            words.push_back(argv[next]);
        }
    }
    // With no take, error stays as main passed it in, which is empty.
    if (mode->take != nullptr) error = mode->take(words, s);
    // A successful result is at least 2, so 0 can only mean a mistake.
    return error.empty() ? next : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --version is honoured only as the single argument; anywhere else the option parser handles
    // it through its empty row.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(vexa_sim::version_text("intercom-host").c_str(), stdout);
        return ExitOk;
    }
    Settings s;
    // The rows write into s, so s must stay alive until parsing ends.
    const std::vector<Option> rows = option_rows(s);
    const Mode* mode = nullptr;
    std::string error;
    const int first_option = take_mode(argc, argv, rows, s, mode, error);
    if (first_option == 0) return usage_error(error);
    // The common options after the mode's words, and every argument when there is no mode, go
    // through the shared option table.
    error = vexa_options::parse(rows, std::span(argv + first_option, argv + argc));
    if (!error.empty()) return usage_error(error);
    if (s.help) {
        usage(stdout);
        return ExitOk;
    }
    // The two sides are equal exactly when both or neither were given: both gives false == false,
    // and neither gives true == true.
    if (s.unix_path.empty() == (s.tcp_port < 0)) {
        return usage_error("give exactly one of --unix and --tcp");
    }
    // Prompting for a passphrase or opening the TAP happens here, before any connection exists.
    if (mode != nullptr && mode->prepare != nullptr) {
        const int status = mode->prepare(s);
        if (status != ExitOk) return status;
    }

    // tcp_port is from 1 to 65535 whenever it is 0 or more, so the cast to 16 bits keeps its
    // value.
    std::unique_ptr<vexa_host::SocketTransport> transport =
        s.tcp_port >= 0
            ? vexa_host::SocketTransport::connect_tcp(static_cast<std::uint16_t>(s.tcp_port), error)
            : vexa_host::SocketTransport::connect_unix(s.unix_path, error);
    if (!transport) {
        std::fprintf(stderr, "intercom-host: %s\n", error.c_str());
        return ExitConnect;
    }

    // link keeps a reference to *transport. transport is declared first, so it is destroyed after
    // link.
    vexa_host::Link link(*transport, s.config);
    vexa_host::cli_tool_warnings_to_stderr(link);
    // The device announces its channels one by one as its services start: said once, when it has
    // announced every channel of --open (or its first, without any).
    link.set_peer_ready_callback([&link, &opens = s.opens, said = false](ChannelId) mutable {
        std::string names;
        for (ChannelId channel : opens) {
            if (!link.peer_ready(channel)) return;
            names += (names.empty() ? ": " : ", ") +
                     std::string(vexa_host::channel_name(static_cast<std::uint8_t>(channel)));
        }
        // exchange returns the old flag and sets it, so later announcements print nothing.
        if (!std::exchange(said, true)) vexa_host::cli_tool_note("device ready%s", names.c_str());
    });
    for (ChannelId channel : s.opens) {
        // Receivers are installed before service ever runs, so no frame on these channels arrives
        // before its callback exists.
        link.open_channel(channel, [channel](std::span<const std::uint8_t> payload) {
            const std::optional<vexa_host::InputEvent> event =
                channel == ChannelId::Input ? vexa_host::decode_input_event(payload) : std::nullopt;
            // Frames on other channels, and Input payloads that decode_input_event rejects, are
            // printed as hex instead.
            if (!event) return vexa_host::raw_tool_print_frame(channel, payload);
            std::printf("Input: %s\n", vexa_host::input_event_text(*event).c_str());
            // Flushing makes each event show up as it arrives even when stdout is a pipe.
            std::fflush(stdout);
        });
    }
    for (const auto& [channel, text] : s.sends) {
        // Queued before the handshake; the link holds these frames until the device announces the
        // channel.
        link.send(channel, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // Both phase limits plus a 100 ms margin: the defaults give 1000 + 1000 + 100 = 2100 ms for
    // run_until.
    const std::uint32_t sync_limit = s.config.first_phase_timeout_ms + s.config.second_phase_timeout_ms + 100;
    // The firmware executable tells a host that connects while it serves another one so, in plain text.
    bool busy = false;
    const auto synced_or_told_busy = [&] {
        // The busy note is printed once; the text is searched in what the link kept as unframed
        // bytes during the handshake.
        if (!busy && link.unframed_text().find("the host link is busy") != std::string::npos) {
            busy = true;
            vexa_host::cli_tool_note(
                "the link is busy serving another host; waiting for it up to %u ms "
                "(--sync-timeout MS waits longer)",
                static_cast<unsigned>(s.config.first_phase_timeout_ms));
        }
        // Only Ok ends the wait early with success. A terminal status makes run_until return false
        // on its own.
        return link.status() == vexa_host::LinkStatus::Ok;
    };
    // False after either a terminal status or the limit running out; busy then decides which
    // message is printed.
    if (!link.run_until(synced_or_told_busy, sync_limit)) {
        if (busy) {
            std::fprintf(stderr,
                         "intercom-host: handshake failed (%s): the link stayed busy with another host; "
                         "--sync-timeout MS waits that long for it to leave.\n",
                         vexa_host::link_status_name(link.status()));
        } else {
            std::fprintf(stderr,
                         "intercom-host: handshake failed (%s). The device gives its host about one second "
                         "after power-on and syncs with one host per boot: restart the firmware, or start "
                         "it with --wait-for-host so that it waits for this tool.\n",
                         vexa_host::link_status_name(link.status()));
        }
        return ExitSync;
    }
    std::fprintf(stderr, "intercom-host: link up\n");
    // The mode runs over the live link, and its result is returned as the exit status.
    if (mode != nullptr) return mode->run(link, s);

    const std::uint32_t stay =
        s.stay_ms >= 0 ? static_cast<std::uint32_t>(s.stay_ms) : std::numeric_limits<std::uint32_t>::max();
    // done never holds, so this returns only on a terminal status or once stay has passed.
    link.run_until([] { return false; }, stay);
    // Only a terminal status gives ExitLink; running out the --for time counts as success.
    if (link.is_terminal()) {
        std::fprintf(stderr, "intercom-host: link ended: %s\n", vexa_host::link_status_name(link.status()));
        return ExitLink;
    }
    return ExitOk;
}
