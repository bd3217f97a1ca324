// The `firmware` executable: the firmware image on the simulated board. The vendor reset path runs
// the firmware's own main in the reset context; the process then runs until the core halts (status 3,
// once the crash report has reached the log port), deadlocks in virtual time (status 4) or is stopped.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FreeRTOS.h"
#include "task.h"
#include "vexa_board.h"
#include "vexa_chip_costs.h"
#include "vexa_matter_provision.h"
#include "vexa_nwp.h"
#include "vexa_nwp_air.h"
#include "vexa_nwp_crypto.h"
#include "vexa_nwp_rf.h"
#include "vexa_options.h"
#include "vexa_panel.h"
#include "vexa_phone.h"
#include "vexa_sdk_startup.h"
#include "vexa_sim_core.h"
#include "vexa_version_text.h"

// The firmware's main, under the name it is built with for the simulated board.
int vexa_firmware_main(void);

namespace {

enum ExitStatus { ExitOk = 0, ExitUsage = 1, ExitSetUp = 2 };

struct Options {
    std::string log_file;   // empty: the terminal
    std::string link_unix;  // empty: <state>/usart0.sock
    long link_tcp = -1;
    std::string state = "state";
    VexaSimTimeMode time = VexaSimTimeReal;
    vexa_chip::Timing timing = vexa_chip::Timing::Chip;
    bool wait_for_host = false;
    std::string panel;  // empty: no panel console
    std::string phone;  // empty: no phone on the air
    std::string air;    // empty: the default air
    std::string air_tap;
    std::string air_pcap;  // empty: no capture
    std::string ble_pcap;  // empty: no capture
    bool no_state = false;
    long long power_cut_after = -1;  // -1: no cut
    std::string matter_provision;    // empty: boot the firmware
    std::optional<uint64_t> seed;    // empty: the device's own
    bool jitter = false;
    uint64_t jitter_seed = 0;
    long long test_spin_after_ms = -1;  // -1: no spin
};

// Takes of a whole number by the C library's reading (leading blanks, a sign), all of the value: a signed
// one from min to max, and one from 0 to 2^64 - 1 in base (no minus sign); else "MISTAKE, not VALUE".
vexa_options::Take whole(const char* mistake, long long min, long long max,
                         std::function<void(long long)> keep) {
    return [=](const std::string& value) {
        char* end = nullptr;
        errno = 0;
        const long long number = std::strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno != 0 || number < min || number > max)
            return std::string(mistake) + ", not " + value;
        keep(number);
        return std::string();
    };
}

vexa_options::Take whole_unsigned(const char* mistake, int base, std::function<void(uint64_t)> keep) {
    return [=](const std::string& value) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long number = std::strtoull(value.c_str(), &end, base);
        if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0)
            return std::string(mistake) + ", not " + value;
        keep(number);
        return std::string();
    };
}

