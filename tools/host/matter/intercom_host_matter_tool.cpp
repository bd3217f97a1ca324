#include "intercom_host_matter_tool.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>

#include "intercom_host_cli_tool.h"

namespace vexa_host {

namespace {

constexpr const char* kCommands =
    "init --cd FILE --hw N, connect SSID, commission, on, off, startup MODE, reset, watch or input";
constexpr const char* kModes = "off, on, toggle or null";

std::optional<MatterStartupMode> parse_mode(const std::string& word) {
    if (word == "off") return MatterStartupMode::Off;
    if (word == "on") return MatterStartupMode::On;
    if (word == "toggle") return MatterStartupMode::Toggle;
    if (word == "null") return MatterStartupMode::Null;
    return std::nullopt;
}

bool parse_init(const std::vector<std::string>& words, std::size_t& i, MatterToolOptions& options,
                std::string& error) {
    std::string cd_path;
    bool hw_given = false;
    while (i + 1 < words.size() && (words[i + 1] == "--cd" || words[i + 1] == "--hw")) {
        const std::string& option = words[++i];
        if (i + 1 >= words.size()) {
            error = option + " needs a value";
            return false;
        }
        const std::string& value = words[++i];
        if (option == "--cd") {
            cd_path = value;
            continue;
        }
        if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(value) > 255) {
            error = "--hw takes a hardware version from 0 to 255, not '" + value + "'";
            return false;
        }
        options.hardware_version = static_cast<std::uint8_t>(std::stoul(value));
        hw_given = true;
    }
    if (cd_path.empty() || !hw_given) {
        error = "matter init needs --cd FILE and --hw N";
        return false;
    }
    if (!cli_tool_read_file(cd_path, kMatterCdMax, options.cd, error)) {
        if (options.cd.size() > kMatterCdMax) error += ": a Certification Declaration has at most 512 bytes";
        return false;
    }
    return true;
}

// connect SSID [--passphrase-file FILE] [--security MODE]: the passphrase is read now, from its file
// alone, since standard input may carry the commands.
bool parse_connect(const std::vector<std::string>& words, std::size_t& i, MatterToolStep& step,
                   std::string& error) {
    std::vector<std::string> connect{"connect"};
    if (i + 1 < words.size()) connect.push_back(words[++i]);
    while (i + 1 < words.size() && (words[i + 1] == "--passphrase-file" || words[i + 1] == "--security")) {
        connect.push_back(words[++i]);
        if (i + 1 < words.size()) connect.push_back(words[++i]);
    }
    if (!wifi_tool_parse(connect, step.wifi, error)) return false;
    if (step.wifi.security != "open" && step.wifi.passphrase_file.empty()) {
        error = "matter connect to a secured network needs --passphrase-file FILE";
        return false;
    }
    return wifi_tool_read_passphrase(step.wifi, step.passphrase, error);
}

class Session {
public:
    Session(Link& link, const MatterToolOptions& options)
        : link_(link),
          options_(options),
          channel_(link, [this](const MatterEvent& event) { on_event(event); }) {}

    int run() {
        for (const MatterToolStep& step : options_.steps) {
            if (step.command == "watch") return watch();
            if (step.command == "input") return input();
            const int status = run_step(step);
            if (status != ExitOk) return status;
        }
        if (!wait([&] { return link_.pending_bytes() == 0; }, options_.timeout_ms)) {
            if (!link_.peer_ready(ChannelId::Matter) && !link_.is_terminal()) {
                cli_tool_note("the device has not opened channel Matter within %u ms", options_.timeout_ms);
                return ExitNoAnswer;
            }
            return cli_tool_no_answer(link_, "the end of the send", options_.timeout_ms);
        }
        if (options_.follow_ms > 0) link_.run_until([] { return false; }, options_.follow_ms);
        return finish();
    }

private:
    void on_event(const MatterEvent& event) {
        switch (event.type) {
            case MatterFrameType::BackendReady:
                std::printf("backend ready\n");
                backend_ready_ = true;
                break;
            case MatterFrameType::SwitchState:
                std::printf("switch: %s\n", event.value != 0 ? "on" : "off");
                break;
            case MatterFrameType::FabricCountUpdate:
                std::printf("fabrics: %u\n", unsigned{event.value});
                if (status_ == MatterCommissioningStatus::Complete) fabrics_after_complete_ = true;
                break;
            case MatterFrameType::CommissionStatus:
                status_ = static_cast<MatterCommissioningStatus>(event.value);
                std::printf("commissioning: %s\n", matter_status_name(status_));
                break;
            case MatterFrameType::PairingCodes:
                if (!event.qr_code.empty()) std::printf("QR code: %s\n", event.qr_code.c_str());
                if (!event.manual_code.empty()) std::printf("manual code: %s\n", event.manual_code.c_str());
                codes_ = event;
                break;
            default:
                break;
        }
        std::fflush(stdout);
    }

