#pragma once

// Answers of the General Diagnostics cluster, from the platform. Every answer the platform does not
// give is UNSUPPORTED_CHIP_FEATURE.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/Span.h"

namespace chip {
namespace DeviceLayer {

enum class BootReasonEnum : uint8_t {
    kUnspecified = 0,
    kPowerOnReboot = 1,
    kBrownOutReset = 2,
    kSoftwareWatchdogReset = 3,
    kHardwareWatchdogReset = 4,
    kSoftwareUpdateCompleted = 5,
    kSoftwareReset = 6,
};

enum class InterfaceTypeEnum : uint8_t {
    kUnspecified = 0,
    kWiFi = 1,
    kEthernet = 2,
    kCellular = 3,
    kThread = 4,
};

// A list of fault codes, at most N.
template <size_t N>
class GeneralFaults {
public:
    CHIP_ERROR add(uint8_t fault) {
        if (mCount == N) return CHIP_ERROR_NO_MEMORY;
        mFaults[mCount++] = fault;
        return CHIP_NO_ERROR;
    }
    size_t size() const { return mCount; }
    uint8_t operator[](size_t index) const { return mFaults[index]; }

private:
    uint8_t mFaults[N] = {};
    size_t mCount = 0;
};

inline constexpr size_t kMaxHardwareFaults = 11;
inline constexpr size_t kMaxRadioFaults = 7;
inline constexpr size_t kMaxNetworkFaults = 4;
inline constexpr size_t kMaxIPv4Addresses = 4;
inline constexpr size_t kMaxIPv6Addresses = 8;

// One network interface of the cluster's list, with the buffers its spans point into.
struct NetworkInterface {
    CharSpan name;
    bool isOperational = false;
    bool offPremiseServicesReachableIPv4IsNull = true;
    bool offPremiseServicesReachableIPv6IsNull = true;
    ByteSpan hardwareAddress;
    Span<const ByteSpan> IPv4Addresses;
    Span<const ByteSpan> IPv6Addresses;
    InterfaceTypeEnum type = InterfaceTypeEnum::kUnspecified;

    char Name[13] = {};
    uint8_t MacAddress[8] = {};
    uint8_t Ipv4AddressesBuffer[kMaxIPv4Addresses][4] = {};
    uint8_t Ipv6AddressesBuffer[kMaxIPv6Addresses][16] = {};
    ByteSpan Ipv4AddressSpans[kMaxIPv4Addresses];
    ByteSpan Ipv6AddressSpans[kMaxIPv6Addresses];
    NetworkInterface* Next = nullptr;
};

struct ThreadMetrics {
    uint64_t id = 0;
    const char* name = nullptr;
    ThreadMetrics* Next = nullptr;
};

class DiagnosticDataProvider {
public:
    virtual ~DiagnosticDataProvider() = default;

    virtual CHIP_ERROR GetRebootCount(uint16_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetUpTime(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetBootReason(BootReasonEnum&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetActiveHardwareFaults(GeneralFaults<kMaxHardwareFaults>&) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetActiveRadioFaults(GeneralFaults<kMaxRadioFaults>&) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual CHIP_ERROR GetActiveNetworkFaults(GeneralFaults<kMaxNetworkFaults>&) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    // The list's elements are the caller's to hand back through ReleaseNetworkInterfaces.
    virtual CHIP_ERROR GetNetworkInterfaces(NetworkInterface**) {
        return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
    }
    virtual void ReleaseNetworkInterfaces(NetworkInterface*) {}
    virtual bool SupportsWatermarks() { return false; }
    virtual CHIP_ERROR GetCurrentHeapFree(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetCurrentHeapUsed(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetCurrentHeapHighWatermark(uint64_t&) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR ResetWatermarks() { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual CHIP_ERROR GetThreadMetrics(ThreadMetrics**) { return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE; }
    virtual void ReleaseThreadMetrics(ThreadMetrics*) {}
};

DiagnosticDataProvider& GetDiagnosticDataProvider();
void SetDiagnosticDataProvider(DiagnosticDataProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