std::vector<vexa_options::Option> option_rows(Options& options) {
    using vexa_options::keep;
    using vexa_options::Option;
    using vexa_options::set;
    return {
        Option{"--log-file", "PATH",
               "write the log port (ULP UART, 230,400 baud) to PATH instead of the terminal;\n"
               "the previous run's log is kept as PATH.1",
               keep(options.log_file)},
        Option{"--link-unix", "PATH",
               "serve the host link (USART0) on a Unix socket at PATH\n"
               "(default: usart0.sock in the state folder)",
               keep(options.link_unix)},
        Option{"--link-tcp", "PORT", "serve the host link on 127.0.0.1:PORT instead (not with --link-unix)",
               whole("--link-tcp needs a port from 1 to 65535", 1, 65535,
                     [&options](long long port) { options.link_tcp = static_cast<long>(port); })},
        Option{"--state", "DIR",
               "the folder that holds the board's flash images (default: ./state); one\n"
               "firmware at a time may use it",
               keep(options.state)},
        Option{"--no-state", "",
               "keep the flash in memory for the life of the process (a private folder in\n"
               "/dev/shm, removed when the process ends): one process is one device, kept\n"
               "across the power-ons afresh of --wait-for-host, and a new one every run;\n"
               "nothing is written to the state folder but the host link's socket",
               set(options.no_state)},
        Option{"--seed", "N",
               "the device's seed: its random numbers (keys, addresses, identifiers)\n"
               "follow from N and its boot count, and a new device's MAC from N; in\n"
               "virtual time a run with no host on the link repeats exactly (a host's\n"
               "timing enters a run it takes part in); a new state folder keeps N, an\n"
               "existing one its own seed and MAC (default: each new device draws one\n"
               "from the host's random source)",
               whole_unsigned("--seed needs a number from 0 to 2^64 - 1", 0,
                              [&options](uint64_t seed) { options.seed = seed; })},
        Option{"--power-cut-after", "BYTES",
               "cut the power once BYTES more bytes of the nvm3 area are programmed",
               whole("--power-cut-after needs a number of bytes", 0, LLONG_MAX,
                     [&options](long long bytes) { options.power_cut_after = bytes; })},
        Option{"--time", "real|virtual",
               "the simulated clock follows the host's (real, the default) or jumps over\n"
               "idle time (virtual: the device's timeouts then pass at once for a host\n"
               "on the socket)",
               [&options](const std::string& value) {
                   if (value != "real" && value != "virtual")
                       return "--time is real or virtual, not " + value;
                   options.time = value == "real" ? VexaSimTimeReal : VexaSimTimeVirtual;
                   return std::string();
               }},
        Option{"--timing", "chip|fast",
               "what the chip's work costs in simulated time: chip (the default) charges\n"
               "the chip's figures for crypto, flash, the Wi-Fi air and the network\n"
               "processor's boot; fast makes crypto, flash programs and the air free and\n"
               "scans, joins, boots and erases short, which hides locks held for long,\n"
               "slow answers and frames refused when sent faster than the air takes them",
               [&options](const std::string& value) {
                   if (value != "chip" && value != "fast") return "--timing is chip or fast, not " + value;
                   options.timing = value == "chip" ? vexa_chip::Timing::Chip : vexa_chip::Timing::Fast;
                   return std::string();
               }},
        Option{"--wait-for-host", "",
               "hold the board's power-on until a host connects to the host link, as a\n"
               "host holds the co-processor in reset until it is ready (the device gives\n"
               "the link's handshake about a second from its start); once that host has\n"
               "gone, each new host powers the board on afresh (a reboot that keeps the\n"
               "state folder, as a host resets the co-processor when it restarts), so\n"
               "intercom-host can run again and again without restarting the firmware",
               set(options.wait_for_host)},
        Option{"--panel", "PATH",
               "serve the front panel console on a Unix socket at PATH: press and\n"
               "release buttons, move the switch, turn the knob, watch the status light\n"
               "(connect with panel-console PATH)",
               keep(options.panel)},
        Option{"--ble-central", "PATH",
               "serve a phone on the air on a Unix socket at PATH: a BLE central driven by\n"
               "lines (scan, connect ADDRESS [interval MS], mtu N, services, read HANDLE,\n"
               "write HANDLE HEX, write-nr HANDLE HEX, subscribe HANDLE notify|indicate|\n"
               "off, pair, bond, disconnect, help), its events printed as they come\n"
               "(connect with tools/ble_phone.py PATH)",
               keep(options.phone)},
        Option{"--air", "FILE",
               "the Wi-Fi access points around the board, one a line as key=value fields\n"
               "(ssid= bssid=aa:bb:cc:dd:ee:ff channel= security=open|wpa2|... passphrase=\n"
               "rssi= behaviour=accept|reject|silent); default: \"SimNet-Open\" (open) and\n"
               "\"SimNet\" (WPA2, passphrase \"simulated-air\")",
               keep(options.air)},
        Option{"--air-tap", "NAME",
               "join the associated access point's network to the Linux TAP device NAME:\n"
               "frames the device sends appear on it, frames written to it reach the device",
               keep(options.air_tap)},
        Option{"--air-pcap", "FILE",
               "write every frame on the Wi-Fi air, both ways, with its simulated time to\n"
               "the pcap file FILE (Ethernet link type; replaced at each boot)",
               keep(options.air_pcap)},
        Option{"--ble-pcap", "FILE",
               "write the BLE air's link-layer PDUs (advertising, scan, connection, ATT and\n"
               "SMP) with their simulated time to the pcap file FILE (Bluetooth LE link\n"
               "layer link type; replaced at each boot)",
               keep(options.ble_pcap)},
        Option{"--matter-provision", "DIR",
               "write the Matter attestation set and setup data in DIR (as the build\n"
               "generates it: DAC and its key, PAI, SPAKE2+ salt and verifier, setup.txt)\n"
               "into the state folder's key store, then exit without booting; a key store\n"
               "that holds Matter items already is refused",
               keep(options.matter_provision)},
        Option{"--jitter", "SEED",
               "vary what varies on a chip by a seed (a number; in virtual time a run\n"
               "with no host on the link repeats with its seed, while a host's timing\n"
               "enters a run it takes part in): the network processor's answer and event\n"
               "times, when the UARTs' interrupts come (up to a character time) and which\n"
               "ready task of the highest priority runs at each switch point;\n"
               "VEXA_SIM_JITTER=SEED in the environment does the same (the log's first\n"
               "line names it)",
               whole_unsigned("--jitter needs a seed (a number)", 10,
                              [&options](uint64_t seed) {
                                  options.jitter_seed = seed;
                                  options.jitter = true;
                              })},
        // Both are answered before the parse, wherever they stand.
        Option{"--version", "", "print the version record of this build and exit", {}},
        Option{"--help", "", "this text", {}},
    };
}