    bool wait(const std::function<bool()>& done, std::uint32_t timeout_ms) {
        return link_.run_until(done, timeout_ms == 0 ? UINT32_MAX : timeout_ms);
    }

    int run_step(const MatterToolStep& step) {
        if (step.command == "init") {
            const std::optional<MatterFrameBytes> frame = encode_matter_initialization(
                options_.hardware_version, std::to_string(options_.hardware_version), options_.cd);
            if (!frame) return ExitUsage;
            channel_.send(*frame);
            if (!cli_tool_wait(
                    link_, [&] { return backend_ready_; }, options_.timeout_ms,
                    "BackendReady (the Matter service starting)")) {
                if (!link_.is_terminal())
                    cli_tool_note(
                        "the device starts its Matter service on the first Initialization of a boot, "
                        "within 5 s of opening channel Matter");
                return cli_tool_no_answer(link_, "BackendReady", options_.timeout_ms);
            }
        } else if (step.command == "connect") {
            WifiToolOptions wifi = step.wifi;
            wifi.timeout_ms = options_.timeout_ms;
            return wifi_tool_run(link_, wifi, step.passphrase);
        } else if (step.command == "commission") {
            return commission();
        } else if (step.command == "on" || step.command == "off") {
            channel_.send(encode_matter_switch_state(step.command == "on"));
        } else if (step.command == "startup") {
            channel_.send(encode_matter_startup_mode(static_cast<std::uint8_t>(step.mode)));
            cli_tool_note("start-up mode sent (the device does not answer it)");
        } else if (step.command == "reset") {
            channel_.send(encode_matter_frame(static_cast<std::uint16_t>(MatterFrameType::Reset)));
            cli_tool_note("reset sent: the device removes every fabric and the Matter data (no answer)");
        }
        return ExitOk;
    }

    // Until the link ends, or for --for.
    int watch() {
        link_.run_until([] { return false; }, options_.follow_given ? options_.follow_ms : UINT32_MAX);
        return finish();
    }

    // The commands of each line of the input as it comes, the device's frames printed meanwhile, until
    // the input or the link ends; "exec COMMAND" runs a line in the device's shell. A line that does not
    // parse or a command that fails is reported and the next line runs; the last failure is the exit status.
    int input() {
        int result = ExitOk;
        std::string pending;
        bool ended = false;
        for (;;) {
            std::string line;
            const auto line_ready = [&] {
                const std::size_t end = pending.find('\n');
                if (end != std::string::npos) {
                    line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    return true;
                }
                if (!ended) ended = !cli_tool_read_available(options_.input_fd, pending);
                if (ended && !pending.empty()) {
                    line.swap(pending);
                    return true;
                }
                return ended;
            };
            if (!wait(line_ready, UINT32_MAX)) break;
            if (ended && line.empty()) break;
            std::vector<std::string> words;
            std::istringstream split(line);
            for (std::string word; split >> word;) words.push_back(word);
            if (words.empty()) continue;
            if (words[0] == "exec") {
                if (words.size() == 1) {
                    cli_tool_note("exec needs a command line");
                    result = ExitUsage;
                    continue;
                }
                const std::size_t start = line.find_first_not_of(" \t", line.find("exec") + 4);
                const int status = cli_tool_exec(link_, line.substr(start), options_.timeout_ms);
                if (status != ExitOk) result = status;
                continue;
            }
            MatterToolOptions parsed;
            std::string error;
            if (!matter_tool_parse(words, parsed, error)) {
                cli_tool_note("%s", error.c_str());
                result = ExitUsage;
                continue;
            }
            for (const MatterToolStep& step : parsed.steps) {
                if (step.command == "init" || step.command == "watch" || step.command == "input") {
                    cli_tool_note("matter %s cannot come from the input", step.command.c_str());
                    result = ExitUsage;
                    break;
                }
                const int status = run_step(step);
                if (status != ExitOk) {
                    result = status;
                    break;
                }
            }
            if (link_.is_terminal()) break;
        }
        const int status = finish();
        return status != ExitOk ? status : result;
    }

