#include "intercom_host_ble_tool.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "intercom_host_cli_tool.h"

namespace vexa_host {

namespace {

constexpr std::array<const char*, 5> kServiceNames = {"device-info", "battery", "nordic-uart", "hm10-uart",
                                                      "device-events"};

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The value as hex, and as text too when every byte is printable.
std::string shown(const std::vector<std::uint8_t>& bytes) {
    bool printable = !bytes.empty();
    for (std::uint8_t byte : bytes) printable &= byte >= 0x20 && byte < 0x7F && byte != '"';
    return printable ? hex(bytes) + " \"" + std::string(bytes.begin(), bytes.end()) + "\"" : hex(bytes);
}

void print_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A line split into words, a quoted value kept as one word with its quotes.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
        std::size_t end = line[at] == '"' ? line.find('"', at + 1) : line.find_first_of(" \t", at);
        if (line[at] == '"' && end != std::string::npos) ++end;
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

class BleSession {
public:
    BleSession(Link& link, const BleToolOptions& options)
        : link_(link), options_(options), channel_(link, [this](const BleFrame& frame) { take(frame); }) {}

    int run() {
        const std::optional<BleFrame> init = ask(ble_system_request(BleSystemCommand::Init), "BLE Init");
        if (!init) return no_answer("the answer to BLE Init");
        if (!init->result) return refused("BLE Init", *init);
        for (std::uint8_t i = 0; i < 5; ++i) {
            const std::optional<BleFrame> reply =
                ask(ble_service_request(static_cast<BleServiceId>(i), BleServiceCommand::Init,
                                        encode_ble_pack(options_.services[i])),
                    kServiceNames[i]);
            if (!reply) return no_answer("the answer to a service Init");
            if (!reply->result) return refused(kServiceNames[i], *reply);
        }
        if (!options_.name.empty() && !set_name(options_.name)) return no_answer("the answer to the name");
        const std::optional<BleFrame> enabled = ask(ble_system_request(BleSystemCommand::Enable), "Enable");
        if (!enabled) return no_answer("the answer to Enable");
        if (!enabled->result || enabled->data.size() != 1) return refused("Enable", *enabled);
        print_line(std::string("advertising: status ") +
                   ble_status_name(static_cast<BleStatus>(enabled->data[0])));
        return input();
    }

private:
    // A frame the device sent, while a request may be waiting for its answer.
    void take(const BleFrame& frame) {
        if (frame.type == BleFrameType::Response && awaited_ && frame.source == awaited_->source &&
            frame.command == awaited_->command && frame.service_index == awaited_->service_index) {
            answer_ = frame;
            awaited_.reset();
            return;
        }
        if (frame.source == BleSource::System && frame.type == BleFrameType::Request &&
            frame.command == static_cast<std::uint8_t>(BleSystemCommand::SetStatus)) {
            if (const auto state = decode_ble_state(frame.data)) print_status(*state);
            return;
        }
        if (frame.source == BleSource::Service && frame.service_index < 5 &&
            frame.command == static_cast<std::uint8_t>(BleServiceCommand::Update)) {
            if (frame.type == BleFrameType::Request) {
                peer_write(frame);
            } else {
                const std::string text(frame.data.begin(), frame.data.end());
                print_line(std::string("updated ") + kServiceNames[frame.service_index] +
                           (frame.result ? " ok" : " failed: " + text));
            }
            return;
        }
        if (frame.type == BleFrameType::Response &&
            frame.command == static_cast<std::uint8_t>(BleSystemCommand::GetStatus)) {
            if (const auto state = decode_ble_state(frame.data)) print_status(*state);
        }
    }

    // The peer's write: told, then confirmed, so that the peer gets its write response.
    void peer_write(const BleFrame& frame) {
        const auto pack = decode_ble_pack(frame.data);
        if (!pack || pack->empty()) return;
        for (const BleCharValue& value : *pack)
            print_line(std::string("write ") + kServiceNames[frame.service_index] + " " +
                       std::to_string(value.index) + " " + shown(value.value));
        BleFrame confirmation = frame;
        confirmation.type = BleFrameType::Response;
        confirmation.result = true;
        confirmation.data = encode_ble_pack({pack->front()});
        channel_.send(confirmation);
    }

    void print_status(const BleState& state) {
        const std::string address = state.address_text();
        print_line(std::string("status ") + ble_status_name(state.status) +
                   (address.empty() ? "" : " " + address));
    }

    std::optional<BleFrame> ask(const BleFrame& request, const char*) {
        answer_.reset();
        awaited_ = request;
        if (!channel_.send(request)) return std::nullopt;
        link_.run_until([&] { return answer_.has_value() || link_.is_terminal(); }, options_.timeout_ms);
        awaited_.reset();
        return answer_;
    }

    bool set_name(const std::string& name) {
        std::vector<std::uint8_t> data(name.begin(), name.end());
        data.push_back(0);
        return ask(ble_system_request(BleSystemCommand::SetDeviceName, data), "name").has_value();
    }

    int no_answer(const char* what) { return cli_tool_no_answer(link_, what, options_.timeout_ms); }

    int refused(const char* what, const BleFrame& reply) {
        const std::string text(reply.data.begin(), reply.data.end());
        cli_tool_note("the device refused %s%s%s", what, text.empty() ? "" : ": ", text.c_str());
        return ExitDeviceError;
    }

