#pragma once

// Events of the device layer. Internal events (below 0x8000) drive the platform's event loop; public
// ones also reach the application's handlers. An event is copied by value through the event queue.

#include <stdint.h>

#include "matter/LambdaBridge.h"

namespace chip {
namespace DeviceLayer {

namespace DeviceEventType {

enum : uint16_t {
    kRange_Internal = 0x0000,
    kRange_Public = 0x8000,
};

constexpr bool IsPublic(uint16_t type) {
    return type >= kRange_Public;
}

// Internal.
enum InternalEventTypes : uint16_t {
    kNoOp = kRange_Internal + 1,
    kCallWorkFunct = kRange_Internal + 2,
    kChipLambdaEvent = kRange_Internal + 3,
};

// Public.
enum PublicEventTypes : uint16_t {
    kWiFiConnectivityChange = kRange_Public + 0x00,
    kInternetConnectivityChange = kRange_Public + 0x02,
    kInterfaceIpAddressChanged = kRange_Public + 0x0E,
    kCommissioningComplete = kRange_Public + 0x0F,
    kFailSafeTimerExpired = kRange_Public + 0x10,
    kDnssdRestartNeeded = kRange_Public + 0x13,
    kSecureSessionEstablished = kRange_Public + 0x18,
    // The server stops (its shutdown, or a factory reset before the storage goes).
    kServerShuttingDown = kRange_Public + 0x19,
};

}  // namespace DeviceEventType

enum ConnectivityChange : int8_t {
    kConnectivity_NoChange = 0,
    kConnectivity_Established = 1,
    kConnectivity_Lost = -1,
};

enum class InterfaceIpChangeType : uint8_t {
    kIpV4_Assigned = 0,
    kIpV4_Lost = 1,
    kIpV6_Assigned = 2,
    kIpV6_Lost = 3,
};

// Work posted to the loop: the function gets its argument back.
using AsyncWorkFunct = void (*)(intptr_t arg);

struct ChipDeviceEvent {
    uint16_t Type;
    union {
        struct {
            AsyncWorkFunct WorkFunct;
            intptr_t Arg;
        } CallWorkFunct;
        LambdaBridge LambdaEvent;
        struct {
            ConnectivityChange Result;
        } WiFiConnectivityChange;
        struct {
            ConnectivityChange IPv4;
            ConnectivityChange IPv6;
        } InternetConnectivityChange;
        struct {
            InterfaceIpChangeType Type;
        } InterfaceIpAddressChanged;
        struct {
            uint64_t nodeId;
            uint64_t fabricIndex;
        } CommissioningComplete;
        struct {
            uint8_t fabricIndex;
            bool addNocCommandHasBeenInvoked;
            bool updateNocCommandHasBeenInvoked;
        } FailSafeTimerExpired;
        struct {
            // 1 PASE, 2 CASE.
            uint8_t SecureSessionType;
            uint16_t LocalSessionId;
            uint64_t PeerNodeId;
            uint8_t FabricIndex;
        } SecureSessionEstablished;
    };

    bool IsPublic() const { return DeviceEventType::IsPublic(Type); }
};

// An application's handler of public events.
using EventHandlerFunct = void (*)(const ChipDeviceEvent* event, intptr_t arg);

}  // namespace DeviceLayer
}  // namespace chip
