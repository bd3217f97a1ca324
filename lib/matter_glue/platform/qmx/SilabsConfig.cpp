#include "SilabsConfig.h"

#include <string.h>

#include "core/record.h"
#include "matter/CodeUtils.h"
#include "nvm.h"

namespace chip {
namespace DeviceLayer {
namespace Internal {

Nvm* SilabsConfig::mNvmInstance = nullptr;

CHIP_ERROR SilabsConfig::Init() {
    mNvmInstance = static_cast<Nvm*>(vexa_record_open("nvm"));
    return CHIP_NO_ERROR;
}

template <typename T>
CHIP_ERROR SilabsConfig::ReadConfigValueScalar(Key key, T& val) {
    size_t size = 0;
    VerifyOrReturnError(ValidConfigKey(key) && ConfigValueExists(key, size),
                        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(size == sizeof(T), CHIP_ERROR_INVALID_ARGUMENT);
    // Stored little-endian, as both the chip and the simulation are.
    T read{};
    VerifyOrReturnError(nvm_read(mNvmInstance, key, &read, sizeof(T)), CHIP_ERROR_INTERNAL);
    val = read;
    return CHIP_NO_ERROR;
}

template <typename T>
CHIP_ERROR SilabsConfig::WriteConfigValueScalar(Key key, T val) {
    VerifyOrReturnError(ValidConfigKey(key), CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(nvm_write(mNvmInstance, key, &val, sizeof(T)), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, bool& val) {
    return ReadConfigValueScalar(key, val);
}

CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint16_t& val) {
    return ReadConfigValueScalar(key, val);
}

CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint32_t& val) {
    return ReadConfigValueScalar(key, val);
}

CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint64_t& val) {
    return ReadConfigValueScalar(key, val);
}

CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, bool val) {
    return WriteConfigValueScalar(key, val);
}

CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint16_t val) {
    return WriteConfigValueScalar(key, val);
}

CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint32_t val) {
    return WriteConfigValueScalar(key, val);
}

CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint64_t val) {
    return WriteConfigValueScalar(key, val);
}

CHIP_ERROR SilabsConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    outLen = 0;
    size_t size = 0;
    VerifyOrReturnError(ValidConfigKey(key) && ConfigValueExists(key, size),
                        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(size > 0, CHIP_ERROR_INVALID_STRING_LENGTH);
    if (buf == nullptr) {
        if (size == 1) {
            char only = 0;
            VerifyOrReturnError(nvm_read(mNvmInstance, key, &only, 1), CHIP_ERROR_INTERNAL);
            outLen = only == 0 ? 0 : 1;
        } else {
            outLen = size;
        }
        return CHIP_NO_ERROR;
    }
    // Room for the terminator is required.
    VerifyOrReturnError(size < bufSize, CHIP_ERROR_BUFFER_TOO_SMALL);
    VerifyOrReturnError(nvm_read(mNvmInstance, key, buf, size), CHIP_ERROR_INTERNAL);
    outLen = (size == 1 && buf[0] == 0) ? 0 : size;
    buf[outLen] = 0;
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen,
                                            size_t offset) {
    outLen = 0;
    size_t size = 0;
    VerifyOrReturnError(ValidConfigKey(key) && ConfigValueExists(key, size),
                        CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(buf != nullptr, CHIP_NO_ERROR);
    // An offset past the end must not wrap the count below into a huge read.
    VerifyOrReturnError(offset <= size, CHIP_ERROR_INVALID_ARGUMENT);
    const size_t available = size - offset;
    const size_t count = available <= bufSize ? available : bufSize;
    if (count > 0) {
        VerifyOrReturnError(nvm_read_partial(mNvmInstance, key, buf, offset, count), CHIP_ERROR_INTERNAL);
    }
    outLen = count;
    return count == available ? CHIP_NO_ERROR : CHIP_ERROR_BUFFER_TOO_SMALL;
}

CHIP_ERROR SilabsConfig::ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val) {
    const Key key = ConfigKey(kMatterCounter_KeyBase, counterIdx);
    VerifyOrReturnError(ConfigValueExists(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(nvm_read_counter(mNvmInstance, key, &val), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    VerifyOrReturnError(str != nullptr, CHIP_NO_ERROR);
    if (strLen == 0) {
        // The empty string is its terminator alone: a zero-length object would read as no string.
        return WriteConfigValueBin(key, reinterpret_cast<const uint8_t*>(""), 1);
    }
    return WriteConfigValueBin(key, reinterpret_cast<const uint8_t*>(str), strLen);
}

CHIP_ERROR SilabsConfig::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
    VerifyOrReturnError(ValidConfigKey(key), CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND);
    VerifyOrReturnError(data != nullptr || dataLen == 0, CHIP_ERROR_INVALID_ARGUMENT);
    static const uint8_t kNothing = 0;
    VerifyOrReturnError(nvm_write(mNvmInstance, key, data != nullptr ? data : &kNothing, dataLen),
                        CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::WriteConfigValueCounter(uint8_t counterIdx, uint32_t val) {
    VerifyOrReturnError(nvm_write_counter(mNvmInstance, ConfigKey(kMatterCounter_KeyBase, counterIdx), val),
                        CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR SilabsConfig::ClearConfigValue(Key key) {
    // The NVM refuses to delete what is not there; for callers that is no error.
    VerifyOrReturnError(ConfigValueExists(key), CHIP_NO_ERROR);
    VerifyOrReturnError(nvm_delete(mNvmInstance, key), CHIP_ERROR_INTERNAL);
    return CHIP_NO_ERROR;
}

bool SilabsConfig::ConfigValueExists(Key key) {
    return nvm_exists(mNvmInstance, key, nullptr);
}

bool SilabsConfig::ConfigValueExists(Key key, size_t& dataLen) {
    return nvm_exists(mNvmInstance, key, &dataLen);
}

CHIP_ERROR SilabsConfig::FactoryResetConfig() {
    for (Key key = kMinConfigKey_MatterConfig; key <= kMaxConfigKey_MatterConfig; ++key) {
        ReturnErrorOnFailure(ClearConfigValue(key));
    }
    return CHIP_NO_ERROR;
}

bool SilabsConfig::ValidConfigKey(Key key) {
    return (key >= kMinConfigKey_MatterFactory && key <= kMaxConfigKey_MatterKvs) || key < 0x10000;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