// Options for the project's own tests, left out of the help.
std::vector<vexa_options::Option> test_option_rows(Options& options) {
    using vexa_options::Option;
    return {
        Option{"--test-spin-after", "MS",
               "for tests: from MS ms of device time on, the first task other than the idle task\n"
               "that holds the core spins there without reaching a switch point",
               whole("--test-spin-after needs a number of milliseconds", 0, LLONG_MAX / 1000,
                     [&options](long long ms) { options.test_spin_after_ms = ms; })},
    };
}

constexpr char kHelpStart[] =
    "usage: firmware [options]\n"
    "Boots the firmware on the simulated board.\n";
constexpr char kHelpEnd[] =
    "The host tool connects to the host link: intercom-host --unix PATH or --tcp PORT.\n"
    "Exit status: 1 usage, 2 the board could not be set up (a bad or busy state folder), 3 the\n"
    "firmware halted (crash report on the log port), 4 deadlock in virtual time, 5 the power cut.\n";

void usage() {
    Options unused;
    std::fputs((kHelpStart + vexa_options::help(option_rows(unused)) + kHelpEnd).c_str(), stdout);
}

bool parse(int argc, char** argv, Options& options, std::string& error) {
    std::vector<vexa_options::Option> rows = option_rows(options);
    for (vexa_options::Option& row : test_option_rows(options)) rows.push_back(std::move(row));
    error = vexa_options::parse(rows, std::span(argv + 1, argv + argc));
    if (!error.empty()) return false;
    if (!options.matter_provision.empty() && options.no_state) {
        error = "--matter-provision writes into the state folder; it cannot be used with --no-state";
        return false;
    }
    if (!options.link_unix.empty() && options.link_tcp > 0) {
        error = "--link-unix and --link-tcp both name the host link; give one of them";
        return false;
    }
    return true;
}

