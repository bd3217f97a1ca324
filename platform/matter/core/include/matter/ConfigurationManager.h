#pragma once

// The device's configuration: identity, versions, counters and the factory reset. Implemented by the
// platform; installed with SetConfigurationMgr before the stack starts.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"

namespace chip {
namespace DeviceLayer {

class ConfigurationManager {
public:
    using Key = uint32_t;

    virtual ~ConfigurationManager() = default;

    virtual CHIP_ERROR Init() = 0;
    virtual CHIP_ERROR GetPrimaryWiFiMACAddress(uint8_t* buf) = 0;
    virtual CHIP_ERROR GetSoftwareVersionString(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetSoftwareVersion(uint32_t& softwareVer) = 0;
    virtual CHIP_ERROR GetRebootCount(uint32_t& rebootCount) = 0;
    virtual CHIP_ERROR StoreRebootCount(uint32_t rebootCount) = 0;
    virtual CHIP_ERROR GetTotalOperationalHours(uint32_t& totalOperationalHours) = 0;
    virtual CHIP_ERROR StoreTotalOperationalHours(uint32_t totalOperationalHours) = 0;
    virtual CHIP_ERROR GetBootReason(uint32_t& bootReason) = 0;
    virtual CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) = 0;
    virtual CHIP_ERROR GetFailSafeArmed(bool& val) = 0;
    virtual CHIP_ERROR SetFailSafeArmed(bool val) = 0;
    virtual CHIP_ERROR GetRegulatoryLocation(uint8_t& location) = 0;
    virtual CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) = 0;
    virtual CHIP_ERROR StoreRegulatoryLocation(uint8_t location) = 0;
    virtual CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) = 0;
    virtual void InitiateFactoryReset() = 0;
    virtual bool CanFactoryReset() = 0;
    virtual CHIP_ERROR ReadPersistedStorageValue(Key key, uint32_t& value) = 0;
    virtual CHIP_ERROR WritePersistedStorageValue(Key key, uint32_t value) = 0;
};

// The installed manager; installing none and asking for it ends the program.
ConfigurationManager& ConfigurationMgr();
void SetConfigurationMgr(ConfigurationManager* configurationManager);

}  // namespace DeviceLayer
}  // namespace chip
