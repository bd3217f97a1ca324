// The phone: typed lines onto the model's central and its log back as event lines, on a Unix socket.
#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "rsi_bt_common_apis.h"
#include "vexa_board.h"
#include "vexa_phone.h"

namespace vexa_phone {

namespace ble = vexa_nwp::ble;

namespace {

constexpr int kEventPollMs = 10;
constexpr size_t kLineMax = 1024;  // a write of 512 bytes in hex, and room for the command

const char* kHelp =
    "scan | connect ADDRESS [interval MS] | mtu N | services | read HANDLE | write HANDLE HEX |\n"
    "write-nr HANDLE HEX | subscribe HANDLE notify|indicate|off | pair | bond | disconnect | help\n"
    "ok\n";

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::optional<std::vector<uint8_t>> parse_hex(const std::string& text) {
    if (text.empty() || text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0' || pair.find_first_of("+- ") != std::string::npos) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

// A number from min to max, decimal or with 0x.
std::optional<unsigned long> parse_number(const std::string& text, unsigned long min, unsigned long max) {
    if (text.empty() || text.size() > 10 || text[0] == '-' || text[0] == '+') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || value < min || value > max) return std::nullopt;
    return value;
}

std::string address_text(const ble::Address& address) {
    uint8_t text[18];
    rsi_6byte_dev_address_to_ascii(text, address.data());
    return reinterpret_cast<const char*>(text);
}

// A UUID as ATT carries it (little-endian) in the written order.
std::string uuid_text(const std::vector<uint8_t>& type) {
    std::vector<uint8_t> written(type.rbegin(), type.rend());
    std::string text = hex(written);
    if (text.size() == 32) {
        for (size_t at : {8, 13, 18, 23}) text.insert(at, "-");
    }
    return text;
}

std::string event_line(const ble::CentralEvent& event) {
    const std::string handle = std::to_string(event.handle);
    char code[8];
    std::snprintf(code, sizeof code, "0x%02x", event.code);
    switch (event.kind) {
        case ble::Seen::Connected:
            return "connected";
        case ble::Seen::ConnectRefused:
            return "connect-refused";
        case ble::Seen::Disconnected:
            return std::string("disconnected ") + code;
        case ble::Seen::MtuExchanged:
            return "mtu " +
                   std::to_string(event.bytes.size() >= 2 ? event.bytes[0] | event.bytes[1] << 8 : 0);
        case ble::Seen::ReadResponse:
            return "read " + handle + " " + hex(event.bytes);
        case ble::Seen::WriteResponse:
            return "write-response " + handle;
        case ble::Seen::ErrorResponse:
            return "att-error " + handle + " " + code;
        case ble::Seen::Notification:
            return "notification " + handle + " " + hex(event.bytes);
        case ble::Seen::Indication:
            return "indication " + handle + " " + hex(event.bytes);
        case ble::Seen::Confirmed:
            return "confirmed " + handle;
        case ble::Seen::PairingFailed:
            return std::string("pairing-failed ") + code;
        case ble::Seen::Paired:
            return "paired";
        case ble::Seen::Encrypted:
            return "encrypted";
        case ble::Seen::EncryptionRefused:
            return "encryption-refused";
        case ble::Seen::TimedOut:
            return event.code == 2 ? "timed-out smp" : "timed-out att";
    }
    return "unknown";
}

std::string refused(const char* what) {
    return std::string("error: the phone cannot ") + what + " now\n";
}

ble::CentralConfig phone_config() {
    ble::CentralConfig config;
    config.identity = {0x50, 0x48, 0x4F, 0x4E, 0x45, 0xC5};
    config.use_rpa = true;  // the IRK is drawn from the model's stream
    return config;
}

}  // namespace

Phone::Phone() : id_(ble::add_central(phone_config())) {}

std::string Phone::execute(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) return {};
    const std::string& command = words[0];
    const size_t arguments = words.size() - 1;
    const auto usage = [&](const char* form) { return "error: usage: " + command + " " + form + "\n"; };
    if (command == "help") return kHelp;
    if (command == "scan") return arguments == 0 ? scan() : usage("");
    if (command == "connect") {
        if (arguments == 1) return connect(words[1], "");
        if (arguments == 3 && words[2] == "interval") return connect(words[1], words[3]);
        return usage("ADDRESS [interval MS]");
    }
    if (command == "services") return arguments == 0 ? services() : usage("");
    if (command == "pair") return arguments == 0 ? (ble::pair(id_) ? "ok\n" : refused("pair")) : usage("");
    if (command == "bond") {
        if (arguments != 0) return usage("");
        if (!ble::central_state(id_).bond) return "error: no bond kept: pair first\n";
        return ble::encrypt(id_, ble::KeyChoice::Stored) ? "ok\n" : refused("encrypt");
    }
    if (command == "disconnect")
        return arguments == 0 ? (ble::disconnect(id_) ? "ok\n" : refused("disconnect")) : usage("");
    if (command == "mtu") {
        const auto mtu = arguments == 1 ? parse_number(words[1], 23, 517) : std::nullopt;
        if (!mtu) return usage("N (23 to 517)");
        ble::central_config(id_).mtu = static_cast<uint16_t>(*mtu);
        return ble::exchange_mtu(id_) ? "ok\n" : refused("exchange the MTU");
    }
    if (command == "subscribe")
        return arguments == 2 ? subscribe(words[1], words[2]) : usage("HANDLE notify|indicate|off");
    const bool write = command == "write" || command == "write-nr";
    if (command != "read" && !write) return "error: unknown command '" + command + "' (help lists them)\n";
    // 0: no handle given or none that parses.
    const uint16_t at =
        static_cast<uint16_t>(arguments >= 1 ? parse_number(words[1], 1, 0xFFFF).value_or(0) : 0);
    if (command == "read") {
        if (at == 0 || arguments != 1) return usage("HANDLE");
        return ble::read(id_, at) ? "ok\n" : refused("read");
    }
    const auto value = arguments == 2 ? parse_hex(words[2]) : std::nullopt;
    if (at == 0 || !value) return usage("HANDLE HEX");
    if (command == "write-nr") return ble::write_command(id_, at, *value) ? "ok\n" : refused("write that");
    // A value longer than one request carries goes as a long write, as a phone's stack does.
    const bool fits = value->size() + 3 <= ble::central_state(id_).mtu;
    const bool started = fits ? ble::write_request(id_, at, *value) : ble::long_write(id_, at, *value);
    return started ? "ok\n" : refused("write that");
}

std::string Phone::events() {
    const std::vector<ble::CentralEvent> log = ble::central_log(id_);
    std::string lines;
    for (size_t i = told_; i < log.size(); ++i) {
        lines += "event " + event_line(log[i]);
        // The address it came from, which the next connection changes.
        if (log[i].kind == ble::Seen::Connected)
            lines += " from " + address_text(ble::central_state(id_).address);
        lines += "\n";
    }
    told_ = log.size();
    return lines;
}

std::string Phone::scan() {
    const std::optional<ble::Advert> advert = ble::scan(id_);
    if (!advert) return "error: nothing advertises\n";
    return "ok " + address_text(advert->address) + (advert->address_type == 0 ? " public" : " random") +
           " data " + hex(advert->data) + " scan-response " + hex(advert->scan_response) + "\n";
}

std::string Phone::connect(const std::string& address, const std::string& interval) {
    const std::optional<ble::Advert> advert = ble::scan(id_);
    if (!advert) return "error: nothing advertises\n";
    if (strcasecmp(address.c_str(), address_text(advert->address).c_str()) != 0)
        return "error: nothing advertises as " + address + " (scan shows " + address_text(advert->address) +
               ")\n";
    uint16_t units = 24;
    if (!interval.empty()) {
        // The interval is set in steps of 1.25 ms: MS in tenths, rounded to the nearest step.
        const std::optional<unsigned long> ms = parse_number(interval, 7, 4000);
        if (!ms) return "error: the interval is from 7.5 to 4000 ms, not " + interval + "\n";
        units = static_cast<uint16_t>(std::max<unsigned long>(6, (*ms * 8 + 5) / 10));
    }
    if (ble::central_state(id_).connected) return refused("connect (connected already)");
    if (connected_) ble::new_private_address(id_);
    ble::central_config(id_).interval = units;
    if (!ble::connect(id_)) return refused("connect");
    connected_ = true;
    return "ok\n";
}

std::string Phone::services() {
    if (!ble::central_state(id_).connected) return refused("discover (not connected)");
    std::string lines;
    const std::vector<ble::DiscoveredAttribute> found = ble::discover(id_);
    for (const ble::DiscoveredAttribute& attribute : found) {
        lines += "attribute " + std::to_string(attribute.handle) + " " + uuid_text(attribute.type) + " " +
                 hex(attribute.value) + "\n";
    }
    return lines + "ok " + std::to_string(found.size()) + " attributes\n";
}

std::string Phone::subscribe(const std::string& handle_text, const std::string& mode) {
    const std::optional<unsigned long> handle = parse_number(handle_text, 1, 0xFFFE);
    const uint16_t bits = mode == "notify" ? 1 : mode == "indicate" ? 2 : 0;
    if (!handle || (bits == 0 && mode != "off"))
        return "error: usage: subscribe HANDLE notify|indicate|off\n";
    if (!ble::central_state(id_).connected) return refused("subscribe (not connected)");
    const uint16_t cccd = static_cast<uint16_t>(*handle + 1);
    bool descriptor = false;
    for (const ble::DiscoveredAttribute& attribute : ble::discover(id_))
        descriptor |= attribute.handle == cccd && attribute.type == std::vector<uint8_t>{0x02, 0x29};
    if (!descriptor) return "error: value " + handle_text + " has no configuration descriptor after it\n";
    return ble::subscribe(id_, cccd, bits) ? "ok\n" : refused("subscribe");
}

// ---- The socket ----

bool serve_unix(const std::string& path, std::string& error) {
    // The console's thread alone drives the phone, which lives as long as the process once served.
    auto owned = std::make_unique<Phone>();
    Phone* phone = owned.get();
    vexa_board::LineConsole console;
    console.greeting = [phone] {
        // What happened while no client listened is not told again.
        phone->events();
        return std::string("phone: type help for the commands\n");
    };
    // Events first, so that the answer to a command follows what came before it.
    console.execute = [phone](const std::string& line) {
        std::string text = phone->events();
        return text + phone->execute(line);
    };
    console.tick = [phone] { return phone->events(); };
    console.tick_ms = kEventPollMs;
    console.line_max = kLineMax;
    console.too_long = "error: line too long\n";
    if (!vexa_board::line_console_serve_unix(path, std::move(console), error)) return false;
    owned.release();
    return true;
}

}  // namespace vexa_phone
