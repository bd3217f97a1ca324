#include "DeviceInstanceInfoProviderImpl.h"

#include <string.h>

#include "CryptoStorage.h"
#include "matter/CodeUtils.h"

namespace chip {
namespace DeviceLayer {
namespace QMX {
namespace {

enum DeviceInfoItem : uint32_t {
    kVendorId = 0,
    kProductId = 1,
    kVendorName = 2,
    kProductName = 3,
    kPartNumber = 4,
    kProductURL = 5,
    kProductLabel = 6,
    kSerialNumber = 7,
    kManufacturingDate = 8,
};

constexpr VexaHalCryptoKeyType kDeviceInfo = VexaHalCryptoKeyTypeMatterDeviceInfo;

CHIP_ERROR LoadString(DeviceInfoItem item, char* buf, size_t bufSize) {
    return LoadCryptoStorageString(kDeviceInfo, item, buf, bufSize);
}

}  // namespace

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorName(char* buf, size_t bufSize) {
    return LoadString(kVendorName, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorId(uint16_t& vendorId) {
    return LoadCryptoStorageValue(kDeviceInfo, kVendorId, vendorId);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductName(char* buf, size_t bufSize) {
    return LoadString(kProductName, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductId(uint16_t& productId) {
    return LoadCryptoStorageValue(kDeviceInfo, kProductId, productId);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetPartNumber(char* buf, size_t bufSize) {
    return LoadString(kPartNumber, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductURL(char* buf, size_t bufSize) {
    return LoadString(kProductURL, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductLabel(char* buf, size_t bufSize) {
    return LoadString(kProductLabel, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetSerialNumber(char* buf, size_t bufSize) {
    return LoadString(kSerialNumber, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetManufacturingDate(uint16_t& year, uint8_t& month,
                                                                uint8_t& day) {
    // {year uint16 little-endian, month, day}
    uint8_t date[4];
    ReturnErrorOnFailure(LoadCryptoStorageExact(kDeviceInfo, kManufacturingDate, date, sizeof(date)));
    year = static_cast<uint16_t>(date[0] | date[1] << 8);
    month = date[2];
    day = date[3];
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersion(uint16_t& hardwareVersion) {
    VerifyOrReturnError(m_hw_version_str[0] != '\0', CHIP_ERROR_INCORRECT_STATE);
    hardwareVersion = m_hw_version;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersionString(char* buf, size_t bufSize) {
    VerifyOrReturnError(m_hw_version_str[0] != '\0', CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(buf != nullptr && bufSize > 0, CHIP_ERROR_BUFFER_TOO_SMALL);
    strncpy(buf, m_hw_version_str, bufSize - 1);
    // strncpy leaves a text of bufSize - 1 characters or more unterminated.
    buf[bufSize - 1] = '\0';
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) {
    uniqueIdSpan.reduce_size(0);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::SetHardwareVersion(uint16_t number, const char* text) {
    m_hw_version = number;
    strncpy(m_hw_version_str, text, sizeof(m_hw_version_str) - 1);
    return CHIP_NO_ERROR;
}

DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider() {
    static DeviceInstanceInfoProviderImpl sInstance;
    return &sInstance;
}

}  // namespace QMX
}  // namespace DeviceLayer
}  // namespace chip