    int commission() {
        codes_.reset();
        status_ = MatterCommissioningStatus::NeverStarted;
        fabrics_after_complete_ = false;
        channel_.send(encode_matter_frame(static_cast<std::uint16_t>(MatterFrameType::Commission)));
        if (!wait([&] { return codes_.has_value(); }, options_.timeout_ms))
            return cli_tool_no_answer(link_, "pairing codes", options_.timeout_ms);
        if (codes_->qr_code.empty() && codes_->manual_code.empty()) {
            cli_tool_note("the device could not generate the pairing codes");
            return ExitDeviceError;
        }
        if (codes_->qr_code.empty()) cli_tool_note("the device could not generate the QR code");
        if (codes_->manual_code.empty()) cli_tool_note("the device could not generate the manual code");
        const auto ended = [&] {
            return status_ == MatterCommissioningStatus::Complete ||
                   status_ == MatterCommissioningStatus::Failed;
        };
        if (!wait(ended, options_.commission_ms)) {
            if (link_.is_terminal()) return cli_tool_no_answer(link_, "the end of commissioning", 0);
            cli_tool_note("commissioning did not end within %u s: the device's window has closed",
                          options_.commission_ms / 1000);
            return ExitNoAnswer;
        }
        if (status_ == MatterCommissioningStatus::Failed) {
            cli_tool_note("commissioning failed: the fail-safe expired");
            return ExitDeviceError;
        }
        // It may have come in the same read as Complete.
        link_.run_until([&] { return fabrics_after_complete_; }, options_.fabric_count_ms);
        return ExitOk;
    }

    int finish() {
        if (channel_.dropped() > 0)
            cli_tool_note("%llu frames on channel Matter were not the device's",
                          static_cast<unsigned long long>(channel_.dropped()));
        if (link_.is_terminal()) {
            cli_tool_note("link ended: %s", link_status_name(link_.status()));
            return ExitLink;
        }
        return ExitOk;
    }

    Link& link_;
    const MatterToolOptions& options_;
    MatterChannel channel_;
    bool backend_ready_ = false;
    bool fabrics_after_complete_ = false;
    MatterCommissioningStatus status_ = MatterCommissioningStatus::NeverStarted;
    std::optional<MatterEvent> codes_;
};

}  // namespace

bool matter_tool_parse(const std::vector<std::string>& words, MatterToolOptions& options,
                       std::string& error) {
    if (words.empty()) {
        error = std::string("matter needs a command: ") + kCommands;
        return false;
    }
    bool init_given = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        MatterToolStep step;
        step.command = word;
        if (!options.steps.empty() && options.steps.back().command == "watch") {
            error = "matter watch runs until the link ends: it comes last";
            return false;
        }
        if (!options.steps.empty() && options.steps.back().command == "input") {
            error = "matter input runs until the input ends: it comes last";
            return false;
        }
        if (word == "init") {
            if (init_given) {
                error = "matter init comes once: the device takes one Initialization per boot";
                return false;
            }
            if (!parse_init(words, i, options, error)) return false;
            init_given = true;
        } else if (word == "connect") {
            if (!parse_connect(words, i, step, error)) return false;
        } else if (word == "startup") {
            if (i + 1 >= words.size()) {
                error = std::string("matter startup needs a MODE: ") + kModes;
                return false;
            }
            const std::optional<MatterStartupMode> mode = parse_mode(words[++i]);
            if (!mode) {
                error = "unknown startup mode '" + words[i] + "' (" + kModes + ")";
                return false;
            }
            step.mode = *mode;
        } else if (word == "--cd" || word == "--hw") {
            error = word + " belongs to matter init";
            return false;
        } else if (word != "commission" && word != "on" && word != "off" && word != "reset" &&
                   word != "watch" && word != "input") {
            error = "unknown matter command " + word + " (" + kCommands + ")";
            return false;
        }
        options.steps.push_back(step);
    }
    return true;
}

int matter_tool_run(Link& link, const MatterToolOptions& options) {
    Session session(link, options);
    return session.run();
}

}  // namespace vexa_host
