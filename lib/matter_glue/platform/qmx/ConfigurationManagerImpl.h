#pragma once

// The device's configuration manager: the generic manager on the NVM-backed configuration store, with
// this device's software version, boot counting, operational hours and a factory reset that empties the
// Matter storage without restarting. Runs in the Matter thread.

#include "SilabsConfig.h"
#include "matter/GenericConfigurationManagerImpl.h"

namespace chip {
namespace DeviceLayer {

class ConfigurationManagerImpl final
    : public Internal::GenericConfigurationManagerImpl<Internal::SilabsConfig> {
public:
    static constexpr uint32_t kSoftwareVersion = 3;

    static ConfigurationManagerImpl& GetDefaultInstance();

    // The generic start (the unique id; its error is returned), then the boot count raised by one.
    CHIP_ERROR Init() override;
    // Not offered: UNSUPPORTED_CHIP_FEATURE.
    CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) override;
    CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) override;
    CHIP_ERROR GetRebootCount(uint32_t& rebootCount) override;
    // 0 and no error until the first hour has been stored.
    CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) override;
    CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) override;
    // Always 0, unspecified.
    CHIP_ERROR GetBootReason(uint32_t& bootReason) override;
    // Schedules the reset as work on the event loop and returns.
    void InitiateFactoryReset() override;
    bool CanFactoryReset() override { return true; }
    // Counter object 0x87400 + (key & 0xFF); PERSISTED_STORAGE_VALUE_NOT_FOUND when it is missing.
    CHIP_ERROR ReadPersistedStorageValue(Key key, uint32_t& value) override;
    CHIP_ERROR WritePersistedStorageValue(Key key, uint32_t value) override;

    CHIP_ERROR ReadConfigValue(Key key, bool& val) override;
    CHIP_ERROR ReadConfigValue(Key key, uint32_t& val) override;
    CHIP_ERROR ReadConfigValue(Key key, uint64_t& val) override;
    CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) override;
    CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen) override;
    CHIP_ERROR WriteConfigValue(Key key, bool val) override;
    CHIP_ERROR WriteConfigValue(Key key, uint32_t val) override;
    CHIP_ERROR WriteConfigValue(Key key, uint64_t val) override;
    CHIP_ERROR WriteConfigValueStr(Key key, const char* str) override;
    CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen) override;
    CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) override;
    void RunConfigUnitTest() override {}

    // The scheduled work of InitiateFactoryReset: clears the configuration keys, then erases the
    // key-value store (also after a failed clear). Factory keys, counters and the migration counter stay.
    static void DoFactoryReset(intptr_t arg);

private:
    ConfigurationManagerImpl() = default;
};

inline ConfigurationManagerImpl& ConfigurationMgrImpl() {
    return ConfigurationManagerImpl::GetDefaultInstance();
}

}  // namespace DeviceLayer
}  // namespace chip
