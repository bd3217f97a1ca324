#pragma once

// Definitions of GenericConfigurationManagerImpl; included once by the platform's manager, which then
// instantiates the template for its configuration store.

#include <stdio.h>
#include <string.h>

#include "matter/CHIPCryptoPAL.h"
#include "matter/CodeUtils.h"
#include "matter/GenericConfigurationManagerImpl.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::Init() {
    char uniqueId[kMaxUniqueIdLength + 1];
    if (!GetUniqueId(uniqueId, sizeof(uniqueId)).IsSuccess()) {
        ReturnErrorOnFailure(GenerateUniqueId(uniqueId, sizeof(uniqueId)));
        ReturnErrorOnFailure(StoreUniqueId(uniqueId, strlen(uniqueId)));
    }
    return CHIP_NO_ERROR;
}

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::StoreRebootCount(uint32_t rebootCount) {
    return WriteConfigValue(ConfigClass::kConfigKey_BootCount, rebootCount);
}

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::GetUniqueId(char* buf, size_t bufSize) {
    size_t uniqueIdLen = 0;
    return ReadConfigValueStr(ConfigClass::kConfigKey_UniqueId, buf, bufSize, uniqueIdLen);
}

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::StoreUniqueId(const char* uniqueId, size_t uniqueIdLen) {
    return WriteConfigValueStr(ConfigClass::kConfigKey_UniqueId, uniqueId, uniqueIdLen);
}

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::GenerateUniqueId(char* buf, size_t bufSize) {
    uint8_t random[8];
    VerifyOrReturnError(bufSize > 2 * sizeof(random), CHIP_ERROR_BUFFER_TOO_SMALL);
    ReturnErrorOnFailure(Crypto::DRBG_get_bytes(random, sizeof(random)));
    for (size_t i = 0; i < sizeof(random); ++i) {
        snprintf(buf + 2 * i, 3, "%02X", random[i]);
    }
    return CHIP_NO_ERROR;
}

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::GetFailSafeArmed(bool& val) {
    return ReadConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
}

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::SetFailSafeArmed(bool val) {
    return WriteConfigValue(ConfigClass::kConfigKey_FailSafeArmed, val);
}

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::GetRegulatoryLocation(uint8_t& location) {
    uint32_t value = 0;
    ReturnErrorOnFailure(ReadConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, value));
    VerifyOrReturnError(value <= UINT8_MAX, CHIP_ERROR_INVALID_ARGUMENT);
    location = static_cast<uint8_t>(value);
    return CHIP_NO_ERROR;
}

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::GetCountryCode(char* buf, size_t bufSize,
                                                                        size_t& codeLen) {
    return ReadConfigValueStr(ConfigClass::kConfigKey_CountryCode, buf, bufSize, codeLen);
}

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::StoreRegulatoryLocation(uint8_t location) {
    return WriteConfigValue(ConfigClass::kConfigKey_RegulatoryLocation, static_cast<uint32_t>(location));
}

template <class ConfigClass>
CHIP_ERROR GenericConfigurationManagerImpl<ConfigClass>::StoreCountryCode(const char* code, size_t codeLen) {
    return WriteConfigValueStr(ConfigClass::kConfigKey_CountryCode, code, codeLen);
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
