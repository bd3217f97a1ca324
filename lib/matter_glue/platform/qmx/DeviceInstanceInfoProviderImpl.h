#pragma once

// The Basic Information cluster's device data: from the key store (type MatterDeviceInfo), read anew on
// every call, and the hardware version from the host's Initialization frame.

#include "matter/DeviceInstanceInfoProvider.h"

namespace chip {
namespace DeviceLayer {
namespace QMX {

class DeviceInstanceInfoProviderImpl final : public DeviceInstanceInfoProvider {
public:
    // Strings come terminated: BUFFER_TOO_SMALL unless the record fits with its terminator.
    CHIP_ERROR GetVendorName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetVendorId(uint16_t& vendorId) override;
    CHIP_ERROR GetProductName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductId(uint16_t& productId) override;
    CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductURL(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) override;
    // The outputs change only on success.
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
    // INCORRECT_STATE until the host has set the version.
    CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) override;
    // At most bufSize - 1 characters, terminated; INCORRECT_STATE until the host has set the version.
    CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) override;
    // Empty: the device has no rotating id.
    CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) override;

    // The number and at most 19 characters of the text. From the intercom receive thread while the
    // Matter service waits for the Initialization frame.
    CHIP_ERROR SetHardwareVersion(uint16_t number, const char* text);

private:
    uint16_t m_hw_version = 0;
    char m_hw_version_str[20] = {};
};

// The one provider; the host's Initialization frame sets its hardware version.
DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider();

}  // namespace QMX
}  // namespace DeviceLayer
}  // namespace chip
