#include "intercom_host_tls.h"

#include <algorithm>
#include <cstdio>

#include "intercom_host_cli_tool.h"

namespace vexa_host {

namespace {

void print_hex(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) std::printf("%02x", byte);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

std::vector<std::uint8_t> encode_tls_message(const TlsMessage& message) {
    std::vector<std::uint8_t> out(kTlsHeaderSize + message.data.size());
    put_le32(&out[0], message.type);
    put_le32(&out[4], static_cast<std::uint32_t>(message.data.size()));
    out[8] = message.key_slot;
    std::copy(message.pad.begin(), message.pad.end(), out.begin() + 9);
    std::copy(message.data.begin(), message.data.end(), out.begin() + kTlsHeaderSize);
    return out;
}

std::optional<TlsMessage> decode_tls_message(std::span<const std::uint8_t> payload) {
    if (payload.size() < kTlsHeaderSize) return std::nullopt;
    const std::uint32_t data_size = get_le32(&payload[4]);
    if (data_size != payload.size() - kTlsHeaderSize) return std::nullopt;
    TlsMessage message;
    message.type = get_le32(&payload[0]);
    message.key_slot = payload[8];
    message.pad = {payload[9], payload[10], payload[11]};
    message.data.assign(payload.begin() + kTlsHeaderSize, payload.end());
    return message;
}

TlsChannel::TlsChannel(Link& link) : link_(link) {
    link.open_channel(ChannelId::TlsCrypto, [this](std::span<const std::uint8_t> payload) {
        std::optional<TlsMessage> message = decode_tls_message(payload);
        if (!message) {
            ++dropped_;
            return;
        }
        received_.push_back(std::move(*message));
    });
}

std::size_t TlsChannel::send(const TlsMessage& message) {
    const std::vector<std::uint8_t> payload = encode_tls_message(message);
    return link_.send(ChannelId::TlsCrypto, payload);
}

bool tls_tool_parse(const std::vector<std::string>& words, TlsToolOptions& options, std::string& error) {
    if (words.empty() || (words[0] != "sign" && words[0] != "cert")) {
        error = "tls needs a command: sign --slot N FILE or cert --slot N";
        return false;
    }
    options.command = words[0];
    bool slot_given = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--slot" || word == "--out") {
            if (i + 1 >= words.size()) {
                error = word + " needs a value";
                return false;
            }
            const std::string& value = words[++i];
            if (word == "--out") {
                options.output = value;
            } else if (value == "0" || value == "1") {
                options.slot = static_cast<std::uint8_t>(value[0] - '0');
                slot_given = true;
            } else {
                error = "--slot takes 0 or 1, not '" + value + "'";
                return false;
            }
        } else if (options.command == "sign" && options.input.empty() && word.rfind("--", 0) != 0) {
            options.input = word;
        } else {
            error = "tls " + options.command + " takes no " + word;
            return false;
        }
    }
    if (!slot_given) {
        error = "tls " + options.command + " needs --slot 0 or 1";
        return false;
    }
    if (options.command == "sign" && options.input.empty()) {
        error = "tls sign needs the FILE to sign";
        return false;
    }
    return true;
}

int tls_tool_run(Link& link, const TlsToolOptions& options) {
    TlsMessage request;
    request.key_slot = options.slot;
    std::string error;
    if (options.command == "sign") {
        request.type = static_cast<std::uint32_t>(TlsMessageType::SignRequest);
        if (!cli_tool_read_file(options.input, kTlsDataMax, request.data, error)) {
            cli_tool_note("%s (the device signs at most %zu bytes)", error.c_str(), kTlsDataMax);
            return ExitUsage;
        }
    } else {
        request.type = static_cast<std::uint32_t>(TlsMessageType::CertRequest);
    }
    TlsChannel channel(link);
    channel.send(request);
    if (!link.run_until([&] { return !channel.received().empty(); }, options.timeout_ms))
        return cli_tool_no_answer(link, "answer", options.timeout_ms);

    const TlsMessage& answer = channel.received().front();
    const auto expected =
        options.command == "sign" ? TlsMessageType::SignResponse : TlsMessageType::CertResponse;
    if (answer.type != static_cast<std::uint32_t>(expected)) {
        if (answer.type == static_cast<std::uint32_t>(TlsMessageType::Error)) {
            cli_tool_note("tls %s failed: the device answered with an error (no %s in slot %u?)",
                          options.command.c_str(), options.command == "sign" ? "usable key" : "certificate",
                          unsigned{options.slot});
        } else {
            cli_tool_note("tls %s: unexpected answer of type %u", options.command.c_str(),
                          unsigned{answer.type});
        }
        return ExitDeviceError;
    }
    if (options.output.empty()) {
        print_hex(answer.data);
    } else if (!cli_tool_write_file(options.output, answer.data, error)) {
        cli_tool_note("%s", error.c_str());
        return ExitUsage;
    }
    return ExitOk;
}

}  // namespace vexa_host
