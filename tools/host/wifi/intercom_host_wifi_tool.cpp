#include "intercom_host_wifi_tool.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "intercom_host_cli_tool.h"
#include "intercom_host_wifi.h"

namespace vexa_host {

namespace {

std::string format_mac(const std::array<std::uint8_t, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

void print_report(const WifiLinkReport& report, WifiStatus status) {
    if (report.state != WifiBackendState::Connected) {
        std::printf("link: %s\n", wifi_state_name(report.state));
    } else if (status != WifiStatus::Ok) {
        std::printf("link: Connected (no details: %s)\n", wifi_status_name(status));
    } else {
        std::printf("link: Connected to %s on channel %u, RSSI %d dBm\n", format_mac(report.bssid).c_str(),
                    unsigned{report.channel}, static_cast<int>(report.rssi));
    }
    std::fflush(stdout);
}

void print_scan(const std::vector<WifiScanEntry>& entries) {
    std::printf("%-34s  %-15s  %s\n", "SSID", "SECURITY", "RSSI");
    for (const WifiScanEntry& entry : entries) {
        std::printf("%-34s  %-15s  %d dBm\n", entry.ssid.c_str(), wifi_security_name(entry.security),
                    -static_cast<int>(entry.rssi));
    }
    std::printf("%zu network%s\n", entries.size(), entries.size() == 1 ? "" : "s");
}

// Reads one line from the terminal with echo off.
bool read_from_terminal(std::string& passphrase, std::string& error) {
    const int fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = "connect needs --passphrase-file FILE or a terminal to ask for the passphrase";
        return false;
    }
    termios saved{};
    const bool is_tty = tcgetattr(fd, &saved) == 0;
    if (is_tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const char prompt[] = "Passphrase: ";
    (void)!write(fd, prompt, sizeof prompt - 1);
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n' && c != '\r') passphrase.push_back(c);
    if (is_tty) tcsetattr(fd, TCSAFLUSH, &saved);
    (void)!write(fd, "\n", 1);
    close(fd);
    return true;
}

}  // namespace

bool wifi_tool_parse(const std::vector<std::string>& words, WifiToolOptions& options, std::string& error) {
    if (words.empty()) {
        error = "wifi needs a command: init, scan, connect SSID, disconnect or status";
        return false;
    }
    options.command = words[0];
    std::size_t i = 1;
    if (options.command == "connect") {
        if (words.size() < 2 || words[1].empty() || words[1].rfind("--", 0) == 0) {
            error = "wifi connect needs an SSID";
            return false;
        }
        options.ssid = words[1];
        if (options.ssid.size() > kWifiSsidSize) {
            error = "an SSID has at most 34 bytes";
            return false;
        }
        i = 2;
        for (; i < words.size(); ++i) {
            const std::string& option = words[i];
            if (option != "--passphrase-file" && option != "--security") {
                error = "unknown option of wifi connect " + option;
                return false;
            }
            if (i + 1 >= words.size()) {
                error = option + " needs a value";
                return false;
            }
            (option == "--security" ? options.security : options.passphrase_file) = words[++i];
        }
        if (!wifi_security_parse(options.security)) {
            error = "unknown security " + options.security +
                    " (open, wpa, wpa2, wep, wpa-wpa2, wpa3, wpa3-transition, unsupported)";
            return false;
        }
    } else if (options.command != "init" && options.command != "scan" && options.command != "disconnect" &&
               options.command != "status") {
        error = "unknown wifi command " + options.command + " (init, scan, connect, disconnect or status)";
        return false;
    }
    if (i < words.size()) {
        error = "wifi " + options.command + " takes no " + words[i];
        return false;
    }
    return true;
}

bool wifi_tool_read_passphrase(const WifiToolOptions& options, std::string& passphrase, std::string& error) {
    passphrase.clear();
    if (options.command != "connect" || *wifi_security_parse(options.security) == WifiSecurityMode::Open)
        return true;
    if (options.passphrase_file.empty()) {
        if (!read_from_terminal(passphrase, error)) return false;
    } else {
        std::ifstream file(options.passphrase_file);
        if (!file) {
            error = "cannot read the passphrase file " + options.passphrase_file;
            return false;
        }
        std::getline(file, passphrase);
        if (!passphrase.empty() && passphrase.back() == '\r') passphrase.pop_back();
    }
    if (passphrase.empty() || passphrase.size() > kWifiPassphraseSize) {
        passphrase.clear();
        error = "a passphrase has 1 to 64 bytes";
        return false;
    }
    return true;
}

int wifi_tool_run(Link& link, const WifiToolOptions& options, std::string passphrase,
                  const std::function<int()>& then) {
    std::optional<WifiResponse> answer;
    std::optional<WifiRequestType> expected;
    bool report_wanted = options.command == "status";
    bool reported = false;
    // A report that came right behind the answer, in the same read: printed after the answer.
    std::optional<WifiResponse> report_after_answer;
    WifiControlChannel channel(link, [&](const WifiResponse& response) {
        if (response.type == WifiRequestType::BackendInfo) {
            // Reports that come before the answer describe the link before the command.
            if (report_wanted) {
                print_report(response.report, response.status);
                reported = true;
            } else if (answer && !report_after_answer) {
                report_after_answer = response;
            }
            return;
        }
        if (expected && response.type == *expected) answer = response;
    });

    const std::string waiting_for =
        options.command == "connect" ? "the join to " + options.ssid + " (Ctrl+C leaves)"
        : options.command == "status"
            ? "a link report (the device sends one when the link changes, and every 15 s while connected)"
            : "the answer to wifi " + options.command;
    const auto wait = [&](const std::function<bool()>& done) {
        return cli_tool_wait(link, done, options.timeout_ms, waiting_for.c_str());
    };
    const auto no_answer = [&](const char* what) {
        if (link.is_terminal()) {
            cli_tool_note("link ended before %s: %s", what, link_status_name(link.status()));
            return static_cast<int>(ExitLink);
        }
        cli_tool_note("no %s within %u ms", what, options.timeout_ms);
        return static_cast<int>(ExitNoAnswer);
    };

    if (options.command == "status") {
        if (!wait([&] { return reported; })) return no_answer("link report");
    } else {
        std::optional<WifiRequestBytes> request;
        if (options.command == "init") {
            expected = WifiRequestType::Init;
            request = encode_wifi_request(*expected);
        } else if (options.command == "scan") {
            expected = WifiRequestType::Scan;
            request = encode_wifi_request(*expected);
        } else if (options.command == "disconnect") {
            expected = WifiRequestType::Disconnect;
            request = encode_wifi_request(*expected);
        } else {
            expected = WifiRequestType::Connect;
            request = encode_wifi_connect(options.ssid, passphrase, *wifi_security_parse(options.security));
        }
        // Nothing of the passphrase outlives the frame handed to the link.
        std::fill(passphrase.begin(), passphrase.end(), '\0');
        if (!request) return ExitUsage;
        channel.send(*request);
        request->fill(0);
        if (!wait([&] { return answer.has_value(); })) return no_answer("answer");
        if (answer->status != WifiStatus::Ok) {
            cli_tool_note("wifi %s failed: %s", options.command.c_str(), wifi_status_name(answer->status));
            return ExitWifiError;
        }
        if (answer->type == WifiRequestType::Init) {
            std::printf("MAC %s\n", format_mac(answer->hw_address).c_str());
        } else if (answer->type == WifiRequestType::Scan) {
            print_scan(answer->scan);
        } else {
            std::printf("%s\n", options.command == "connect" ? "connected" : "disconnected");
        }
        std::fflush(stdout);
        report_wanted = true;
        if (report_after_answer) {
            print_report(report_after_answer->report, report_after_answer->status);
            reported = true;
        }
        // A change of the association is followed by a link report.
        if (options.command == "connect" || options.command == "disconnect")
            link.run_until([&] { return reported; }, 5000);
    }
    if (then) return then();
    if (options.follow_ms > 0) link.run_until([] { return false; }, options.follow_ms);
    if (link.is_terminal()) {
        cli_tool_note("link ended: %s", link_status_name(link.status()));
        return ExitLink;
    }
    return ExitOk;
}

}  // namespace vexa_host
