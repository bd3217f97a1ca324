#include "ConfigurationManagerImpl.h"

#include <stdio.h>

#include "KeyValueStoreManagerImpl.h"
#include "PlatformManagerImpl.h"
#include "matter/GenericConfigurationManagerImpl.ipp"

namespace chip {
namespace DeviceLayer {

using Internal::SilabsConfig;

template class Internal::GenericConfigurationManagerImpl<SilabsConfig>;

ConfigurationManagerImpl& ConfigurationManagerImpl::GetDefaultInstance() {
    static ConfigurationManagerImpl sInstance;
    return sInstance;
}

CHIP_ERROR ConfigurationManagerImpl::Init() {
    ReturnErrorOnFailure(Internal::GenericConfigurationManagerImpl<SilabsConfig>::Init());
    uint32_t rebootCount = 0;
    if (SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_BootCount)) {
        if (!GetRebootCount(rebootCount).IsSuccess()) rebootCount = 0;
    }
    (void)StoreRebootCount(rebootCount + 1);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetPrimaryWiFiMACAddress(uint8_t* buf) {
    (void)buf;
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersionString(char* buf, size_t bufSize) {
    if (buf != nullptr && bufSize > 0) {
        snprintf(buf, bufSize, "%u", static_cast<unsigned>(kSoftwareVersion));
    }
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetSoftwareVersion(uint32_t& softwareVer) {
    softwareVer = kSoftwareVersion;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConfigurationManagerImpl::GetRebootCount(uint32_t& rebootCount) {
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_BootCount, rebootCount);
}

CHIP_ERROR ConfigurationManagerImpl::GetTotalOperationalHours(uint32_t& totalOperationalHours) {
    if (!SilabsConfig::ConfigValueExists(SilabsConfig::kConfigKey_TotalOperationalHours)) {
        totalOperationalHours = 0;
        return CHIP_NO_ERROR;
    }
    return SilabsConfig::ReadConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours,
                                         totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::StoreTotalOperationalHours(uint32_t totalOperationalHours) {
    return SilabsConfig::WriteConfigValue(SilabsConfig::kConfigKey_TotalOperationalHours,
                                          totalOperationalHours);
}

CHIP_ERROR ConfigurationManagerImpl::GetBootReason(uint32_t& bootReason) {
    bootReason = 0;
    return CHIP_NO_ERROR;
}

void ConfigurationManagerImpl::InitiateFactoryReset() {
    (void)PlatformMgr().ScheduleWork(DoFactoryReset);
}

void ConfigurationManagerImpl::DoFactoryReset(intptr_t arg) {
    (void)arg;
    ChipLogProgress(DeviceLayer, "Performing factory reset");
    const CHIP_ERROR err = SilabsConfig::FactoryResetConfig();
    if (!err.IsSuccess()) {
        ChipLogError(DeviceLayer, "Factory reset failed: %s", ErrorStr(err));
    }
    PersistedStorage::KeyValueStoreMgrImpl().ErasePartition();
}

CHIP_ERROR ConfigurationManagerImpl::ReadPersistedStorageValue(Key key, uint32_t& value) {
    const CHIP_ERROR err = SilabsConfig::ReadConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
    return err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND ? CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND : err;
}

CHIP_ERROR ConfigurationManagerImpl::WritePersistedStorageValue(Key key, uint32_t value) {
    return SilabsConfig::WriteConfigValueCounter(static_cast<uint8_t>(key & 0xFF), value);
}

CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Key key, bool& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}

CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Key key, uint32_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}

CHIP_ERROR ConfigurationManagerImpl::ReadConfigValue(Key key, uint64_t& val) {
    return SilabsConfig::ReadConfigValue(key, val);
}

CHIP_ERROR ConfigurationManagerImpl::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    return SilabsConfig::ReadConfigValueStr(key, buf, bufSize, outLen);
}

CHIP_ERROR ConfigurationManagerImpl::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize,
                                                        size_t& outLen) {
    return SilabsConfig::ReadConfigValueBin(key, buf, bufSize, outLen, 0);
}

CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Key key, bool val) {
    return SilabsConfig::WriteConfigValue(key, val);
}

CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Key key, uint32_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}

CHIP_ERROR ConfigurationManagerImpl::WriteConfigValue(Key key, uint64_t val) {
    return SilabsConfig::WriteConfigValue(key, val);
}

CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueStr(Key key, const char* str) {
    // Only this form means "the string's own length"; an explicit 0 below is the empty string.
    return SilabsConfig::WriteConfigValueStr(key, str, str != nullptr ? strlen(str) : 0);
}

CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    return SilabsConfig::WriteConfigValueStr(key, str, strLen);
}

CHIP_ERROR ConfigurationManagerImpl::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
    return SilabsConfig::WriteConfigValueBin(key, data, dataLen);
}

}  // namespace DeviceLayer
}  // namespace chip
