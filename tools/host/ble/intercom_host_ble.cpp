#include "intercom_host_ble.h"

namespace vexa_host {

namespace {

constexpr const char* kStatusNames[] = {"Reset",       "Initialization", "Ready", "Advertising",
                                        "Connectable", "Connected",      "Error"};

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get_le(std::span<const std::uint8_t> in, std::size_t at, std::size_t bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t{in[at + i]} << (8 * i);
    return value;
}

}  // namespace

const char* ble_status_name(BleStatus status) {
    const auto value = static_cast<std::uint8_t>(status);
    return value < std::size(kStatusNames) ? kStatusNames[value] : "?";
}

std::vector<std::uint8_t> encode_ble_frame(const BleFrame& frame) {
    std::vector<std::uint8_t> out;
    out.reserve(kBleHeaderSize + frame.data.size());
    out.push_back(static_cast<std::uint8_t>(frame.source));
    out.push_back(static_cast<std::uint8_t>(frame.type));
    out.push_back(frame.command);
    out.push_back(0);
    put_le(out, frame.service_index, 2);
    out.push_back(frame.result ? 1 : 0);
    out.push_back(0);
    put_le(out, frame.data.size(), 4);
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    return out;
}

BleFrame ble_system_request(BleSystemCommand command, std::vector<std::uint8_t> data) {
    BleFrame frame;
    frame.command = static_cast<std::uint8_t>(command);
    frame.data = std::move(data);
    return frame;
}

BleFrame ble_service_request(BleServiceId service, BleServiceCommand command,
                             std::vector<std::uint8_t> data) {
    BleFrame frame;
    frame.source = BleSource::Service;
    frame.command = static_cast<std::uint8_t>(command);
    frame.service_index = static_cast<std::uint8_t>(service);
    frame.data = std::move(data);
    return frame;
}

std::optional<BleFrame> decode_ble_frame(std::span<const std::uint8_t> payload) {
    if (payload.size() < kBleHeaderSize) return std::nullopt;
    if (get_le(payload, 8, 4) != payload.size() - kBleHeaderSize) return std::nullopt;
    BleFrame frame;
    frame.source = static_cast<BleSource>(payload[0]);
    frame.type = static_cast<BleFrameType>(payload[1]);
    frame.command = payload[2];
    frame.service_index = static_cast<std::uint16_t>(get_le(payload, 4, 2));
    frame.result = payload[6] != 0;
    frame.data.assign(payload.begin() + kBleHeaderSize, payload.end());
    return frame;
}

std::string BleState::address_text() const {
    std::size_t length = 0;
    while (length < address.size() && address[length] != 0) ++length;
    return std::string(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(length));
}

std::optional<BleState> decode_ble_state(std::span<const std::uint8_t> data) {
    if (data.size() != 1 + kBleAddressTextSize) return std::nullopt;
    BleState state;
    state.status = static_cast<BleStatus>(data[0]);
    std::copy(data.begin() + 1, data.end(), state.address.begin());
    return state;
}

std::vector<std::uint8_t> encode_ble_pack(const std::vector<BleCharValue>& values) {
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>(values.size()));
    for (const BleCharValue& entry : values) {
        out.push_back(entry.index);
        out.push_back(static_cast<std::uint8_t>(entry.value.size()));
        out.insert(out.end(), entry.value.begin(), entry.value.end());
    }
    return out;
}

std::optional<std::vector<BleCharValue>> decode_ble_pack(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::nullopt;
    std::vector<BleCharValue> values;
    std::size_t at = 1;
    for (std::uint8_t i = 0; i < data[0]; ++i) {
        if (data.size() - at < 2) return std::nullopt;
        const std::size_t length = data[at + 1];
        if (data.size() - at - 2 < length) return std::nullopt;
        BleCharValue entry;
        entry.index = data[at];
        entry.value.assign(data.begin() + static_cast<std::ptrdiff_t>(at + 2),
                           data.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        values.push_back(std::move(entry));
        at += 2 + length;
    }
    if (at != data.size()) return std::nullopt;
    return values;
}

BleChannel::BleChannel(Link& link, std::function<void(const BleFrame&)> on_frame)
    : link_(link), on_frame_(std::move(on_frame)) {
    link_.open_channel(ChannelId::Ble, [this](std::span<const std::uint8_t> payload) {
        if (auto frame = decode_ble_frame(payload)) {
            if (on_frame_) on_frame_(*frame);
        } else {
            ++dropped_;
        }
    });
}

bool BleChannel::send(const BleFrame& frame) {
    const std::vector<std::uint8_t> bytes = encode_ble_frame(frame);
    return link_.send(ChannelId::Ble, bytes) == bytes.size();
}

}  // namespace vexa_host
