#pragma once

// The BLE peripheral as the host sees it on channel Ble: frames of a 12-byte header (source, type,
// command, service index, result, data size; little-endian) and their data, system commands and the
// status report, and the characteristic data pack {count, then {index, size, value} per entry} carried
// by service Init and Update frames.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "intercom_host_link.h"

namespace vexa_host {

enum class BleSource : std::uint8_t { Unknown = 0, System = 1, Service = 2 };
enum class BleFrameType : std::uint8_t { Unknown = 0, Request = 1, Response = 2 };

enum class BleSystemCommand : std::uint8_t {
    Init = 1,
    Enable = 2,
    Disable = 3,
    GetStatus = 4,
    SetStatus = 5,
    ForgetPairing = 6,
    SetDeviceName = 7,
};

enum class BleServiceCommand : std::uint8_t { Init = 1, Run = 2, Update = 3 };

enum class BleStatus : std::uint8_t {
    Reset = 0,
    Initialization = 1,
    Ready = 2,
    Advertising = 3,
    Connectable = 4,
    Connected = 5,
    Error = 6,
};

// The device's services by their index on the link.
enum class BleServiceId : std::uint8_t {
    DeviceInfo = 0,
    Battery = 1,
    NordicUart = 2,
    Hm10Uart = 3,
    DeviceEvents = 4
};

constexpr std::size_t kBleHeaderSize = 12;
constexpr std::size_t kBleFrameLimit = 500;  // a whole frame is shorter
constexpr std::size_t kBleDataMax = kBleFrameLimit - 1 - kBleHeaderSize;
constexpr std::size_t kBleAddressTextSize = 18;

struct BleFrame {
    BleSource source = BleSource::System;
    BleFrameType type = BleFrameType::Request;
    std::uint8_t command = 0;
    std::uint16_t service_index = 0;
    bool result = true;
    std::vector<std::uint8_t> data;
};

const char* ble_status_name(BleStatus status);

// Header and data, paddings zero; data_size from the data.
std::vector<std::uint8_t> encode_ble_frame(const BleFrame& frame);
BleFrame ble_system_request(BleSystemCommand command, std::vector<std::uint8_t> data = {});
BleFrame ble_service_request(BleServiceId service, BleServiceCommand command, std::vector<std::uint8_t> data);
// nullopt unless the payload holds a whole header whose data size matches the rest.
std::optional<BleFrame> decode_ble_frame(std::span<const std::uint8_t> payload);

// The 19-byte status of GetStatus replies and SetStatus requests.
struct BleState {
    BleStatus status = BleStatus::Reset;
    std::array<std::uint8_t, kBleAddressTextSize> address{};  // text and NUL, or all zero
    std::string address_text() const;
};
std::optional<BleState> decode_ble_state(std::span<const std::uint8_t> data);

struct BleCharValue {
    std::uint8_t index = 0;
    std::vector<std::uint8_t> value;
    bool operator==(const BleCharValue&) const = default;
};
std::vector<std::uint8_t> encode_ble_pack(const std::vector<BleCharValue>& values);
// nullopt when an entry runs past the data or bytes follow the last entry.
std::optional<std::vector<BleCharValue>> decode_ble_pack(std::span<const std::uint8_t> data);

// Opens channel Ble on the link; decoded frames go to the callback, the rest to the drop count.
class BleChannel {
public:
    BleChannel(Link& link, std::function<void(const BleFrame&)> on_frame);
    bool send(const BleFrame& frame);
    std::uint64_t dropped() const { return dropped_; }

private:
    Link& link_;
    std::function<void(const BleFrame&)> on_frame_;
    std::uint64_t dropped_ = 0;
};

}  // namespace vexa_host