    // One line of input: false when it does not parse (told on stderr).
    void execute(const std::vector<std::string>& words) {
        const std::string& command = words[0];
        if (command == "update" && words.size() == 4) {
            const auto service = ble_tool_service(words[1]);
            const auto value = ble_tool_value(words[3]);
            const bool index_ok =
                words[2].size() <= 3 && words[2].find_first_not_of("0123456789") == std::string::npos;
            if (!service || !value || !index_ok || std::stoul(words[2]) > 255) {
                cli_tool_note(
                    "update SERVICE INDEX VALUE: a service, an index from 0 to 255, hex or \"text\"");
                return;
            }
            const std::uint8_t index = static_cast<std::uint8_t>(std::stoul(words[2]));
            channel_.send(ble_service_request(static_cast<BleServiceId>(*service), BleServiceCommand::Update,
                                              encode_ble_pack({{index, *value}})));
        } else if (command == "status" && words.size() == 1) {
            channel_.send(ble_system_request(BleSystemCommand::GetStatus));
        } else if (command == "name" && words.size() >= 2) {
            const auto value = ble_tool_value(words[1]);
            std::string name =
                value && words.size() == 2 ? std::string(value->begin(), value->end()) : words[1];
            for (std::size_t i = 2; i < words.size(); ++i) name += " " + words[i];
            std::vector<std::uint8_t> data(name.begin(), name.end());
            data.push_back(0);
            channel_.send(ble_system_request(BleSystemCommand::SetDeviceName, data));
        } else if (command == "forget" && words.size() == 1) {
            channel_.send(ble_system_request(BleSystemCommand::ForgetPairing));
        } else {
            cli_tool_note("unknown command '%s' (update SERVICE INDEX VALUE, status, name TEXT, forget)",
                          command.c_str());
        }
    }

    // The lines of the input as they come, the device's frames told meanwhile.
    int input() {
        std::string pending;
        for (;;) {
            bool ended = false;
            link_.run_until(
                [&] {
                    if (link_.is_terminal() || pending.find('\n') != std::string::npos) return true;
                    ended = !cli_tool_read_available(options_.input_fd, pending);
                    return ended || pending.find('\n') != std::string::npos;
                },
                UINT32_MAX);
            if (link_.is_terminal()) return ExitLink;
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::vector<std::string> words = split(pending.substr(0, end));
                pending.erase(0, end + 1);
                if (!words.empty() && words[0][0] != '#') execute(words);
            }
            if (ended) {
                if (!pending.empty()) execute(split(pending));
                // What the last commands bring back.
                link_.run_until([] { return false; }, 500);
                return ExitOk;
            }
        }
    }

    Link& link_;
    const BleToolOptions& options_;
    BleChannel channel_;
    std::optional<BleFrame> awaited_;  // the request whose Response is awaited
    std::optional<BleFrame> answer_;
};

}  // namespace

std::optional<std::uint8_t> ble_tool_service(const std::string& word) {
    for (std::uint8_t i = 0; i < kServiceNames.size(); ++i) {
        if (word == kServiceNames[i] || word == std::to_string(i)) return i;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ble_tool_value(const std::string& text) {
    if (text.size() >= 3 && text.front() == '"' && text.back() == '"')
        return std::vector<std::uint8_t>(text.begin() + 1, text.end() - 1);
    if (text.empty() || text.size() % 2 != 0 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

bool ble_tool_parse(const std::vector<std::string>& words, BleToolOptions& options, std::string& error) {
    std::string file;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if ((words[i] == "--services" || words[i] == "--name") && i + 1 < words.size()) {
            (words[i] == "--services" ? file : options.name) = words[i + 1];
            ++i;
        } else {
            error = "ble takes --services FILE [--name NAME], not '" + words[i] + "'";
            return false;
        }
    }
    if (file.empty()) {
        error = "ble needs --services FILE";
        return false;
    }
    if (options.name.size() > 48) {
        error = "ble --name takes at most 48 characters";
        return false;
    }
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file;
        return false;
    }
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::vector<std::string> fields = split(line);
        if (fields.empty() || fields[0][0] == '#') continue;
        const auto service = fields.size() == 3 ? ble_tool_service(fields[0]) : std::nullopt;
        const auto value = fields.size() == 3 ? ble_tool_value(fields[2]) : std::nullopt;
        const bool index_ok = fields.size() == 3 && fields[1].size() <= 2 &&
                              fields[1].find_first_not_of("0123456789") == std::string::npos;
        if (!service || !value || !index_ok) {
            error = file + ":" + std::to_string(number) + ": not SERVICE INDEX VALUE (hex or \"text\")";
            return false;
        }
        options.services[*service].push_back({static_cast<std::uint8_t>(std::stoul(fields[1])), *value});
    }
    for (std::uint8_t i = 0; i < kServiceNames.size(); ++i) {
        if (options.services[i].empty()) {
            error = file + " gives no value for service " + kServiceNames[i];
            return false;
        }
    }
    return true;
}

int ble_tool_run(Link& link, const BleToolOptions& options) {
    BleSession session(link, options);
    return session.run();
}

}  // namespace vexa_host