// Keeps the previous run's log (it may hold a crash report) as PATH.1, then opens PATH afresh.
int open_log_file(const std::string& path, std::string& error) {
    if (::rename(path.c_str(), (path + ".1").c_str()) != 0 && errno != ENOENT) {
        error = "cannot keep the previous log as " + path + ".1: " + std::strerror(errno);
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) error = "cannot write the log to " + path + ": " + std::strerror(errno);
    return fd;
}

// The simulator's own first line of a log: when and how the board was started.
void write_log_header(int fd, int argc, char** argv) {
    std::string text = "firmware";
    for (int i = 1; i < argc; ++i) text += std::string(" ") + argv[i];
    uint64_t seed = 0;
    if (vexa_sim_jitter_seed(&seed)) text += "; jitter seed " + std::to_string(seed);
    const std::string line = vexa_board::sim_log_line(text);
    // A log that cannot be written shows nothing either way; the board runs on.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}

// Set by the image before this one, which handed on its listening socket for the next host.
constexpr char kInheritedLinkVariable[] = "VEXA_FIRMWARE_LINK_FD";
char** g_argv = nullptr;

// A new host after the last one left: the board powers on afresh. The process image starts again with
// the same options, so every model starts from reset and the flash is read back from the state folder;
// the listening socket stays open across it, so the waiting host's connection is served by the new boot.
void power_on_afresh(int listen_fd) {
    std::fprintf(stderr, "firmware: a new host; powering on afresh\n");
    std::fflush(stderr);
    vexa_board::hand_on_for_power_on();
    ::fcntl(listen_fd, F_SETFD, 0);
    ::setenv(kInheritedLinkVariable, std::to_string(listen_fd).c_str(), 1);
    ::execv("/proc/self/exe", g_argv);
    std::fprintf(stderr, "firmware: cannot power on afresh (%s); this boot serves the new host\n",
                 std::strerror(errno));
    ::unsetenv(kInheritedLinkVariable);
    ::fcntl(listen_fd, F_SETFD, FD_CLOEXEC);
}

// --test-spin-after: an event on the simulated clock, so it runs on whichever thread holds the core;
// until that is a task other than the idle task it looks again a little later. Then it spins as a
// receive callback stuck in a loop would: no kernel or peripheral call.
constexpr uint64_t kSpinLookAgainCycles = 100 * VEXA_SIM_CYCLES_PER_US;

void spin_in_the_running_task(void*) {
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED ||
        xTaskGetCurrentTaskHandle() == xTaskGetIdleTaskHandle()) {
        vexa_sim_event_at(vexa_sim_now_cycles() + kSpinLookAgainCycles, spin_in_the_running_task, nullptr);
        return;
    }
    for (volatile bool spinning = true; spinning;) {
    }
}

// The vendor reset handler's last steps: the system set-up, then main.
void reset_handler(void*) {
    SystemInit();
    vexa_firmware_main();
}

// What the set-up steps hand on to each other, from the command line to power-on.
struct Board {
    Board(int count, char** values) : argc(count), argv(values) {}

    Options options;
    const int argc;
    char** const argv;
    std::string device_folder;  // the state folder, or --no-state's folder in memory
    vexa_board::DeviceBoot device{};
    int log_fd = STDOUT_FILENO;
    std::string link;  // where the host link is served, as the banner names it
};

// One step of the board's set-up, in the order of kSetUp: false with the reason in error when the board
// cannot be set up.
using SetUpStep = bool (*)(Board& board, std::string& error);

// Without state the device's folder is in memory, made before any thread, for the life of the process.
bool choose_device_folder(Board& board, std::string& error) {
    board.device_folder = board.options.state;
    return !board.options.no_state || vexa_board::state_in_memory(board.device_folder, error);
}

bool set_timing_and_jitter(Board& board, std::string&) {
    vexa_chip::set_timing(board.options.timing);
    if (board.options.jitter) vexa_sim_jitter_start(board.options.jitter_seed);
    return true;
}

