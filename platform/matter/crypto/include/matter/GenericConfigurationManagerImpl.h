#pragma once

// The part of a configuration manager that every platform shares: values kept in the platform's
// configuration store under ConfigClass's keys (unique id, fail-safe flag, regulatory data, boot
// count). The platform's manager derives from it and supplies the store's typed access; the
// definitions are in GenericConfigurationManagerImpl.ipp, which the platform instantiates. It sits above
// the core because the unique id comes from the crypto layer's generator.

#include <stddef.h>
#include <stdint.h>

#include "matter/CHIPError.h"
#include "matter/ConfigurationManager.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

template <class ConfigClass>
class GenericConfigurationManagerImpl : public ConfigurationManager {
public:
    // Longest unique id, without its terminator.
    static constexpr size_t kMaxUniqueIdLength = 32;

    // Generates and stores a unique id when none can be read; the store's error.
    CHIP_ERROR Init() override;

    CHIP_ERROR StoreRebootCount(uint32_t rebootCount) override;
    CHIP_ERROR GetUniqueId(char* buf, size_t bufSize) override;
    CHIP_ERROR StoreUniqueId(const char* uniqueId, size_t uniqueIdLen);
    // Eight random bytes as 16 upper-case hexadecimal characters, terminated.
    CHIP_ERROR GenerateUniqueId(char* buf, size_t bufSize);
    CHIP_ERROR GetFailSafeArmed(bool& val) override;
    CHIP_ERROR SetFailSafeArmed(bool val) override;
    CHIP_ERROR GetRegulatoryLocation(uint8_t& location) override;
    CHIP_ERROR GetCountryCode(char* buf, size_t bufSize, size_t& codeLen) override;
    CHIP_ERROR StoreRegulatoryLocation(uint8_t location) override;
    CHIP_ERROR StoreCountryCode(const char* code, size_t codeLen) override;

    // The platform's store, typed.
    virtual CHIP_ERROR ReadConfigValue(Key key, bool& val) = 0;
    virtual CHIP_ERROR ReadConfigValue(Key key, uint32_t& val) = 0;
    virtual CHIP_ERROR ReadConfigValue(Key key, uint64_t& val) = 0;
    virtual CHIP_ERROR ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) = 0;
    virtual CHIP_ERROR ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen) = 0;
    virtual CHIP_ERROR WriteConfigValue(Key key, bool val) = 0;
    virtual CHIP_ERROR WriteConfigValue(Key key, uint32_t val) = 0;
    virtual CHIP_ERROR WriteConfigValue(Key key, uint64_t val) = 0;
    // The string's own length.
    virtual CHIP_ERROR WriteConfigValueStr(Key key, const char* str) = 0;
    virtual CHIP_ERROR WriteConfigValueStr(Key key, const char* str, size_t strLen) = 0;
    virtual CHIP_ERROR WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) = 0;
    virtual void RunConfigUnitTest() = 0;
};

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