// Without state the state folder is made only for the host link's socket, when that lives there.
bool open_state(Board& board, std::string& error) {
    const Options& options = board.options;
    const bool socket_in_state = options.link_unix.empty() && options.link_tcp < 0;
    if (options.no_state && socket_in_state && !vexa_board::state_open(options.state, error)) return false;
    return vexa_board::state_open(board.device_folder, error) && vexa_board::state_map_images(error);
}

// Keys wrapped on one run must unwrap on the next: the device secret lives with the flash, beside the
// seed its random numbers come from, and so does the MAC its neighbours know it by. The radio's
// calibration is the NWP's own flash: it stays with the board.
bool power_on_device(Board& board, std::string& error) {
    const std::string& folder = board.device_folder;
    if (!vexa_board::device_power_on(folder, board.options.seed, board.device, error) ||
        !vexa_nwp::load_device_secret(folder + "/nwp_secret.bin", board.device.new_secret, error) ||
        !vexa_nwp::load_device_mac(folder + "/nwp_mac.bin", board.device.new_mac, error)) {
        return false;
    }
    vexa_nwp::set_seed(board.device.nwp_seed);
    return vexa_nwp::load_calibration(folder + "/nwp_calib.img", error);
}

// --matter-provision writes into the key store and ends the process there, without booting.
bool provision_matter(Board& board, std::string& error) {
    const Options& options = board.options;
    if (options.matter_provision.empty()) return true;
    if (!vexa_matter_provision::provision_state(options.matter_provision, error)) return false;
    std::fprintf(stderr, "firmware: Matter items from %s written into the key store in %s\n",
                 options.matter_provision.c_str(), options.state.c_str());
    // The core is left running its idle task: leave without unwinding it.
    std::fflush(stderr);
    std::_Exit(ExitOk);
}

bool set_up_air(Board& board, std::string& error) {
    const Options& options = board.options;
    std::vector<vexa_nwp::AccessPoint> air = vexa_nwp::default_air();
    if (!options.air.empty() && !vexa_nwp::load_air(options.air, air, error)) return false;
    for (const vexa_nwp::AccessPoint& ap : air) vexa_nwp::put_ap(ap);
    if (!options.air_tap.empty()) {
        if (!vexa_nwp::tap_bridge_open(options.air_tap, error)) return false;
        std::fprintf(stderr, "firmware: the air's network on the TAP %s\n", options.air_tap.c_str());
    }
    return (options.air_pcap.empty() || vexa_nwp::air_pcap_open(options.air_pcap, error)) &&
           (options.ble_pcap.empty() || vexa_nwp::ble_pcap_open(options.ble_pcap, error));
}

bool arm_power_cut(Board& board, std::string&) {
    if (board.options.power_cut_after >= 0) {
        vexa_board::power_cut_after(static_cast<uint64_t>(board.options.power_cut_after));
    }
    return true;
}

bool open_log(Board& board, std::string& error) {
    if (!board.options.log_file.empty()) {
        board.log_fd = open_log_file(board.options.log_file, error);
        if (board.log_fd < 0) return false;
    }
    write_log_header(board.log_fd, board.argc, board.argv);
    return true;
}

// An image powered on afresh serves the listening socket the image before it handed on.
bool listen_on_link(Board& board, std::string& error) {
    Options& options = board.options;
    if (options.link_unix.empty() && options.link_tcp <= 0)
        options.link_unix = options.state + "/usart0.sock";
    board.link = options.link_tcp > 0
                     ? "127.0.0.1:" + std::to_string(options.link_tcp) + " (intercom-host --tcp " +
                           std::to_string(options.link_tcp) + ")"
                     : options.link_unix + " (intercom-host --unix " + options.link_unix + ")";
    if (const char* inherited = std::getenv(kInheritedLinkVariable); inherited != nullptr) {
        const int fd = std::atoi(inherited);
        ::unsetenv(kInheritedLinkVariable);
        return vexa_board::link_listen_inherited(fd, error);
    }
    if (options.link_tcp > 0)
        return vexa_board::link_listen_tcp(static_cast<uint16_t>(options.link_tcp), error);
    return vexa_board::link_listen_unix(options.link_unix, error);
}

bool print_banner(Board& board, std::string&) {
    const Options& options = board.options;
    std::fprintf(stderr, "firmware: log port on %s; host link on %s; state in %s%s; %s time, %s timing\n",
                 options.log_file.empty() ? "the terminal" : options.log_file.c_str(), board.link.c_str(),
                 options.state.c_str(),
                 options.no_state ? " (flash in memory for the life of the process)" : "",
                 options.time == VexaSimTimeReal ? "real" : "virtual",
                 options.timing == vexa_chip::Timing::Chip ? "chip" : "fast");
    std::fprintf(stderr, "firmware: device seed %llu, boot %llu\n",
                 static_cast<unsigned long long>(board.device.device_seed),
                 static_cast<unsigned long long>(board.device.boot));
    return true;
}

// A console on a Unix socket at path, when its option names one, and the program that connects to it.
bool serve_console(const std::string& path, bool (*serve)(const std::string& path, std::string& error),
                   const char* what, const char* client, std::string& error) {
    if (path.empty()) return true;
    if (!serve(path, error)) return false;
    std::fprintf(stderr, "firmware: %s on %s (%s %s)\n", what, path.c_str(), client, path.c_str());
    return true;
}

// Before the wait for the host, so that a button can be held through power-on.
bool serve_consoles(Board& board, std::string& error) {
    return serve_console(board.options.panel, vexa_board::panel_serve_unix, "front panel console",
                         "panel-console", error) &&
           serve_console(board.options.phone, vexa_phone::serve_unix, "a phone on the air",
                         "tools/ble_phone.py", error);
}

bool wait_for_host(Board& board, std::string& error) {
    if (!board.options.wait_for_host) return true;
    std::fprintf(stderr, "firmware: waiting for the host before power-on\n");
    if (!vexa_board::link_wait_for_host(error)) return false;
    g_argv = board.argv;
    vexa_board::link_on_next_host(power_on_afresh);
    return true;
}

// The clock starts at power-on, so a board held for its host boots at time 0 all the same.
bool power_on(Board& board, std::string& error) {
    vexa_sim_power_on(board.options.time, 0);
    vexa_board::connect();
    vexa_board::log_port_to_fd(board.log_fd);
    return vexa_board::link_serve(error);
}

constexpr SetUpStep kSetUp[] = {
    choose_device_folder, set_timing_and_jitter, open_state, power_on_device, provision_matter,
    set_up_air,           arm_power_cut,         open_log,   listen_on_link,  print_banner,
    serve_consoles,       wait_for_host,         power_on,
};

}  // namespace

int main(int argc, char** argv) {
    const std::span<char* const> args(argv + 1, argv + argc);
    if (vexa_options::given(args, "--help")) {
        usage();
        return ExitOk;
    }
    if (vexa_options::given(args, "--version")) {
        std::fputs(vexa_sim::version_text("firmware").c_str(), stdout);
        return ExitOk;
    }
    Board board(argc, argv);
    std::string error;
    if (!parse(argc, argv, board.options, error)) return vexa_options::usage_mistake("firmware", error);
    for (const SetUpStep step : kSetUp) {
        if (!step(board, error)) {
            std::fprintf(stderr, "firmware: %s\n", error.c_str());
            return ExitSetUp;
        }
    }
    if (board.options.test_spin_after_ms >= 0) {
        const uint64_t ms = static_cast<uint64_t>(board.options.test_spin_after_ms);
        vexa_sim_event_at(ms * 1000 * VEXA_SIM_CYCLES_PER_US, spin_in_the_running_task, nullptr);
    }
    vexa_sim_reset(reset_handler, nullptr);
    vexa_sim_run_forever();
}
